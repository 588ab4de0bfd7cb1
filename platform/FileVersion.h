#pragma once
// The fixed file version of a PE file's version resource (VS_FIXEDFILEINFO): read by our own reader on
// Linux, by the system's version functions on Windows.
#include <cstdint>
#include <string>

namespace platform {

// False when the file is missing, is not a PE file, or has no version resource with a fixed record.
bool ReadFixedFileVersion(const std::string& path, uint32_t& fileVersionMS, uint32_t& fileVersionLS);

} // namespace platform
