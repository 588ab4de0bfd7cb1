#include "platform/LogStream.h"
#include "platform/posix/PosixFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"

// Sharing is imitated with flock: it binds only programs that take the same locks, and nothing keeps
// another program from deleting or renaming the file while we hold it.

namespace platform {

namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, int err) {
    throw FileStreamError(std::string(what) + " \"" + path + "\". " + std::strerror(err));
}

std::string Native(const char* what, const std::string& path) {
    std::string native;
    if (!ToNativePath(path, native)) Fail(what, path, EILSEQ);
    return native;
}

// A file without write permission counts as read-only, also for a superuser.
bool ReadOnly(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Opens for writing (`access` O_WRONLY or O_RDWR, `extra` e.g. O_CREAT); a read-only file is refused.
int OpenWritable(const char* what, const std::string& path, int access, int extra = 0) {
    const std::string native = Native(what, path);
    const int fd = ::open(native.c_str(), access | extra | O_CLOEXEC, 0666);
    if (fd < 0) Fail(what, path, errno);
    if (ReadOnly(fd)) {
        ::close(fd);
        Fail(what, path, EACCES);
    }
    return fd;
}

// Creates or opens the file, locks it exclusively and empties it. The lock comes first, so that a file
// another opener holds is left as it is.
int OpenEmptied(const char* what, const std::string& path, int access) {
    const int fd = OpenWritable(what, path, access, O_CREAT);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        Fail(what, path, err);
    }
    return fd;
}

} // namespace

struct LogStream::Native {
    explicit Native(int f) : fd(f) {}
    Descriptor fd;
};

LogStream::LogStream(const std::string& path, Mode mode) {
    const int fd = mode == Mode::OpenExisting ? OpenWritable("Cannot open file", path, O_WRONLY)
                                              : OpenEmptied("Cannot create file", path, O_RDWR); // held for the run
    native_ = std::make_unique<Native>(fd);
    ::lseek(fd, 0, SEEK_END);
}

LogStream::~LogStream() = default;

bool LogStream::AppendAtEnd(const std::string& bytes) noexcept {
    if (!native_) return false;
    if (::lseek(native_->fd.get(), 0, SEEK_END) < 0) return false;
    return WriteAll(native_->fd.get(), bytes.data(), bytes.size());
}

std::string ReadWholeFileShared(const std::string& path) {
    const char* what = "Cannot open file";
    std::string native = Native(what, path);
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) Fail(what, path, errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail(what, path, EISDIR);
    }
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        Fail(what, path, err);
    }
    std::string bytes;
    char buf[1 << 16];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            int err = errno;
            ::close(fd);
            Fail(what, path, err);
        }
        if (r == 0) break;
        bytes.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    return bytes;
}

void RewriteFileExclusive(const std::string& path, const std::string& bytes) {
    const int fd = OpenEmptied("Cannot create file", path, O_WRONLY);
    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0) ok = false;
    if (!ok) throw FileStreamError("Stream write error");
}

} // namespace platform
