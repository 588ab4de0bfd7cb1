/*
 * Answers HTTP requests on a loopback port from in-memory routes first, then from files under a
 * root folder. One thread accepts connections and gives each its own thread, which reads one
 * request, records it, answers and closes. Routes, counts, the log and the connection list are
 * shared under m_, while cv_ wakes stalled answers and an accept thread waiting for a free slot.
 * Stopping sets stopping_, signals the waker that socket waits watch, and joins the threads before
 * the sockets are closed.
 */
#include "tests/support/HttpTestServer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

constexpr int kMaxConnections = 64;
constexpr int kIdleMs = 30000;
constexpr size_t kMaxHead = 64 * 1024;

const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 407:
        return "Proxy Authentication Required";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes only complete escapes: "%41" gives "A", while "%4" at the end or "%zz" stays as it
// stands.
std::string PercentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        if (s[i] == '%' && i + 2 < s.size() && (hi = HexValue(s[i + 1])) >= 0 &&
            (lo = HexValue(s[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The path of a request target: origin form "/p?q" or absolute form "http://host:port/p?q".
std::string TargetPath(std::string target) {
    auto scheme = target.find("://");
    if (scheme != std::string::npos && target.compare(0, 1, "/") != 0) {
        auto slash = target.find('/', scheme + 3);
        target = slash == std::string::npos ? "/" : target.substr(slash);
    }
    // The query goes before decoding, so an escaped "%3F" remains a question mark within the path.
    auto q = target.find_first_of("?#");
    if (q != std::string::npos) target.resize(q);
    return PercentDecode(target);
}

// Compares whole segments: "/a/../b" matches, "/a..b" does not. It has to run on the decoded path,
// where "%2e%2e" has already become "..".
bool HasDotDot(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

} // namespace

HttpTestServer::HttpTestServer(std::string root) : root_(std::move(root)) {
    listen_ = net::Listen(port_);
    if (listen_ == net::NoSocket || !net::MakeWaker(waker_)) {
        net::Close(listen_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // Started last, because the loop uses the listening socket and the waker at once.
    acceptThread_ = std::thread(&HttpTestServer::acceptLoop, this);
}

HttpTestServer::~HttpTestServer() {
    stop();
}

std::string HttpTestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::setRoute(const std::string& path, HttpRoute route) {
    std::lock_guard<std::mutex> lock(m_);
    // Replaces the whole route, so a stall, cut or header set earlier for this path is gone.
    routes_[path] = std::move(route);
}

void HttpTestServer::setBody(const std::string& path, std::string body, int status) {
    HttpRoute r;
    r.status = status;
    r.body = std::move(body);
    setRoute(path, std::move(r));
}

void HttpTestServer::setStatus(const std::string& path, int status) {
    // A status without its own phrase still gets a body: 418 gives "418 Status".
    setBody(path, std::to_string(status) + " " + Reason(status) + "\n", status);
}

void HttpTestServer::setRedirect(const std::string& path, const std::string& location, int status) {
    HttpRoute r;
    r.status = status;
    r.location = location;
    setRoute(path, std::move(r));
}

// With n = 2, path leads to path/r1, that to path/r2, and path/r2 has the body. With n = 0 the
// body sits at path itself. Each hop is a route of its own and is counted separately.
void HttpTestServer::setRedirectChain(const std::string& path, int n, const std::string& body) {
    std::string from = path;
    for (int i = 1; i <= n; ++i) {
        std::string to = path + "/r" + std::to_string(i);
        setRedirect(from, to);
        from = to;
    }
    setBody(from, body);
}

void HttpTestServer::setRedirectLoop(const std::string& path) {
    setRedirect(path, path);
}

void HttpTestServer::setStalled(const std::string& path, std::string body, int stallMs, size_t stallAfter) {
    HttpRoute r;
    r.body = std::move(body);
    r.stallMs = stallMs;
    r.stallAfter = stallAfter;
    setRoute(path, std::move(r));
}

void HttpTestServer::setCut(const std::string& path, std::string body, size_t cutAt) {
    HttpRoute r;
    r.body = std::move(body);
    r.cutAt = cutAt;
    setRoute(path, std::move(r));
}

void HttpTestServer::setRoot(std::string root) {
    std::lock_guard<std::mutex> lock(m_);
    root_ = std::move(root);
}

void HttpTestServer::setFileLengthsUnannounced(bool unannounced) {
    std::lock_guard<std::mutex> lock(m_);
    fileLengthsUnannounced_ = unannounced;
}

int HttpTestServer::requestCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_);
    // Looked up with find, so that asking about an unrequested path adds no entry.
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

int HttpTestServer::totalRequests() const {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<int>(log_.size());
}

std::vector<HttpRequestRecord> HttpTestServer::requests() const {
    std::lock_guard<std::mutex> lock(m_);
    return log_;
}

HttpRequestRecord HttpTestServer::lastRequest(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = log_.rbegin(); it != log_.rend(); ++it)
        if (it->path == path) return *it;
    return HttpRequestRecord();
}

void HttpTestServer::stop() {
    {
        // The flag changes under m_, so a thread that has just tested its condition cannot fall
        // asleep and miss the notification. A later call finds the flag set and returns.
        std::lock_guard<std::mutex> lock(m_);
        if (stopping_) return;
        stopping_ = true;
        cv_.notify_all();
    }
    // The waker stays readable from now on, so every wait of the server ends.
    net::Wake(waker_);
    // The accept thread ends first; after that nothing can add to conns_.
    if (acceptThread_.joinable()) acceptThread_.join();
    // The list is taken out under the lock but joined without it, because each connection thread
    // needs m_ for its last steps and would otherwise deadlock with this one.
    std::list<std::unique_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> lock(m_);
        conns.swap(conns_);
    }
    for (auto& c2 : conns)
        if (c2->thread.joinable()) c2->thread.join();
    net::Close(listen_);
    net::CloseWaker(waker_);
}

// Reports false once stopping_ is set, even for a ready socket, so callers give up instead of
// carrying on.
bool HttpTestServer::wait(net::Socket s, bool write, int timeoutMs) const {
    return net::Wait(s, write, waker_, timeoutMs) == net::Ready::Yes && !stopping_;
}

// Send may take only part of the data, so done advances by what went out. The idle limit applies
// to each wait, not to the whole transfer.
bool HttpTestServer::sendAll(net::Socket s, const char* data, size_t n) const {
    size_t done = 0;
    while (done < n) {
        const std::ptrdiff_t w = net::Send(s, data + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && net::Again()) {
            if (!wait(s, true, kIdleMs)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool HttpTestServer::sendFile(net::Socket s, net::FileBody& file) const {
    for (;;) {
        const std::ptrdiff_t w = file.SendPiece(s);
        if (w == 0) return true;
        if (w > 0) continue;
        if (!net::Again() || !wait(s, true, kIdleMs)) return false; // also a file that shrank under us
    }
}

void HttpTestServer::sleepUnlessStopped(int ms) {
    std::unique_lock<std::mutex> lock(m_);
    // Connections that finish also notify cv_; the predicate keeps those wake-ups from cutting a
    // stall short.
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_.load(); });
}

void HttpTestServer::reapDone() {
    // Caller holds m_.
    for (auto it = conns_.begin(); it != conns_.end();) {
        // done is set under m_, which the caller now holds, so the finished thread needs the lock
        // no more and the join cannot deadlock.
        if ((*it)->done) {
            (*it)->thread.join();
            it = conns_.erase(it);
        } else {
            ++it;
        }
    }
}

void HttpTestServer::acceptLoop() {
    net::PrepareThread();
    while (wait(listen_, false, -1)) {
        const net::Socket fd = net::Accept(listen_);
        if (fd == net::NoSocket) continue;
        std::unique_lock<std::mutex> lock(m_);
        // The bound is applied after accepting: with 64 connections active, the next one is
        // accepted but not served until a slot frees or the server stops.
        cv_.wait(lock, [&] { return active_ < kMaxConnections || stopping_; });
        if (stopping_) {
            net::Close(fd);
            break;
        }
        reapDone();
        // The slot is taken before the thread starts, and given back in the handler below if
        // starting it throws.
        ++active_;
        auto conn = std::make_unique<Conn>();
        Conn* raw = conn.get();
        try {
            raw->thread = std::thread([this, fd, raw] {
                net::PrepareThread();
                serve(fd);
                net::Close(fd);
                // This waits until the accept loop has released m_, by which time the connection
                // is in conns_. Marking it done is left to the end, as reapDone then joins and
                // erases it.
                std::lock_guard<std::mutex> l(m_);
                --active_;
                raw->done = true;
                cv_.notify_all();
            });
        } catch (...) {
            --active_;
            net::Close(fd);
            continue;
        }
        conns_.push_back(std::move(conn));
    }
}

void HttpTestServer::serve(net::Socket fd) {
    // The request head.
    std::string in;
    size_t headEnd = std::string::npos;
    char buf[8192];
    while (headEnd == std::string::npos) {
        // The size is tested before each read, so a head can pass the limit by up to one buffer. A
        // client silent for the idle time is dropped without an answer.
        if (in.size() > kMaxHead || !wait(fd, false, kIdleMs)) return;
        const std::ptrdiff_t r = net::Receive(fd, buf, sizeof buf);
        if (r < 0 && net::Again()) continue;
        if (r <= 0) return;
        in.append(buf, static_cast<size_t>(r));
        headEnd = in.find("\r\n\r\n");
    }
    HttpRequestRecord rec;
    rec.head = in.substr(0, headEnd);
    rec.line = rec.head.substr(0, rec.head.find("\r\n"));
    const auto sp1 = rec.line.find(' ');
    const auto sp2 = rec.line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    // A request line without two spaces is closed unanswered, and is neither counted nor logged.
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    const std::string method = rec.line.substr(0, sp1);
    rec.path = TargetPath(rec.line.substr(sp1 + 1, sp2 - sp1 - 1));

    HttpRoute route;
    bool haveRoute = false;
    std::string root;
    bool unannounced = false;
    {
        // Recorded before any byte of the answer, so a client holding a reply is already in the
        // counts. The route is copied, which lets tests change routes while this answer is being
        // sent without holding the lock.
        std::lock_guard<std::mutex> lock(m_);
        ++counts_[rec.path];
        log_.push_back(rec);
        auto it = routes_.find(rec.path);
        if (it != routes_.end()) {
            route = it->second;
            haveRoute = true;
        }
        root = root_;
        unannounced = fileLengthsUnannounced_;
    }
    const bool head = method == "HEAD";

    auto header = [](int status, uint64_t length) {
        return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
               "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
    };

    if (haveRoute) {
        // The length announced is that of the whole body, also for HEAD and for cut bodies.
        std::string h = header(route.status, route.body.size());
        if (!route.location.empty()) h += "Location: " + route.location + "\r\n";
        for (const auto& [k, v] : route.headers)
            h += k + ": " + v + "\r\n";
        h += "\r\n";
        if (!sendAll(fd, h.data(), h.size()) || head) return;
        // For a 10-byte body with cutAt 4 and stallAfter 6, end is 4 and pos is 4: four bytes go
        // out, then the stall, then the close. The default cutAt leaves end at the body's size.
        size_t end = std::min(route.cutAt, route.body.size());
        size_t pos = 0;
        if (route.stallMs >= 0) {
            pos = std::min(route.stallAfter, end);
            if (!sendAll(fd, route.body.data(), pos)) return;
            sleepUnlessStopped(route.stallMs);
            // Needed because sendAll looks at stopping_ only when the socket would block.
            if (stopping_) return;
        }
        if (!sendAll(fd, route.body.data() + pos, end - pos)) return;
        if (end < route.body.size()) return; // a cut body: close at once
    } else {
        net::FileBody file;
        const bool found = !root.empty() && !rec.path.empty() && rec.path[0] == '/' && !HasDotDot(rec.path) &&
                           file.Open(root + rec.path);
        if (!found) {
            const std::string body = "404 Not Found\n";
            std::string h = header(404, body.size()) + "\r\n" + (head ? "" : body);
            sendAll(fd, h.data(), h.size());
        } else {
            const std::string h = unannounced ? "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
                                              : header(200, file.size()) + "\r\n";
            if (!sendAll(fd, h.data(), h.size()) || (!head && !sendFile(fd, file))) return;
        }
    }
    // A lingering close: the client reads the whole answer before our side goes away.
    net::ShutdownWrite(fd);
    // Closing with unread input can make TCP reset the connection and lose the answer's tail. So
    // input is read and discarded until the client closes, 200 ms pass quietly, or two seconds are
    // over.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until && wait(fd, false, 200)) {
        const std::ptrdiff_t r = net::Receive(fd, buf, sizeof buf);
        if (r == 0 || (r < 0 && !net::Again())) break;
    }
}

RefusingPort::RefusingPort() {
    // The socket is kept for the object's life, so the port stays reserved.
    socket_ = net::BindOnly(port_);
    if (socket_ == net::NoSocket) throw std::runtime_error("cannot bind a loopback port");
}

RefusingPort::~RefusingPort() { net::Close(socket_); }

} // namespace testsupport
