// File services over the W functions; names are converted with code page 936.
#include "platform/Files.h"

#include <algorithm>
#include <climits>

#include "platform/PathSpelling.h"
#include "platform/Text.h"

#include "platform/win32/Handles.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Wide.h"

namespace platform {

using win32::WidePath;

namespace {

DWORD Attributes(const std::string& path) {
    std::wstring wide;
    return WidePath(path, wide) ? ::GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

// The length of the part of a path that names no folder to create: "C:", "C:\", "\\server\share".
std::size_t RootLength(const std::wstring& p) {
    if (p.size() >= 2 && p[1] == L':') return p.size() >= 3 && p[2] == L'\\' ? 3 : 2;
    if (p.rfind(L"\\\\", 0) == 0) {
        std::size_t server = p.find(L'\\', 2);
        if (server == std::wstring::npos) return p.size();
        std::size_t share = p.find(L'\\', server + 1);
        return share == std::wstring::npos ? p.size() : share + 1;
    }
    return p.rfind(L"\\", 0) == 0 ? 1 : 0;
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
    return WidePath(path, wide) && win32::ToUtf8(wide, native);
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
    if (!WidePath(path, wide) || wide.empty()) return false;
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
    return WidePath(path, wide) && ::DeleteFileW(wide.c_str());
}

bool MoveFile(const std::string& from, const std::string& to) {
    std::wstring src, dst;
    return WidePath(from, src) && WidePath(to, dst) && ::MoveFileW(src.c_str(), dst.c_str());
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::wstring src, dst;
    return WidePath(from, src) && WidePath(to, dst) && ::CopyFileW(src.c_str(), dst.c_str(), FALSE);
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    std::wstring wide;
    if (!WidePath(path, wide)) return false;
    DWORD a = ::GetFileAttributesW(wide.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    a = readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return ::SetFileAttributesW(wide.c_str(), a == 0 ? FILE_ATTRIBUTE_NORMAL : a);
}

// A file created in a folder takes that folder's inherited rights, as the file it replaces did, and
// whether a file may run follows from its name: nothing to hand over.
void PrepareReplacement(const std::string&, const std::string&) {}

std::vector<DirEntry> ListDirectory(const std::string& dir) {
    std::vector<DirEntry> entries;
    std::wstring pattern;
    if (!WidePath(dir, pattern)) return entries;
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

struct FileMapping::Native {
    win32::Handle file;
    win32::Handle mapping;
    win32::MappedView view;
};

FileMapping::FileMapping(const std::string& path) {
    std::wstring wide;
    if (!WidePath(path, wide)) return;
    auto native = std::make_unique<Native>();
    native->file = OpenForReading(wide, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (!native->file) return;
    LARGE_INTEGER size;
    if (::GetFileType(native->file.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(native->file.get(), &size)) return;
    native_ = std::move(native);
    size_ = static_cast<uint64_t>(size.QuadPart);
    // A file of 0 bytes has no mapping; one larger than the address space has no view.
    native_->mapping.reset(::CreateFileMappingW(native_->file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!native_->mapping || size_ > SIZE_MAX) return;
    native_->view.reset(::MapViewOfFile(native_->mapping.get(), FILE_MAP_READ, 0, 0, 0));
    data_ = static_cast<const unsigned char*>(native_->view.get());
}

FileMapping::~FileMapping() = default;

// A mapped file cannot be truncated on Windows (the system refuses while a view exists); what is left,
// a failing medium, ends the process with an in-page error.
void ReadMapped(const std::function<void()>& read) { read(); }

bool ReadFileInPieces(const std::string& path, uint64_t window,
                      const std::function<void(const unsigned char*, std::size_t)>& piece) {
    std::wstring wide;
    if (!WidePath(path, wide)) return false;
    const win32::Handle file = OpenForReading(wide, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    LARGE_INTEGER size;
    if (!file || ::GetFileType(file.get()) != FILE_TYPE_DISK || !::GetFileSizeEx(file.get(), &size) ||
        size.QuadPart == 0)
        return false;
    const win32::Handle mapping(::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) return false;
    // A window is whole pages; a view starts at a multiple of the system's allocation granularity, so
    // one view may hold several windows, handed over one by one.
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    const uint64_t page = info.dwPageSize;
    const uint64_t granularity = info.dwAllocationGranularity;
    const uint64_t pieceSize = std::max<uint64_t>(page, (window + page - 1) / page * page);
    const uint64_t step = (pieceSize + granularity - 1) / granularity * granularity;
    const auto total = static_cast<uint64_t>(size.QuadPart);
    for (uint64_t offset = 0; offset < total; offset += step) {
        const auto length = static_cast<std::size_t>(std::min<uint64_t>(step, total - offset));
        const win32::MappedView view(::MapViewOfFile(mapping.get(), FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                                                     static_cast<DWORD>(offset), length));
        if (!view) {
            if (offset == 0) return false;
            throw FileReadError("A window of the file could not be mapped");
        }
        const auto* bytes = static_cast<const unsigned char*>(view.get());
        for (std::size_t at = 0; at < length; at += static_cast<std::size_t>(pieceSize)) {
            const auto n = static_cast<std::size_t>(std::min<uint64_t>(pieceSize, length - at));
            ReadMapped([&] { piece(bytes + at, n); });
        }
    }
    return true;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
    bytes.clear();
    std::wstring wide;
    if (!WidePath(path, wide)) return false;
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
    if (!WidePath(path, wide)) return false;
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
    if (!WidePath(path, wide)) return;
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

bool RenameReplacing(const std::string& from, const std::string& to) {
    std::wstring src, dst;
    return WidePath(from, src) && WidePath(to, dst) && ::MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING);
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
    if (!WidePath(dir + part, wide)) return false;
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

} // namespace platform
