#pragma once
// Helpers shared by the POSIX implementations of the file services.
#include <string>

namespace platform {

// Appends everything left to read from fd; false on a read error.
bool ReadToEnd(int fd, std::string& bytes);

} // namespace platform
