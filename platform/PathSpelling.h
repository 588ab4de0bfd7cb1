#pragma once
// The one step of MatchExistingPath that each file system answers in its own way.
#include <string>

namespace platform {

// `dir` (the path so far, cp936, with its trailing separator or empty) holds an entry whose name
// matches `part` without regard to case: `spelt` gets that name as the file system holds it. False
// when no entry of the folder matches.
bool SpellingInFolder(const std::string& dir, const std::string& part, std::string& spelt);

} // namespace platform
