/*
 * Makes a file unreadable by holding it open without sharing: while the handle lives, other opens
 * for reading fail with a sharing violation. ok() tells whether the hold was gained, which also
 * fails when the file is missing or already open elsewhere in a conflicting way. Reason() gives
 * the system's text for that violation in UTF-8.
 */
#include "tests/support/Unreadable.h"

#include <windows.h>

#include <filesystem>

namespace testsupport {

struct UnreadableFile::Hold {
    HANDLE handle = INVALID_HANDLE_VALUE;
};

UnreadableFile::UnreadableFile(const std::string& native) : hold_(std::make_unique<Hold>()) {
    hold_->handle = ::CreateFileW(std::filesystem::path(native).make_preferred().wstring().c_str(), GENERIC_READ, 0,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

UnreadableFile::~UnreadableFile() {
    if (hold_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(hold_->handle);
}

bool UnreadableFile::ok() const { return hold_->handle != INVALID_HANDLE_VALUE; }

std::string UnreadableFile::Reason() {
    wchar_t text[512] = {};
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     ERROR_SHARING_VIOLATION, 0, text, 512, nullptr);
    std::wstring reason(text, n);
    // System messages end in a line break, which is cut off here. If no message was found, n is 0
    // and the result is empty.
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' '))
        reason.pop_back();
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, reason.data(), static_cast<int>(reason.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, reason.data(), static_cast<int>(reason.size()), utf8.data(), size, nullptr,
                              nullptr);
    return utf8;
}

} // namespace testsupport
