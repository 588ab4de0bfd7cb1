#pragma once
// Helpers shared by the Win32 implementations of the file services.
#include <string>

#include "platform/win32/Windows.h"

namespace platform::win32 {

// Writes every byte, in as many calls as it takes; false on an error.
bool WriteAll(HANDLE file, const char* data, std::size_t n);
// Appends everything left to read from the file; false on a read error.
bool ReadToEnd(HANDLE file, std::string& bytes);

} // namespace platform::win32
