#pragma once
// The log file stream with the sharing the log asks for, as far as POSIX advisory locks allow:
// - OpenExisting: write access; others may read and append (no lock against them);
// - CreateNew: read/write, held exclusively (an exclusive lock that other cooperating openers see);
// - reading for the trim takes a shared lock (others may read, not write);
// - the rewrite of the trim holds the file exclusively while it writes.
#include <cstdint>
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
    int fd_ = -1;
};

// Whole file read under a shared lock: throws "Cannot open file \"%s\". %s" when it cannot be opened.
std::string ReadWholeFileShared(const std::string& path);
// File created anew (emptied) and written under an exclusive lock: throws "Cannot create file \"%s\". %s"
// when it cannot be created, "Stream write error" when not every byte is written.
void RewriteFileExclusive(const std::string& path, const std::string& bytes);

} // namespace platform
