#pragma once
// Where the HTTP services of the platforms differ in what a test can see.
#include <string>

namespace testsupport {

// How the HTTP client writes a request target that holds bytes outside ASCII: Linux sends the address's
// bytes as they are; the Windows client percent-encodes them (the server decodes both to the same path).
std::string OnTheWire(const std::string& target);

// Whether the URL download service keeps what it has received so far in a file beside the target
// (Linux), rather than in the system's own cache (Windows).
bool FetchLeavesAPartFile();

} // namespace testsupport
