/*
 * Finds second spellings for folders under Wine by going through the drive Z: into the prefix
 * named by WINEPREFIX. ThroughHostRoot() respells an existing C: path that way, and NetworkFolder
 * makes a share folder inside the prefix and removes it at the end. Both give empty texts when
 * there is no usable prefix.
 */
#include "tests/support/win32/Drives.h"

#include "tests/support/win32/Child.h"

#include <filesystem>
#include <random>

namespace testsupport {

namespace {

// The Wine prefix's folder through the drive Z:, without a trailing backslash; empty when not under Wine.
std::wstring PrefixThroughHostRoot() {
    wchar_t prefix[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"WINEPREFIX", prefix, 32768);
    // A result of 32768 or more is the size needed, not a length: the value did not fit and the
    // buffer can't be used.
    if (n == 0 || n >= 32768 || prefix[0] != L'/') return {};
    std::wstring path = L"Z:" + std::wstring(prefix, n);
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

std::string Utf8(const std::wstring& wide) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                          nullptr);
    return utf8;
}

} // namespace

std::string ThroughHostRoot(const std::string& native) {
    if (native.size() < 3 || (native[0] != 'C' && native[0] != 'c') || native[1] != ':' || native[2] != '\\')
        return {};
    // The prefix's C: is its folder drive_c.
    const std::wstring prefix = PrefixThroughHostRoot();
    if (prefix.empty()) return {};
    const std::wstring path = prefix + L"\\drive_c" + Wide(native.substr(2));
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    return Utf8(path);
}

NetworkFolder::NetworkFolder() {
    // Wine reaches "\\server\share" through the prefix's folder dosdevices\unc\server\share.
    const std::wstring prefix = PrefixThroughHostRoot();
    if (prefix.empty()) return;
    std::random_device rd;
    const std::wstring share = L"qz-" + std::to_wstring(rd());
    const std::filesystem::path folder(prefix + L"\\dosdevices\\unc\\localhost\\" + share);
    std::error_code ec;
    // This is also false when the folder already exists. Both paths then stay empty, so the
    // destructor does not remove a folder that this object didn't make.
    if (!std::filesystem::create_directories(folder, ec)) return;
    local_ = Utf8(folder.wstring()) + "\\";
    unc_ = Utf8(L"\\\\localhost\\" + share) + "\\";
}

NetworkFolder::~NetworkFolder() {
    if (local_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(Wide(local_)), ec);
}

} // namespace testsupport
