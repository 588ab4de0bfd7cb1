// File services over the W functions; names are converted with code page 936.
#include "platform/Files.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>

#include "platform/PathSpelling.h"
#include "platform/Text.h"

#include "platform/win32/Handles.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Wide.h"

namespace platform {

using win32::FilePath;

namespace {

DWORD Attributes(const std::string& path) {
    std::wstring wide;
    return FilePath(path, wide) ? ::GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

// The length of the part of a path that names no folder to create: "C:", "C:\", "\\server\share", and
// the same behind "\\?\" or "\\?\UNC\".
std::size_t RootLength(const std::wstring& p) {
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return 6 + RootLength(L"\\\\" + p.substr(8));
    if (p.rfind(L"\\\\?\\", 0) == 0) return 4 + RootLength(p.substr(4));
    if (p.size() >= 2 && p[1] == L':') return p.size() >= 3 && p[2] == L'\\' ? 3 : 2;
    if (p.rfind(L"\\\\", 0) == 0) {
        std::size_t server = p.find(L'\\', 2);
        if (server == std::wstring::npos) return p.size();
        std::size_t share = p.find(L'\\', server + 1);
        return share == std::wstring::npos ? p.size() : share + 1;
    }
    return p.rfind(L"\\", 0) == 0 ? 1 : 0;
}

// A file that another program still holds without letting it be renamed (a program just ended, whose
// handles the system closes a moment later; a scanner looking at a fresh file) refuses the rename for a
// moment: it is tried again for about a second. A refusal of access is mostly the lasting answer
// (rights, a read-only file in the way) and is tried again only where the caller says so: a file being
// replaced that someone else has open (or whose deletion is pending) refuses with it, for as long as
// that other handle stays open.
bool Rename(const std::wstring& from, const std::wstring& to, DWORD flags, bool retryDenied = false) {
    static constexpr DWORD kWaits[] = {10, 20, 40, 80, 150, 200, 250, 250};
    for (std::size_t i = 0;; ++i) {
        if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
        const DWORD error = ::GetLastError();
        const bool passing = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                             (retryDenied && error == ERROR_ACCESS_DENIED);
        if (!passing || i == std::size(kWaits)) return false;
        ::Sleep(kWaits[i]);
    }
}

win32::Handle OpenForReading(const std::wstring& wide, DWORD flags, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE) {
    return win32::Handle(::CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

} // namespace

bool win32::WriteAll(HANDLE file, const char* p, std::size_t n) {
    while (n > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        n -= written;
    }
    return true;
}

bool win32::ReadToEnd(HANDLE file, std::string& bytes) {
    char buf[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buf, sizeof buf, &got, nullptr)) return false;
        if (got == 0) return true;
        bytes.append(buf, got);
    }
}

bool ToNativePath(const std::string& path, std::string& native) {
    std::wstring wide;
    return win32::WidePath(path, wide) && win32::ToUtf8(wide, native);
}

bool FromNativeName(const std::string& native, std::string& cp936) { return TryUtf8ToCp936(native, cp936); }

bool FileExists(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ForceDirectories(const std::string& path) {
    std::wstring wide;
    if (!FilePath(path, wide) || wide.empty()) return false;
    while (wide.size() > 1 && wide.back() == L'\\') wide.pop_back();
    // Each missing folder from the top down; a folder made by someone else meanwhile is fine.
    for (std::size_t pos = RootLength(wide); pos <= wide.size(); ++pos) {
        if (pos != wide.size() && wide[pos] != L'\\') continue;
        const std::wstring part = wide.substr(0, pos);
        if (part.empty() || ::GetFileAttributesW(part.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    const DWORD a = ::GetFileAttributesW(wide.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool DeleteFile(const std::string& path) {
    std::wstring wide;
    return FilePath(path, wide) && ::DeleteFileW(wide.c_str());
}

bool MoveFile(const std::string& from, const std::string& to) {
    std::wstring src, dst;
    return FilePath(from, src) && FilePath(to, dst) && Rename(src, dst, MOVEFILE_COPY_ALLOWED);
}

// Not allowed to copy: a copy and a delete would not be one step.
bool MoveFileOver(const std::string& from, const std::string& to) {
    std::wstring src, dst;
    if (!FilePath(from, src) || !FilePath(to, dst)) return false;
    const DWORD there = ::GetFileAttributesW(dst.c_str());
    if (there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // The system never replaces a read-only file.
    const bool cleared = ClearReadOnly(to);
    if (Rename(src, dst, MOVEFILE_REPLACE_EXISTING, true)) return true;
    if (cleared) SetReadOnly(to, true);
    return false;
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::wstring src, dst;
    return FilePath(from, src) && FilePath(to, dst) && ::CopyFileW(src.c_str(), dst.c_str(), FALSE);
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    std::wstring wide;
    if (!FilePath(path, wide)) return false;
    DWORD a = ::GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    a = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return ::SetFileAttributesW(wide.c_str(), a == 0 ? FILE_ATTRIBUTE_NORMAL : a);
}

bool ClearReadOnly(const std::string& path) {
    std::wstring wide;
    if (!FilePath(path, wide)) return false;
    const DWORD a = ::GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) || !(a & FILE_ATTRIBUTE_READONLY)) return false;
    const DWORD rest = a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    return ::SetFileAttributesW(wide.c_str(), rest == 0 ? FILE_ATTRIBUTE_NORMAL : rest);
}

// A file created in a folder takes that folder's inherited rights, as the file it replaced did, and
// whether a file may run follows from its name; what it takes over are the old file's attributes.
void PrepareReplacement(const std::string& newFile, const std::string& oldFile) {
    std::wstring fresh, old;
    if (!FilePath(newFile, fresh) || !FilePath(oldFile, old)) return;
    const DWORD was = ::GetFileAttributesW(old.c_str());
    const DWORD now = ::GetFileAttributesW(fresh.c_str());
    if (was == INVALID_FILE_ATTRIBUTES || now == INVALID_FILE_ATTRIBUTES || ((was | now) & FILE_ATTRIBUTE_DIRECTORY))
        return;
    constexpr DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD want = (now & ~kept & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) | (was & kept);
    if (want != now) ::SetFileAttributesW(fresh.c_str(), want == 0 ? FILE_ATTRIBUTE_NORMAL : want);
}

std::vector<DirEntry> ListDirectory(const std::string& dir) {
    std::vector<DirEntry> entries;
    std::wstring pattern;
    if (!FilePath(dir, pattern)) return entries;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    win32::FindHandle find(::FindFirstFileW(pattern.c_str(), &data));
    if (!find) return entries;
    do {
        DirEntry entry;
        // A name cp936 cannot hold could not be opened by its converted name: left out.
        if (!win32::FromWide(data.cFileName, entry.name)) continue;
        entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entries.push_back(std::move(entry));
    } while (::FindNextFileW(find.get(), &data));
    return entries;
}

bool ReadFileInPieces(const std::string& path, uint64_t window,
                      const std::function<void(const unsigned char*, std::size_t)>& piece, NothingRead* nothing) {
    NothingRead unused;
    NothingRead& why = nothing ? *nothing : unused;
    why = {NothingRead::NotAFile, 0};
    std::wstring wide;
    if (!FilePath(path, wide)) return false;
    const win32::Handle file = OpenForReading(wide, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (!file) {
        why = {NothingRead::OpenFailed, static_cast<int>(::GetLastError())};
        return false;
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return false;
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.get(), &size)) {
        why = {NothingRead::OpenFailed, static_cast<int>(::GetLastError())};
        return false;
    }
    if (size.QuadPart <= 0) {
        why = {NothingRead::Empty, 0};
        return false;
    }
    // Read into one buffer, not mapped: a mapping would keep the file's owner from cutting it short, and
    // a network folder that drops under a view ends the process instead of failing the read.
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    const uint64_t page = info.dwPageSize;
    const auto total = static_cast<uint64_t>(size.QuadPart);
    window = std::clamp<uint64_t>(window, 1, uint64_t(1) << 30);
    window = std::min((window + page - 1) / page * page, (total + page - 1) / page * page);
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(window));
    for (uint64_t offset = 0; offset < total;) {
        const auto want = static_cast<std::size_t>(std::min(window, total - offset));
        std::size_t got = 0;
        while (got < want) {
            DWORD n = 0;
            if (!::ReadFile(file.get(), buffer.get() + got, static_cast<DWORD>(want - got), &n, nullptr))
                throw FileReadError("The file could not be read");
            // The size was taken at the open: a file cut meanwhile is not read as a shorter one.
            if (n == 0) throw FileReadError("The file was cut while it was read");
            got += n;
        }
        piece(buffer.get(), want);
        offset += want;
    }
    return true;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
    bytes.clear();
    std::wstring wide;
    if (!FilePath(path, wide)) return false;
    // Others may replace the file while it is read: the read goes on with the former content.
    win32::Handle file =
        OpenForReading(wide, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    LARGE_INTEGER size;
    if (!file || ::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file.get(), &size)) return false;
    if (static_cast<uint64_t>(size.QuadPart) < SIZE_MAX) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    if (win32::ReadToEnd(file.get(), bytes)) return true;
    bytes.clear();
    return false;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::wstring wide;
    if (!FilePath(path, wide)) return false;
    win32::Handle file(
        ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    return win32::WriteAll(file.get(), bytes.data(), bytes.size());
}

struct FileWriter::Native {
    win32::Handle file;
};

FileWriter::FileWriter(const std::string& path) {
    std::wstring wide;
    if (!FilePath(path, wide)) return;
    win32::Handle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return;
    native_ = std::make_unique<Native>();
    native_->file = std::move(file);
}

FileWriter::~FileWriter() = default;

bool FileWriter::Write(const void* data, std::size_t size) {
    return native_ && win32::WriteAll(native_->file.get(), static_cast<const char*>(data), size);
}

bool FileWriter::Restart() {
    return native_ && ::SetFilePointerEx(native_->file.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN) &&
           ::SetEndOfFile(native_->file.get());
}

bool FileWriter::Close() {
    if (!native_) return false;
    const HANDLE file = native_->file.release();
    native_.reset();
    return ::CloseHandle(file);
}

struct FileRangeReader::Native {
    win32::Handle file;
};

FileRangeReader::FileRangeReader(const std::string& path) {
    std::wstring wide;
    if (!FilePath(path, wide)) {
        error_ = ERROR_NO_UNICODE_TRANSLATION;
        return;
    }
    // Others may replace or delete the file meanwhile: this read goes on with the content it opened.
    win32::Handle file =
        OpenForReading(wide, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (!file) {
        error_ = static_cast<int>(::GetLastError());
        return;
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return;
    native_ = std::make_unique<Native>();
    native_->file = std::move(file);
}

FileRangeReader::~FileRangeReader() = default;

bool FileRangeReader::Read(uint64_t offset, std::size_t size, std::string& bytes) {
    bytes.assign(size, '\0');
    std::size_t got = 0;
    while (native_ && got < size) {
        // The place rides with each read, so no file pointer is shared between reads.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + got);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        if (!::ReadFile(native_->file.get(), bytes.data() + got, want, &n, &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) break; // a read from the end on: the file ends here
            error_ = static_cast<int>(error);
            bytes.clear();
            return false;
        }
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return native_ != nullptr;
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    std::wstring src, dst;
    return FilePath(from, src) && FilePath(to, dst) && Rename(src, dst, MOVEFILE_REPLACE_EXISTING);
}

// The file system matches names without regard to case itself, and reports the spelling it holds.
bool SpellingInFolder(const std::string& dir, const std::string& part, std::string& spelt) {
    // A drive ("C:") stands as written; a wildcard would match other names.
    if (dir.empty() && part.size() == 2 && part[1] == ':') {
        spelt = part;
        return true;
    }
    if (part.find_first_of(":*?") != std::string::npos) return false;
    std::wstring wide;
    if (!FilePath(dir + part, wide)) return false;
    WIN32_FIND_DATAW data;
    const win32::FindHandle find(::FindFirstFileW(wide.c_str(), &data));
    if (!find) return false;
    // A short name (8.3) found for the part keeps the part's own spelling.
    if (!win32::FromWide(data.cFileName, spelt) || FoldNameCase(spelt) != FoldNameCase(part)) spelt = part;
    return true;
}

std::string ExecutablePath() {
    std::wstring wide(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
        if (n == 0) return {};
        if (n < wide.size()) {
            wide.resize(n);
            break;
        }
        wide.resize(wide.size() * 2);
    }
    std::string path;
    return win32::FromWide(wide, path) ? path : std::string();
}

bool SetWorkingFolder(const std::string& folder) {
    // The plain form: a child inherits the working folder as it is spelled, and few programs expect one
    // behind "\\?\".
    std::wstring wide;
    return win32::WidePath(folder, wide) && !wide.empty() && ::SetCurrentDirectoryW(wide.c_str());
}

} // namespace platform
