#include "platform/Http.h"
#include "platform/posix/PosixFiles.h"

#include "platform/Files.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <random>

namespace platform {

namespace {

// The service's own time-outs: a dead server fails the call instead of hanging it.
constexpr long kServiceConnectTimeoutS = 60;
constexpr long kServiceStallTimeS = 60;
constexpr long kServiceMaxRedirects = 20;
// Receive buffer of the file downloads: the size of the pieces that reach a sink.
constexpr long kReceiveBufferBytes = 256 * 1024;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

CurlPtr NewHandle() {
    GlobalInit();
    CurlPtr h(curl_easy_init());
    if (!h) throw HttpError("cannot create an HTTP handle");
    return h;
}

// The service takes the address as it comes; bytes that cannot stand in a request line are escaped.
std::string EscapeForRequest(const std::string& url) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

size_t WriteToFd(char* data, size_t size, size_t n, void* user) {
    const int fd = *static_cast<int*>(user);
    const size_t total = size * n;
    size_t done = 0;
    while (done < total) {
        ssize_t w = ::write(fd, data + done, total - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return 0; // curl ends the transfer with a write error
        }
        done += static_cast<size_t>(w);
    }
    return total;
}

// One GET's sink, its read time-out and its stop flag: no byte for timeoutMs ends the transfer,
// measured from the last byte received (headers included) or from the moment the connection stood.
struct Transfer {
    HttpSink* sink = nullptr;
    std::exception_ptr sinkError; // what the sink threw; Get throws it on
    long timeoutMs = 0;
    std::chrono::steady_clock::time_point lastData;
    bool timedOut = false;
    const std::atomic<bool>* stop = nullptr;
    bool stopped = false;
    void Touch() { lastData = std::chrono::steady_clock::now(); }
    bool StopRequested() {
        if (stop && stop->load(std::memory_order_relaxed)) stopped = true;
        return stopped;
    }
};

size_t WriteToSink(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->Touch();
    if (t->StopRequested()) return 0;
    try {
        t->sink->Write(data, size * n);
    } catch (...) {
        t->sinkError = std::current_exception();
        return 0; // curl ends the transfer with a write error
    }
    return size * n;
}

size_t OnHeader(char*, size_t size, size_t n, void* user) {
    static_cast<Transfer*>(user)->Touch();
    return size * n;
}

int OnConnected(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->Touch();
    return CURL_PREREQFUNC_OK;
}

// Called about once a second even while nothing arrives.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->StopRequested()) return 1;
    if (t->timeoutMs > 0 &&
        std::chrono::steady_clock::now() - t->lastData > std::chrono::milliseconds(t->timeoutMs)) {
        t->timedOut = true;
        return 1;
    }
    return 0;
}

// A new file beside the target that nobody else uses; the umask applies to its mode. The "~" in its
// name keeps every check from listing it, also when a killed process left it behind.
int CreateTempBeside(const std::string& target, std::string& tempName) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "~part-%d-%u-%08x", static_cast<int>(getpid()), counter++, rd());
        tempName = target + suffix;
        int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

} // namespace

bool UrlDownloadToFile(const std::string& url, const std::string& targetFile) {
    std::string native;
    if (!ToNativePath(targetFile, native) || native.empty()) return false;
    try {
        CurlPtr h = NewHandle();
        std::string tempName;
        int fd = CreateTempBeside(native, tempName);
        if (fd < 0) return false;

        const std::string requestUrl = EscapeForRequest(url);
        char err[CURL_ERROR_SIZE] = {};
        CURL* c = h.get();
        curl_easy_setopt(c, CURLOPT_URL, requestUrl.c_str());
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, kServiceMaxRedirects);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kServiceConnectTimeoutS);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kServiceStallTimeS);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteToFd);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &fd);
        // No CURLOPT_PROXY: libcurl takes http_proxy / https_proxy / no_proxy from the environment.

        CURLcode rc = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        bool ok = rc == CURLE_OK && status >= 200 && status <= 299;
        if (::close(fd) != 0) ok = false;
        // Only a whole answer replaces the target; a failed one leaves no half file behind.
        if (ok && ::rename(tempName.c_str(), native.c_str()) != 0) ok = false;
        if (!ok) ::unlink(tempName.c_str());
        return ok;
    } catch (...) {
        return false;
    }
}

namespace {

// The request target exactly as the address holds it. libcurl would percent-encode bytes above 0x7F;
// the client sends the address's bytes unchanged (the caller has escaped what it wants escaped).
// Through a proxy the target is the absolute address. Empty when the address is not plain http.
std::string RawRequestTarget(const std::string& url, bool proxied) {
    static const char scheme[] = "http://";
    if (url.size() < 7) return std::string();
    for (size_t i = 0; i < 7; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::string();
    const size_t authEnd = url.find_first_of("/?#", 7);
    std::string authority = url.substr(7, authEnd == std::string::npos ? std::string::npos : authEnd - 7);
    std::string rest = authEnd == std::string::npos ? std::string() : url.substr(authEnd);
    rest = rest.substr(0, rest.find('#'));
    if (rest.empty() || rest[0] == '?') rest.insert(0, "/");
    if (!proxied) return rest;
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    return "http://" + authority + rest;
}

bool IsFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

void HttpClient::Get(const std::string& url, HttpSink& sink) {
    CurlPtr h = NewHandle();
    CURL* c = h.get();
    Transfer transfer;
    transfer.sink = &sink;
    transfer.stop = Stop;
    char err[CURL_ERROR_SIZE] = {};

    std::string proxy;
    if (!Proxy.ProxyServer.empty()) {
        if (Proxy.ProxyPort <= 0 || Proxy.ProxyPort > 65535)
            throw HttpError("invalid proxy port " + std::to_string(Proxy.ProxyPort));
        const bool ipv6 =
            Proxy.ProxyServer.find(':') != std::string::npos && Proxy.ProxyServer.front() != '[';
        proxy = "http://" + (ipv6 ? "[" + Proxy.ProxyServer + "]" : Proxy.ProxyServer) + ":" +
                std::to_string(Proxy.ProxyPort);
    }

    const long timeoutMs = ReadTimeout > 0 ? ReadTimeout : 0;
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    // Redirects are followed here, one request at a time, so that every request keeps the raw target.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    transfer.timeoutMs = timeoutMs;
    if (timeoutMs > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &OnConnected);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    // An empty proxy text turns the environment's proxy variables off.
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    if (!proxy.empty() && !Proxy.ProxyUsername.empty()) {
        // Presented when the proxy asks for them, in the strongest scheme it offers.
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, Proxy.ProxyUsername.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, Proxy.ProxyPassword.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteToSink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // Larger pieces mean fewer calls into the sink (and fewer writes for a sink that saves to disk).
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

    // RedirectMaximum counts requests, the first one included.
    const int maxRequests = HandleRedirects ? (RedirectMaximum > 1 ? RedirectMaximum : 1) : 1;
    std::string current = url;
    for (int request = 1;; ++request) {
        transfer.Touch();
        transfer.timedOut = false;
        err[0] = 0;
        const std::string target = RawRequestTarget(current, !proxy.empty());
        curl_easy_setopt(c, CURLOPT_URL, current.c_str());
        curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, target.empty() ? nullptr : target.c_str());
        CURLcode rc = curl_easy_perform(c);
        if (transfer.sinkError) std::rethrow_exception(transfer.sinkError);
        if (transfer.stopped) throw HttpError("stopped");
        if (transfer.timedOut) throw HttpError("read time-out");
        if (rc != CURLE_OK) throw HttpError(err[0] ? err : curl_easy_strerror(rc));
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (HandleRedirects && IsFollowedRedirect(status)) {
            char* location = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
            if (location && *location) {
                // What the redirect's own answer delivered is no part of the body.
                sink.Restart();
                if (request >= maxRequests) return; // the client's limit: no body, no error
                current = location;
                continue;
            }
        }
        if (status < 200 || status > 299) throw HttpError("HTTP status " + std::to_string(status));
        return;
    }
}

namespace {

long RemainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

// Non-blocking connect bounded by the deadline; the socket, or -1 with errno set.
int ConnectOne(const addrinfo* ai, std::chrono::steady_clock::time_point deadline) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            int n = ::poll(&p, 1, static_cast<int>(RemainingMs(deadline)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd);
                errno = ETIMEDOUT;
                return -1;
            }
            break;
        }
        int soErr = 0;
        socklen_t len = sizeof soErr;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0 || soErr != 0) {
            ::close(fd);
            errno = soErr ? soErr : EIO;
            return -1;
        }
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

} // namespace

struct TcpConnection::Native {
    explicit Native(int f) : fd(f) {}
    Descriptor fd;
};

TcpConnection::TcpConnection(const std::string& host, int32_t port, unsigned timeoutMs) {
    if (host.empty()) throw HttpError("no host");
    if (port <= 0 || port > 65535) throw HttpError("invalid port " + std::to_string(port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (gai != 0 || !res) throw HttpError(std::string("cannot resolve ") + host + ": " + gai_strerror(gai));
    // The time-out starts once the address is known and covers every address tried.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int lastErr = ECONNREFUSED;
    int fd = -1;
    for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
        fd = ConnectOne(ai, deadline);
        if (fd >= 0) break;
        lastErr = errno;
        if (RemainingMs(deadline) == 0) break;
    }
    ::freeaddrinfo(res);
    if (fd < 0) throw HttpError("cannot connect to " + host + ":" + service + ": " + std::strerror(lastErr));
    native_ = std::make_unique<Native>(fd);
}

TcpConnection::~TcpConnection() = default;

bool TcpConnection::Connected() const {
    if (!native_) return false;
    const int fd = native_->fd.get();
    // Standing unless the peer has closed or reset it.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        if (p.revents & (POLLERR | POLLHUP)) return false;
        char c;
        if ((p.revents & POLLIN) && ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
    }
    return true;
}

} // namespace platform
