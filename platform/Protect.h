#pragma once
// Per-user data protection: the system's own on Windows; on Linux, which has none, secretbox with a
// key that lives in a per-user key file readable only by its owner, created on first use.
#include <string>

namespace platform {

// The protected form is one line of text beginning with ProtectedPrefix.
inline constexpr const char* ProtectedPrefix = "QZP1:";
// Throws std::runtime_error when no key can be had.
std::string ProtectData(const std::string& plain);
// False when `stored` is not in the protected form or does not unprotect with this user's key.
bool UnprotectData(const std::string& stored, std::string& plain);
// Key file location on Linux; tests point it at a temporary folder (empty string: the default place).
// Windows keeps the user's keys itself and takes no file.
void SetProtectKeyFile(const std::string& path);

} // namespace platform
