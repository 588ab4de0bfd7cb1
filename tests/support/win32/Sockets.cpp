/*
 * Wraps Winsock for the test servers and clients: loopback sockets, a waker that interrupts a
 * wait, and a file sent piece by piece. Bound() and ConnectLoopback() create the sockets and start
 * Winsock first. Listening and accepted sockets are non-blocking, so callers pair Accept(), Send()
 * and Receive() with Again() and Wait(). ConnectLoopback() gives a blocking socket with timeouts
 * instead.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/support/Sockets.h"

#include <windows.h>

#include <algorithm>
#include <mutex>

namespace testsupport::net {

namespace {

void Startup() {
    static std::once_flag once;
    // Winsock calls fail before WSAStartup, and several threads may arrive here first; call_once
    // makes the others wait until it is done.
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

SOCKET S(Socket s) { return static_cast<SOCKET>(s); }

sockaddr_in Loopback(uint16_t port, const std::string& address = "127.0.0.1") {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    addr.sin_port = htons(port);
    return addr;
}

void NonBlocking(SOCKET s, bool on) {
    u_long mode = on ? 1 : 0;
    ::ioctlsocket(s, FIONBIO, &mode);
}

Socket Bound(uint16_t& port, const std::string& address = "127.0.0.1") {
    Startup();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return NoSocket;
    // Never shared with another program's socket on the same port.
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    // Port 0 lets the system choose a free port. getsockname then tells which one, and the caller
    // gets it through `port` in host byte order.
    sockaddr_in addr = Loopback(0, address);
    int len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::closesocket(s);
        return NoSocket;
    }
    port = ntohs(addr.sin_port);
    return static_cast<Socket>(s);
}

} // namespace

void PrepareThread() {}

Socket Listen(uint16_t& port) {
    const Socket s = Bound(port);
    if (s == NoSocket) return s;
    if (::listen(S(s), 128) != 0) {
        ::closesocket(S(s));
        return NoSocket;
    }
    NonBlocking(S(s), true);
    return s;
}

Socket BindOnly(uint16_t& port, const std::string& address) { return Bound(port, address); }

Socket Accept(Socket listener) {
    const SOCKET s = ::accept(S(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return NoSocket;
    NonBlocking(s, true);
    return static_cast<Socket>(s);
}

Socket ConnectLoopback(uint16_t port, int timeoutMs, const std::string& address) {
    Startup();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return NoSocket;
    // Winsock takes these timeouts as a DWORD of milliseconds, not as a timeval. They limit the
    // later blocking sends and receives; 0 would mean no limit.
    const DWORD ms = static_cast<DWORD>(timeoutMs);
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    sockaddr_in addr = Loopback(port, address);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::closesocket(s);
        return NoSocket;
    }
    return static_cast<Socket>(s);
}

void Close(Socket s) {
    if (s != NoSocket) ::closesocket(S(s));
}

void ShutdownWrite(Socket s) { ::shutdown(S(s), SD_SEND); }

std::ptrdiff_t Send(Socket s, const char* data, std::size_t n) {
    // Winsock takes the length as an int, so a larger n is cut to 2^30 bytes. The result may be
    // less than n, and the caller sends the rest.
    return ::send(S(s), data, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
}

std::ptrdiff_t Receive(Socket s, char* data, std::size_t n) {
    return ::recv(S(s), data, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
}

bool Again() {
    // The error is kept per thread and a later Winsock call can replace it, so ask right after the
    // call that failed.
    const int e = ::WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINTR;
}

// Winsock waits on sockets alone: the waker is a connected loopback pair.
bool MakeWaker(Waker& w) {
    uint16_t port = 0;
    const Socket listener = Listen(port);
    if (listener == NoSocket) return false;
    // Listen() made the listener non-blocking. Blocking again, accept waits for the connection
    // instead of failing when it is not queued yet.
    NonBlocking(S(listener), false);
    // The listener's backlog completes the connection before accept is called, so one thread can
    // make both ends.
    w.writer = ConnectLoopback(port, 5000);
    // Without a writer no connection would come and the blocking accept would never return, so it
    // is skipped.
    w.reader = w.writer == NoSocket ? NoSocket : static_cast<Socket>(::accept(S(listener), nullptr, nullptr));
    if (w.reader == static_cast<Socket>(INVALID_SOCKET)) w.reader = NoSocket;
    Close(listener);
    if (w.reader == NoSocket || w.writer == NoSocket) {
        CloseWaker(w);
        return false;
    }
    return true;
}

void Wake(const Waker& w) {
    // Nothing here reads the byte back: the reader stays readable, and later calls of Wait() with
    // this waker return Woken at once.
    const char c = 'x';
    ::send(S(w.writer), &c, 1, 0);
}

void CloseWaker(Waker& w) {
    Close(w.reader);
    Close(w.writer);
    w = Waker{};
}

Ready Wait(Socket s, bool write, const Waker& w, int timeoutMs) {
    WSAPOLLFD p[2] = {{S(s), static_cast<SHORT>(write ? POLLWRNORM : POLLRDNORM), 0}, {S(w.reader), POLLRDNORM, 0}};
    const int n = ::WSAPoll(p, 2, timeoutMs);
    // The waker comes first, even when the socket is ready too, and a failed poll also counts as
    // Woken. Yes covers errors and hang-ups on the socket, which the next send or receive then
    // reports.
    if (n < 0 || p[1].revents) return Ready::Woken;
    return n == 0 ? Ready::TimedOut : Ready::Yes;
}

FileBody::~FileBody() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileBody::Open(const std::string& path) {
    // The length -1 makes the count include the terminating null. An empty path therefore gives 1,
    // not 0, and is refused only by CreateFileW.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    // Pipes and devices are turned away, since sending relies on a fixed size and on seeking.
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileSizeEx(h, &size)) {
        ::CloseHandle(h);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    size_ = static_cast<uint64_t>(size.QuadPart);
    return true;
}

std::ptrdiff_t FileBody::SendPiece(Socket s) {
    if (sent_ >= size_) return 0;
    char buf[1 << 16];
    LARGE_INTEGER at;
    // The position is set anew for each piece, because a send may take less than was read. If
    // 65536 bytes are read and 10000 sent, the next piece must start at 10000, not at 65536.
    at.QuadPart = static_cast<LONGLONG>(sent_);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(size_ - sent_, sizeof buf));
    // A failed read leaves no Winsock error of its own. One is set so that Again() answers false;
    // an old WSAEWOULDBLOCK would make the caller try again.
    if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), at, nullptr, FILE_BEGIN) ||
        !::ReadFile(reinterpret_cast<HANDLE>(handle_), buf, want, &got, nullptr) || got == 0) {
        ::WSASetLastError(WSAECONNABORTED); // the file shrank under us, or cannot be read
        return -1;
    }
    const std::ptrdiff_t w = Send(s, buf, got);
    if (w > 0) sent_ += static_cast<uint64_t>(w);
    return w;
}

} // namespace testsupport::net
