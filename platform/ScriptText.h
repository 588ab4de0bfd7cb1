#pragma once
// Texts of the script that the self-update writes, in the bytes its interpreter reads. The Windows
// command interpreter reads a batch file in the console's code page (the OEM code page of the hidden
// console it runs in: 437 or 850 on a Western system, 936 on a Chinese one), not in cp936; a POSIX
// shell reads UTF-8.
#include <string>

namespace platform {

// A cp936 text (a file name) in the script's bytes, unchanged in meaning; false when the script's
// encoding cannot hold one of its characters.
bool ScriptText(const std::string& cp936, std::string& text);
// The cp936 path (either separator) of an existing file or folder as the script names it: the path
// itself where the script's encoding holds it; otherwise, on Windows, its short (8.3) form, when every
// name that needs one has one. False when it cannot be named so (a volume without short names, or a
// path that is gone). A trailing separator is kept.
bool ScriptPath(const std::string& cp936Path, std::string& text);

} // namespace platform
