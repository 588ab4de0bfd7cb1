#pragma once
// The log file stream with the sharing the log asks for (on Windows by share modes; on POSIX as far as
// advisory locks allow, binding only openers that take the same locks):
// - OpenExisting: write access; others may read and append, but not delete or rename it;
// - CreateNew: read/write, held exclusively;
// - reading for the trim lets others read, not write;
// - the rewrite of the trim holds the file exclusively while it writes.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

class FileStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LogStream {
public:
    enum class Mode { OpenExisting, CreateNew };
    // Throws FileStreamError: "Cannot open file \"%s\". %s" or "Cannot create file \"%s\". %s".
    LogStream(const std::string& path, Mode mode);
    ~LogStream();
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    // Positions at the current end and writes; false on any failure (nothing thrown).
    bool AppendAtEnd(const std::string& bytes) noexcept;

private:
    struct Native; // the open file as the operating system hands it out
    std::unique_ptr<Native> native_;
};

// Whole file read under a shared lock: throws "Cannot open file \"%s\". %s" when it cannot be opened.
std::string ReadWholeFileShared(const std::string& path);
// File created anew (emptied) and written under an exclusive lock: throws "Cannot create file \"%s\". %s"
// when it cannot be created, "Stream write error" when not every byte is written.
void RewriteFileExclusive(const std::string& path, const std::string& bytes);

} // namespace platform
