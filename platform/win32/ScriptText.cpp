// The batch file's texts in the OEM code page, which the hidden console of the command interpreter
// reads it in. A name that code page lacks is reached through its short (8.3) form, which is made of
// characters the system could hold when the name was made.
#include "platform/ScriptText.h"

#include <climits>

#include "platform/win32/Wide.h"

namespace platform {

namespace {

// Exactly, or not at all: a look-alike would name another file.
bool ToOem(const std::wstring& wide, std::string& out) {
    out.clear();
    if (wide.empty()) return true;
    if (wide.size() > INT_MAX) return false;
    const UINT cp = ::GetOEMCP();
    const bool utf8 = cp == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* used = utf8 ? nullptr : &usedDefault;
    const int len = static_cast<int>(wide.size());
    const int n = ::WideCharToMultiByte(cp, flags, wide.data(), len, nullptr, 0, nullptr, used);
    if (n <= 0 || usedDefault) return false;
    out.resize(static_cast<std::size_t>(n));
    return ::WideCharToMultiByte(cp, flags, wide.data(), len, out.data(), n, nullptr, used) == n && !usedDefault;
}

} // namespace

bool ScriptText(const std::string& cp936, std::string& text) {
    std::wstring wide;
    return win32::ToWide(cp936, wide) && ToOem(wide, text);
}

bool ScriptPath(const std::string& cp936Path, std::string& text) {
    std::wstring wide;
    if (!win32::WidePath(cp936Path, wide)) return false;
    if (ToOem(wide, text)) return true;
    const bool trailing = !wide.empty() && wide.back() == L'\\';
    if (trailing && wide.size() > 1 && wide[wide.size() - 2] != L':') wide.pop_back();
    // Where the volume makes no short names, the long name comes back and fails the conversion.
    const DWORD n = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (n == 0) return false;
    std::wstring shortPath(n, L'\0');
    const DWORD got = ::GetShortPathNameW(wide.c_str(), shortPath.data(), n);
    if (got == 0 || got >= n) return false;
    shortPath.resize(got);
    if (trailing && shortPath.back() != L'\\') shortPath += L'\\';
    return ToOem(shortPath, text);
}

} // namespace platform
