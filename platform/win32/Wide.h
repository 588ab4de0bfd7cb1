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
// text cannot be converted.
bool WidePath(const std::string& path, std::wstring& wide);

// The system's text for an error code, in cp936, without the line end.
std::string SystemMessage(DWORD error);

} // namespace platform::win32
