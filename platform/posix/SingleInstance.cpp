#include "platform/SingleInstance.h"
#include "platform/posix/PosixFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// The per-user runtime folder; a fallback under /tmp only when it is ours and closed to others.
bool LockFolder(std::string& dir) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) {
        struct stat st;
        if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) {
            dir = xdg;
            return true;
        }
    }
    dir = "/tmp/qz-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    // Another user could have made the name first, or put a link there.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0)
        return false;
    return true;
}

} // namespace

struct NamedMutex::Native {
    explicit Native(int f) : fd(f) {}
    Descriptor fd;
};

NamedMutex::NamedMutex(const std::string& name) {
    std::string dir;
    if (name.empty() || !LockFolder(dir)) return;
    std::string file = name;
    for (char& c : file)
        if (c == '/' || c == '\\') c = '_';
    const std::string path = dir + "/" + file + ".lock";
    // Close-on-exec: a started program must not keep the name taken after we end.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    auto native = std::make_unique<Native>(fd);
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno != EWOULDBLOCK) return;
        alreadyExists_ = true; // like the named mutex: a handle, and the name taken
    }
    native_ = std::move(native);
}

NamedMutex::~NamedMutex() = default;

} // namespace platform
