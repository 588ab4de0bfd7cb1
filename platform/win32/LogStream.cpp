// The log file with the share modes the log asks for.
#include "platform/LogStream.h"

#include "platform/win32/Handles.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Wide.h"

namespace platform {

namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, DWORD error) {
    throw FileStreamError(std::string(what) + " \"" + path + "\". " + win32::SystemMessage(error));
}

win32::Handle Open(const char* what, const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    std::wstring wide;
    if (!win32::FilePath(path, wide)) Fail(what, path, ERROR_INVALID_NAME);
    // A file marked read-only is refused as the system refuses it, also where the system would let a
    // superuser through (Wine run by root).
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if ((access & GENERIC_WRITE) && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        Fail(what, path, ERROR_ACCESS_DENIED);
    win32::Handle file(::CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) Fail(what, path, ::GetLastError());
    // A folder or a device is no log.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) Fail(what, path, ERROR_ACCESS_DENIED);
    return file;
}

} // namespace

struct LogStream::Native {
    win32::Handle file;
};

LogStream::LogStream(const std::string& path, Mode mode) {
    native_ = std::make_unique<Native>();
    if (mode == Mode::OpenExisting) {
        // Others may go on reading and writing it, but may not delete or rename it while it is open.
        native_->file = Open("Cannot open file", path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    } else {
        // Created empty, and nobody else may open it until the run ends.
        native_->file = Open("Cannot create file", path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    }
    ::SetFilePointerEx(native_->file.get(), LARGE_INTEGER{}, nullptr, FILE_END);
}

LogStream::~LogStream() = default;

bool LogStream::AppendAtEnd(const std::string& bytes) noexcept {
    if (!native_) return false;
    // The current end: lines that another program appended meanwhile stay.
    if (!::SetFilePointerEx(native_->file.get(), LARGE_INTEGER{}, nullptr, FILE_END)) return false;
    return win32::WriteAll(native_->file.get(), bytes.data(), bytes.size());
}

std::string ReadWholeFileShared(const std::string& path) {
    const char* what = "Cannot open file";
    win32::Handle file = Open(what, path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    std::string bytes;
    if (!win32::ReadToEnd(file.get(), bytes)) Fail(what, path, ::GetLastError());
    return bytes;
}

void RewriteFileExclusive(const std::string& path, const std::string& bytes) {
    win32::Handle file = Open("Cannot create file", path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (!win32::WriteAll(file.get(), bytes.data(), bytes.size())) throw FileStreamError("Stream write error");
}

} // namespace platform
