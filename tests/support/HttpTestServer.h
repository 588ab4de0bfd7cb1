#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: serves a folder and in-memory routes,
// with faults on demand (status codes, redirect chains and loops, stalled and cut bodies). Every
// answer closes its connection. The destructor stops every thread promptly, stalls included.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/Sockets.h"

namespace testsupport {

struct HttpRoute {
    int status = 200;
    std::string body;
    std::string location; // sent as Location when not empty
    std::vector<std::pair<std::string, std::string>> headers;
    // Stall: after the headers and the first `stallAfter` bytes of the body, nothing is sent for
    // stallMs (or until the server stops); then the rest of the body follows.
    int stallMs = -1;
    size_t stallAfter = 0;
    // Cut: Content-Length announces the whole body, but the connection closes after `cutAt` bytes.
    size_t cutAt = static_cast<size_t>(-1);
};

struct HttpRequestRecord {
    std::string line; // the request line as received, e.g. "GET /a%20b HTTP/1.1"
    std::string path; // its target's path, percent-decoded, without scheme, host or query
    std::string head; // the request line and every header line, as received
};

class HttpTestServer {
  public:
    // Starts listening on 127.0.0.1 with a port chosen by the system. `root` (native path, may be
    // empty) is served for paths that have no route.
    explicit HttpTestServer(std::string root = std::string());
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" + path (path should start with "/").
    std::string url(const std::string& path = "/") const;

    void setRoute(const std::string& path, HttpRoute route);
    void setBody(const std::string& path, std::string body, int status = 200);
    void setStatus(const std::string& path, int status);
    void setRedirect(const std::string& path, const std::string& location, int status = 302);
    // `path` answers with n redirects in a row (path -> path/r1 -> ... -> path/rn), then `body`.
    void setRedirectChain(const std::string& path, int n, const std::string& body);
    // `path` redirects to itself for ever.
    void setRedirectLoop(const std::string& path);
    void setStalled(const std::string& path, std::string body, int stallMs, size_t stallAfter = 0);
    void setCut(const std::string& path, std::string body, size_t cutAt);
    void setRoot(std::string root);
    // Files of the root go out without Content-Length: their body ends where the connection closes.
    void setFileLengthsUnannounced(bool unannounced);

    // Requests received for a (decoded) path, over the server's whole life.
    int requestCount(const std::string& path) const;
    int totalRequests() const;
    std::vector<HttpRequestRecord> requests() const;
    // The last request for a path; empty record when there was none.
    HttpRequestRecord lastRequest(const std::string& path) const;

    // Stops accepting, ends every stall and connection, joins the threads. Called by the destructor.
    void stop();

  private:
    struct Conn {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void acceptLoop();
    void serve(net::Socket s);
    // Waits until the socket can be read (or written); false on time-out, error or stop.
    bool wait(net::Socket s, bool write, int timeoutMs) const;
    bool sendAll(net::Socket s, const char* data, size_t n) const;
    bool sendFile(net::Socket s, net::FileBody& file) const;
    void sleepUnlessStopped(int ms);
    void reapDone();

    net::Socket listen_ = net::NoSocket;
    net::Waker waker_;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;

    mutable std::mutex m_;
    std::condition_variable cv_; // stalls and the connection bound wait on it
    std::string root_;
    bool fileLengthsUnannounced_ = false;
    std::map<std::string, HttpRoute> routes_;
    std::map<std::string, int> counts_;
    std::vector<HttpRequestRecord> log_;
    std::list<std::unique_ptr<Conn>> conns_;
    int active_ = 0;
};

// A loopback port that refuses connections for as long as the object lives (bound, never listening).
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t port() const { return port_; }

  private:
    net::Socket socket_ = net::NoSocket;
    uint16_t port_ = 0;
};

} // namespace testsupport
