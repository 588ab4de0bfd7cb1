#pragma once
// The few socket calls of the test server and the proxy runner, over BSD sockets or Winsock. Every
// socket is non-blocking unless said otherwise; loopback addresses only.
#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport::net {

using Socket = std::intptr_t;
inline constexpr Socket NoSocket = -1;

// For every thread that sends: a write on a socket the peer has closed fails instead of ending the program.
void PrepareThread();

// A socket listening on 127.0.0.1 on a port the system chooses; NoSocket on failure.
Socket Listen(uint16_t& port);
// A socket bound to a free loopback port (of 127.0.0.1 unless another loopback address is given) and
// never listening: connections to it are refused.
Socket BindOnly(uint16_t& port, const std::string& address = "127.0.0.1");
// The next waiting connection, non-blocking; NoSocket when there is none.
Socket Accept(Socket listener);
// A blocking connection to a loopback address's port with send and receive time-outs; NoSocket on failure.
Socket ConnectLoopback(uint16_t port, int timeoutMs, const std::string& address = "127.0.0.1");
void Close(Socket s);
void ShutdownWrite(Socket s);

// > 0: bytes moved; 0: the peer closed (receive); < 0: an error, Again() telling whether to wait and retry.
std::ptrdiff_t Send(Socket s, const char* data, std::size_t n);
std::ptrdiff_t Receive(Socket s, char* data, std::size_t n);
bool Again();

// A pair whose reading end becomes readable for good once Wake is called: it ends every Wait.
struct Waker {
    Socket reader = NoSocket;
    Socket writer = NoSocket;
};
bool MakeWaker(Waker& w);
void Wake(const Waker& w);
void CloseWaker(Waker& w);

enum class Ready { Yes, TimedOut, Woken };
// Waits until `s` can be read (or, with `write`, written), the waker wakes, or timeoutMs pass (-1: no limit).
Ready Wait(Socket s, bool write, const Waker& w, int timeoutMs);

// A plain file served as a body: opened whole, sent in pieces.
class FileBody {
  public:
    FileBody() = default;
    ~FileBody();
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
    // False when `path` (native) is no plain file that can be read.
    bool Open(const std::string& path);
    uint64_t size() const { return size_; }
    // Sends the next piece: > 0 bytes sent, 0 all sent before, < 0 an error (Again() as for Send).
    std::ptrdiff_t SendPiece(Socket s);

  private:
    std::intptr_t handle_ = -1;
    uint64_t size_ = 0;
    uint64_t sent_ = 0;
};

} // namespace testsupport::net
