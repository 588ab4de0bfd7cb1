// The INI reader and writer's file access over the W functions.
#include "platform/IniStore.h"

#include <algorithm>
#include <atomic>

#include "platform/win32/Handles.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Wide.h"

namespace platform::inistore {

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int64_t Ticks(const FILETIME& t) { return static_cast<int64_t>(ULARGE_INTEGER{{t.dwLowDateTime, t.dwHighDateTime}}.QuadPart); }

// The identity of an open plain file; false for anything else.
bool Of(HANDLE file, Identity& id, BY_HANDLE_FILE_INFORMATION* infoOut = nullptr) {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandle(file, &info) ||
        !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    id.volume = info.dwVolumeSerialNumber;
    id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    id.writeTime = Ticks(info.ftLastWriteTime);
    id.changeTime = basic.ChangeTime.QuadPart;
    if (infoOut) *infoOut = info;
    return true;
}

// The system refuses to replace a file that anyone holds open, also for a moment (a reader of it, in
// this program or another): the move is tried again for a while.
bool MoveOver(const std::wstring& from, const std::wstring& to) {
    for (int attempt = 0; attempt < 250; ++attempt) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        const DWORD error = ::GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
        ::Sleep(2);
    }
    return false;
}

} // namespace

bool IdentityOf(const std::string& path, Identity& id) {
    std::wstring wide;
    if (!win32::FilePath(path, wide)) return false;
    win32::Handle file(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    return file && Of(file.get(), id);
}

bool ReadWithIdentity(const std::string& path, std::string& text, std::optional<Identity>& id) {
    text.clear();
    id.reset();
    std::wstring wide;
    if (!win32::FilePath(path, wide)) return false;
    // Others may replace the file while it is read: the read goes on with the former content.
    win32::Handle file(::CreateFileW(wide.c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    Identity before, after;
    if (!file || ::GetFileType(file.get()) != FILE_TYPE_DISK || !Of(file.get(), before)) return false;
    text.reserve(static_cast<std::size_t>(before.size));
    if (!win32::ReadToEnd(file.get(), text)) {
        text.clear();
        return false;
    }
    if (Of(file.get(), after) && after == before) id = after;
    return true;
}

// Written to a temporary file beside it and moved over it.
void Store(const std::string& path, const std::string& text, std::optional<Identity>& written) {
    written.reset();
    std::wstring wide;
    if (!win32::FilePath(path, wide)) WriteFailed(path);
    const DWORD old = ::GetFileAttributesW(wide.c_str());
    if (old != INVALID_FILE_ATTRIBUTES && (old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        WriteFailed(path);
    // The "~" keeps a leftover of a killed run out of the folder's digests.
    static std::atomic<unsigned> serial{0};
    std::wstring tmp;
    win32::Handle file;
    for (int attempt = 0; attempt < 100 && !file; ++attempt) {
        tmp = wide + L".~" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(serial++);
        file.reset(::CreateFileW(tmp.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file) WriteFailed(path);
    Identity mine;
    bool ok = win32::WriteAll(file.get(), text.data(), text.size());
    const bool known = ok && Of(file.get(), mine);
    file.reset();
    // The file keeps the attributes it had (hidden, system...).
    if (ok && old != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(tmp.c_str(), old);
    if (ok && MoveOver(tmp, wide)) {
        Identity now;
        if (known && IdentityOf(path, now) && now.volume == mine.volume && now.index == mine.index) written = now;
        return;
    }
    ::DeleteFileW(tmp.c_str());
    if (!ok || old == INVALID_FILE_ATTRIBUTES) WriteFailed(path);
    // Another program reads the file without letting it be replaced (as the profile functions open it):
    // it is written in place, as those functions write it, when that program lets others write.
    win32::Handle inPlace(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!inPlace || !win32::WriteAll(inPlace.get(), text.data(), text.size())) WriteFailed(path);
}

bool Append(const std::string& path, const Identity& expected, const std::string& line,
            std::optional<Identity>& after) {
    after.reset();
    std::wstring wide;
    if (!win32::FilePath(path, wide)) return false;
    win32::Handle file(::CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return false;
    // Not a file that a rewrite would treat otherwise: no plain file of its own, or read-only.
    Identity id;
    BY_HANDLE_FILE_INFORMATION info;
    if (!Of(file.get(), id, &info) || info.nNumberOfLinks != 1 || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ||
        !(id == expected))
        return false;
    LARGE_INTEGER end{};
    end.QuadPart = id.size;
    if (!::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN)) return false;
    if (!win32::WriteAll(file.get(), line.data(), line.size())) {
        // Part of a line would spoil the file: take it back (nothing more to do should that fail too).
        if (::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN)) ::SetEndOfFile(file.get());
        WriteFailed(path);
    }
    Identity now;
    if (Of(file.get(), now)) after = now;
    return true;
}

} // namespace platform::inistore
