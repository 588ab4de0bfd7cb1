#pragma once
// Texts at the Win32 edge. Inside the program a text is cp936 bytes; the W functions take UTF-16.
// Every conversion names code page 936 itself, so the program behaves the same whatever the system's
// ANSI code page is.
#include "platform/win32/Windows.h"

#include <string>
#include <string_view>

namespace platform::win32 {

inline constexpr UINT Cp936 = 936;

// False when the text is no valid cp936 (or UTF-16) text, or holds a character the other side lacks.
bool ToWide(std::string_view cp936, std::wstring& wide);
bool FromWide(std::wstring_view wide, std::string& cp936);
bool ToUtf8(std::wstring_view wide, std::string& utf8);
// Characters that cannot be converted become '?', as the ANSI functions give them.
std::wstring ToWideLossy(std::string_view cp936);
std::string FromWideLossy(std::wstring_view wide);

// A cp936 path with either separator as the W functions take it ("\" separators); false when the
// text cannot be converted. The plain form: for command lines, working folders and batch text.
bool WidePath(const std::string& path, std::wstring& wide);

// A path for the file calls, free of the MAX_PATH limit: an absolute path made full (".", ".." and "/"
// resolved, as the system would) and given the "\\?\" form ("\\?\UNC\server\share\..." for a
// UNC path); a path already in that form or naming a device ("\\.\") as it is; a relative path made
// absolute against the current folder only when it is too long to pass plain, else left relative.
std::wstring LongPath(const std::wstring& plain);
// WidePath, then LongPath: what every file call of the Windows layer takes.
bool FilePath(const std::string& path, std::wstring& wide);

// The system's text for an error code, in cp936, without the line end.
std::string SystemMessage(DWORD error);

} // namespace platform::win32
