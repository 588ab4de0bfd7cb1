/*
 * Wraps Linux sockets, a wake-up pipe and file sending for threads that serve connections. A
 * thread waits in Wait for its socket or the waker, then calls Send, Receive or SendPiece, and
 * after a negative result asks Again() whether to wait once more. Errors travel in errno, so
 * Again() must come before any other call that could change it. Sockets are plain descriptors
 * which the caller closes, while FileBody closes its own file.
 */
#include "tests/support/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace testsupport::net {

namespace {

sockaddr_in Loopback(uint16_t port, const std::string& address = "127.0.0.1") {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    addr.sin_port = htons(port);
    return addr;
}

Socket Bound(uint16_t& port, int flags, const std::string& address = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (fd < 0) return NoSocket;
    // Port 0 lets the system choose; getsockname then tells which port it was, and ntohs turns it
    // into host byte order.
    sockaddr_in addr = Loopback(0, address);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return NoSocket;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

} // namespace

// Send suppresses SIGPIPE by its own flag, but sendfile has no such flag, so the signal is blocked
// for the thread.
void PrepareThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Socket Listen(uint16_t& port) {
    const Socket s = Bound(port, SOCK_NONBLOCK);
    if (s == NoSocket) return s;
    int one = 1;
    ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::listen(static_cast<int>(s), 128) != 0) {
        ::close(static_cast<int>(s));
        return NoSocket;
    }
    return s;
}

Socket BindOnly(uint16_t& port, const std::string& address) { return Bound(port, 0, address); }

Socket Accept(Socket listener) {
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return fd < 0 ? NoSocket : fd;
}

Socket ConnectLoopback(uint16_t port, int timeoutMs, const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return NoSocket;
    // Split into seconds and microseconds: 2500 ms becomes 2 and 500000.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr = Loopback(port, address);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return NoSocket;
    }
    return fd;
}

void Close(Socket s) {
    if (s != NoSocket) ::close(static_cast<int>(s));
}

void ShutdownWrite(Socket s) { ::shutdown(static_cast<int>(s), SHUT_WR); }

std::ptrdiff_t Send(Socket s, const char* data, std::size_t n) {
    return ::send(static_cast<int>(s), data, n, MSG_NOSIGNAL);
}

std::ptrdiff_t Receive(Socket s, char* data, std::size_t n) { return ::recv(static_cast<int>(s), data, n, 0); }

bool Again() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

bool MakeWaker(Waker& w) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    w.reader = fds[0];
    w.writer = fds[1];
    return true;
}

void Wake(const Waker& w) {
    char c = 'x';
    // Only an interrupted write is repeated. A full pipe also fails, but it is readable already,
    // which is all a waker needs.
    while (::write(static_cast<int>(w.writer), &c, 1) < 0 && errno == EINTR) {
    }
}

void CloseWaker(Waker& w) {
    Close(w.reader);
    Close(w.writer);
    // Back to NoSocket, so closing twice does not close a descriptor that has since been reused.
    w = Waker{};
}

Ready Wait(Socket s, bool write, const Waker& w, int timeoutMs) {
    pollfd p[2] = {{static_cast<int>(s), static_cast<short>(write ? POLLOUT : POLLIN), 0},
                   {static_cast<int>(w.reader), POLLIN, 0}};
    for (;;) {
        const int n = ::poll(p, 2, timeoutMs);
        // An interrupted poll starts again with the full timeoutMs, so signals can lengthen the
        // wait.
        if (n < 0 && errno == EINTR) continue;
        // The waker is looked at first and wins when both are ready; a failed poll counts as woken
        // too, so that the caller stops.
        if (n < 0 || p[1].revents) return Ready::Woken;
        // Yes also covers an error or hang-up on the socket, which the next send or receive then
        // reports.
        return n == 0 ? Ready::TimedOut : Ready::Yes;
    }
}

FileBody::~FileBody() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool FileBody::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) return false;
    // Asked of the open descriptor, not the path, so the answer concerns the very file that will
    // be sent. Folders and devices are turned away.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    handle_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

std::ptrdiff_t FileBody::SendPiece(Socket s) {
    if (sent_ >= size_) return 0;
    off_t off = static_cast<off_t>(sent_);
    // At most 4 MiB a call: a 10 MiB file takes at least three, of 4, 4 and 2 MiB.
    const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(size_ - sent_, 4u << 20));
    const ssize_t w = ::sendfile(static_cast<int>(s), static_cast<int>(handle_), &off, chunk);
    if (w == 0) { // the file shrank under us
        // EIO makes Again() false, so the caller gives up instead of retrying for bytes that no
        // longer exist.
        errno = EIO;
        return -1;
    }
    // The socket may take less than the chunk; sent_ grows by what was taken, and the next call
    // goes on from there.
    if (w > 0) sent_ += static_cast<uint64_t>(w);
    return w;
}

} // namespace testsupport::net
