#include "tests/support/win32/Drives.h"

#include "tests/support/win32/Child.h"

namespace testsupport {

std::string ThroughHostRoot(const std::string& native) {
    if (native.size() < 3 || (native[0] != 'C' && native[0] != 'c') || native[1] != ':' || native[2] != '\\')
        return {};
    // The prefix's C: is its folder drive_c.
    wchar_t prefix[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"WINEPREFIX", prefix, 32768);
    if (n == 0 || n >= 32768 || prefix[0] != L'/') return {};
    std::wstring path = L"Z:" + std::wstring(prefix, n);
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    path += L"\\drive_c" + Wide(native.substr(2));
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), utf8.data(), size, nullptr,
                          nullptr);
    return utf8;
}

} // namespace testsupport
