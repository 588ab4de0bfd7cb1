// The INI reader and writer's file access on POSIX.
#include "platform/IniStore.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/posix/PosixFiles.h"

namespace platform::inistore {

namespace {

// Writes the bytes in as many calls as it takes; how many went in before an error.
std::size_t WriteOut(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    return done;
}

// The change time moves with every change of content, mode, attributes or links, and cannot be set
// back by anyone.
Identity Of(const struct stat& st) {
    Identity id;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.index = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.writeTime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    id.changeTime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return id;
}

} // namespace

bool IdentityOf(const std::string& path, Identity& id) {
    std::string native;
    struct stat st;
    if (!ToNativePath(path, native) || ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = Of(st);
    return true;
}

bool ReadWithIdentity(const std::string& path, std::string& text, std::optional<Identity>& id) {
    text.clear();
    id.reset();
    std::string native;
    if (!ToNativePath(path, native)) return false;
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat before;
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        ::close(fd);
        return false;
    }
    text.reserve(static_cast<std::size_t>(before.st_size));
    const bool ok = ReadToEnd(fd, text);
    struct stat after;
    if (ok && ::fstat(fd, &after) == 0 && Of(after) == Of(before)) id = Of(after);
    ::close(fd);
    if (!ok) text.clear();
    return ok;
}

// Written to a temporary file beside it and renamed over it.
void Store(const std::string& path, const std::string& text, std::optional<Identity>& written) {
    written.reset();
    std::string native;
    if (!ToNativePath(path, native)) WriteFailed(path);
    struct stat st;
    bool exists = ::stat(native.c_str(), &st) == 0;
    // A file without write permission is read-only, also for a superuser who could replace it.
    if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0)) WriteFailed(path);
    // The "~" keeps a leftover of a killed run out of the folder's digests.
    static std::atomic<unsigned> serial{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = native + ".~" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) WriteFailed(path);
    bool ok = !exists || ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && WriteOut(fd, text) == text.size();
    struct stat mine;
    bool known = ok && ::fstat(fd, &mine) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), native.c_str()) == 0) {
        // The rename moves the change time: take it from the path, if the path is still our file.
        struct stat now;
        if (known && ::stat(native.c_str(), &now) == 0 && now.st_dev == mine.st_dev && now.st_ino == mine.st_ino)
            written = Of(now);
        return;
    }
    ::unlink(tmp.c_str());
    WriteFailed(path);
}

bool Append(const std::string& path, const Identity& expected, const std::string& line,
            std::optional<Identity>& after) {
    after.reset();
    std::string native;
    if (!ToNativePath(path, native)) return false;
    int fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // Not a file that a rewrite would treat otherwise: no plain file of its own, read-only, append-only
    // or immutable.
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & S_IWUSR) != 0 &&
                Of(st) == expected;
    int flags = 0;
    if (same && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0)
        same = false;
    if (!same) {
        ::close(fd);
        return false;
    }
    const std::size_t done = WriteOut(fd, line);
    bool ok = done == line.size();
    if (!ok && done > 0) {
        // Part of a line would spoil the file: take it back (nothing more to do should that fail too).
        [[maybe_unused]] int undone = ::ftruncate(fd, st.st_size);
    }
    struct stat now;
    const bool known = ok && ::fstat(fd, &now) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok) WriteFailed(path);
    if (known) after = Of(now);
    return true;
}

} // namespace platform::inistore
