// The HTTP client for the listed files over WinHTTP, and the connection test over Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/Http.h"

#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/Handles.h"
#include "platform/win32/Wide.h"

namespace platform {

namespace {

struct InternetTraits {
    static HINTERNET Invalid() { return nullptr; }
    static bool Valid(HINTERNET h) { return h != nullptr; }
    static void Close(HINTERNET h) { ::WinHttpCloseHandle(h); }
};
using Internet = win32::Owned<HINTERNET, InternetTraits>;

[[noreturn]] void Fail(const std::string& what, DWORD error) {
    throw HttpError(what + " (error " + std::to_string(error) + ")");
}

std::wstring Utf8ToWide(const std::string& utf8) {
    std::wstring wide;
    if (utf8.empty()) return wide;
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    wide.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// A plain http address taken apart; the target keeps the address's bytes as they are.
struct Address {
    std::string host;
    INTERNET_PORT port = 80;
    std::string target; // path and query, "/" at least
};

bool Split(const std::string& url, Address& a) {
    static const char scheme[] = "http://";
    if (url.size() < 7) return false;
    for (std::size_t i = 0; i < 7; ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    const std::size_t authEnd = url.find_first_of("/?#", 7);
    std::string authority = url.substr(7, authEnd == std::string::npos ? std::string::npos : authEnd - 7);
    std::string rest = authEnd == std::string::npos ? std::string() : url.substr(authEnd);
    rest = rest.substr(0, rest.find('#'));
    if (rest.empty() || rest[0] == '?') rest.insert(0, "/");
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    std::string port;
    if (!authority.empty() && authority[0] == '[') { // [v6 address]
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        a.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            port = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        a.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (a.host.empty()) return false;
    a.port = 80;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        const int p = std::stoi(port);
        if (p <= 0 || p > 65535) return false;
        a.port = static_cast<INTERNET_PORT>(p);
    }
    a.target = rest;
    return true;
}

// The address a Location header names, seen from the address that answered with it.
std::string Resolve(const std::string& base, const Address& from, const std::string& location) {
    if (location.find("://") != std::string::npos) return location;
    const std::string origin = base.substr(0, base.find_first_of("/?#", 7));
    if (location.rfind("//", 0) == 0) return "http:" + location;
    if (!location.empty() && location[0] == '/') return origin + location;
    std::string dir = from.target.substr(0, from.target.find('?'));
    dir = dir.substr(0, dir.rfind('/') + 1);
    return origin + dir + location;
}

bool IsFollowedRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

DWORD StatusOf(HINTERNET request) {
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        Fail("no status", ::GetLastError());
    return status;
}

bool Header(HINTERNET request, DWORD query, std::wstring& value) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
    value.assign(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return false;
    value.resize(size / sizeof(wchar_t));
    return true;
}

// The scheme to answer a proxy's demand with: the strongest that it offers.
DWORD ChooseScheme(DWORD offered) {
    for (DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM, WINHTTP_AUTH_SCHEME_DIGEST,
                         WINHTTP_AUTH_SCHEME_BASIC})
        if (offered & scheme) return scheme;
    return 0;
}

// What one GET is made with: the client's settings, copied for the thread that talks to the server.
struct Settings {
    bool HandleRedirects;
    int RedirectMaximum;
    int ReadTimeout;
    ProxyParams Proxy;
};

// Where Fetch hands the bodies: each answer's pieces, and a restart whenever a redirect is followed.
struct Receiver {
    std::function<void()> restart;
    std::function<void(const char*, std::size_t)> write;
};

// One GET, redirects followed as the client is set, every answer's body handed over in pieces as they
// arrive. False when the redirects ran past the limit (no body).
bool Fetch(const Settings& client, const std::string& url, const Receiver& receiver) {
    std::wstring proxy;
    if (!client.Proxy.ProxyServer.empty()) {
        if (client.Proxy.ProxyPort <= 0 || client.Proxy.ProxyPort > 65535)
            throw HttpError("invalid proxy port " + std::to_string(client.Proxy.ProxyPort));
        const bool v6 = client.Proxy.ProxyServer.find(':') != std::string::npos && client.Proxy.ProxyServer[0] != '[';
        const std::string host = v6 ? "[" + client.Proxy.ProxyServer + "]" : client.Proxy.ProxyServer;
        proxy = win32::ToWideLossy(host + ":" + std::to_string(client.Proxy.ProxyPort));
    }
    // The system's proxy settings never apply: a named proxy, or none.
    Internet session(::WinHttpOpen(nullptr, proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                   proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) Fail("cannot open an HTTP session", ::GetLastError());
    // The read time-out is also the time-out of the connection attempt and of each wait for data.
    const int timeout = client.ReadTimeout > 0 ? client.ReadTimeout : 0;
    ::WinHttpSetTimeouts(session.get(), timeout, timeout, timeout, timeout);

    const int maxRequests = client.HandleRedirects ? std::max(client.RedirectMaximum, 1) : 1;
    std::string current = url;
    for (int request = 1;; ++request) {
        Address a;
        if (!Split(current, a)) throw HttpError("not a plain http address: " + current);
        Internet connection(::WinHttpConnect(session.get(), Utf8ToWide(a.host).c_str(), a.port, 0));
        if (!connection) Fail("cannot connect to " + a.host, ::GetLastError());
        // The target goes out with the bytes the caller gave it: nothing is escaped here.
        Internet req(::WinHttpOpenRequest(connection.get(), L"GET", Utf8ToWide(a.target).c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
        if (!req) Fail("cannot open a request", ::GetLastError());
        DWORD off = WINHTTP_DISABLE_REDIRECTS;
        ::WinHttpSetOption(req.get(), WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
        // The wait for the answer's head counts as a wait for data.
        DWORD headTimeout = static_cast<DWORD>(timeout);
        ::WinHttpSetOption(req.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headTimeout, sizeof headTimeout);

        DWORD status = 0;
        bool credentialsGiven = false;
        for (;;) {
            if (!::WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
                !::WinHttpReceiveResponse(req.get(), nullptr))
                Fail("request to " + a.host + " failed", ::GetLastError());
            status = StatusOf(req.get());
            // The configured credentials, presented once when the proxy asks for them.
            if (status != HTTP_STATUS_PROXY_AUTH_REQ || proxy.empty() || client.Proxy.ProxyUsername.empty() ||
                credentialsGiven)
                break;
            DWORD offered = 0, first = 0, target = 0;
            if (!::WinHttpQueryAuthSchemes(req.get(), &offered, &first, &target)) break;
            const DWORD scheme = ChooseScheme(offered);
            if (scheme == 0 ||
                !::WinHttpSetCredentials(req.get(), WINHTTP_AUTH_TARGET_PROXY, scheme,
                                         win32::ToWideLossy(client.Proxy.ProxyUsername).c_str(),
                                         win32::ToWideLossy(client.Proxy.ProxyPassword).c_str(), nullptr))
                break;
            credentialsGiven = true;
        }

        std::wstring location;
        const bool follow = client.HandleRedirects && IsFollowedRedirect(status) &&
                            Header(req.get(), WINHTTP_QUERY_LOCATION, location) && !location.empty();
        if (!follow && (status < 200 || status > 299)) throw HttpError("HTTP status " + std::to_string(status));

        // A body that ends before its announced length is cut, not complete.
        std::wstring lengthText;
        const bool announced = Header(req.get(), WINHTTP_QUERY_CONTENT_LENGTH, lengthText);
        unsigned long long received = 0;
        char buf[1 << 16];
        for (;;) {
            // What has come is handed over at once: the wait is for some data, not for a full buffer.
            DWORD available = 0, got = 0;
            if (!::WinHttpQueryDataAvailable(req.get(), &available)) Fail("transfer failed", ::GetLastError());
            if (available == 0) break;
            if (!::WinHttpReadData(req.get(), buf, std::min<DWORD>(available, sizeof buf), &got))
                Fail("transfer failed", ::GetLastError());
            if (got == 0) break;
            received += got;
            receiver.write(buf, got);
        }
        if (announced && received != std::wcstoull(lengthText.c_str(), nullptr, 10))
            throw HttpError("the answer ended before its whole body");
        if (!follow) return true;
        // The redirect's own body is dropped, and the body starts over with the next answer.
        receiver.restart();
        if (request >= maxRequests) return false; // the client's limit: no body, no error
        std::string next;
        if (!win32::ToUtf8(location, next)) throw HttpError("unreadable redirect address");
        current = Resolve(current, a, next);
    }
}

// ---- the connection test

void StartWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

struct SocketTraits {
    static SOCKET Invalid() { return INVALID_SOCKET; }
    static bool Valid(SOCKET s) { return s != INVALID_SOCKET; }
    static void Close(SOCKET s) { ::closesocket(s); }
};
using Socket = win32::Owned<SOCKET, SocketTraits>;

long RemainingMs(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<long>(left.count()) : 0;
}

// A connect bounded by the deadline; the connected socket, or none with the error set.
Socket ConnectOne(const addrinfo* ai, std::chrono::steady_clock::time_point deadline, int& error) {
    Socket s(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
    if (!s) {
        error = ::WSAGetLastError();
        return Socket();
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(s.get(), FIONBIO, &nonBlocking);
    if (::connect(s.get(), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            error = ::WSAGetLastError();
            return Socket();
        }
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s.get(), &writable);
        FD_SET(s.get(), &failed);
        const long ms = RemainingMs(deadline);
        timeval tv{ms / 1000, (ms % 1000) * 1000};
        if (::select(0, nullptr, &writable, &failed, &tv) <= 0) {
            error = WSAETIMEDOUT;
            return Socket();
        }
        int soError = 0;
        int len = sizeof soError;
        ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
        if (FD_ISSET(s.get(), &failed) || soError != 0) {
            error = soError ? soError : WSAECONNREFUSED;
            return Socket();
        }
    }
    u_long blocking = 0;
    ::ioctlsocket(s.get(), FIONBIO, &blocking);
    return s;
}

} // namespace

namespace {

// One GET between the thread that talks to the server and the caller, who hands the pieces to its
// sink. A caller told to stop leaves at once: a call to the server cannot be broken off, so the thread
// is left to end by itself, and holds what it uses.
struct Transfer {
    enum class Kind { Restart, Data };
    struct Event {
        Kind kind;
        std::string bytes;
    };
    std::mutex m;
    std::condition_variable changed;
    std::deque<Event> events;
    std::size_t queued = 0;    // bytes in events
    bool abandoned = false;    // the caller has left
    bool finished = false; // the thread has ended ...
    std::string error;     // ... with this error, when not empty
};

struct Abandoned {};

constexpr std::size_t kQueueBound = 1 << 20; // the thread waits while this much is not handed over

void Talk(const Settings& settings, const std::string& url, const std::shared_ptr<Transfer>& t) {
    auto push = [&](Transfer::Kind kind, std::string bytes) {
        std::unique_lock<std::mutex> lock(t->m);
        t->changed.wait(lock, [&] { return t->queued < kQueueBound || t->abandoned; });
        if (t->abandoned) throw Abandoned{};
        t->queued += bytes.size();
        t->events.push_back({kind, std::move(bytes)});
        t->changed.notify_all();
    };
    std::string error;
    try {
        // Past the redirect limit the body stays empty, without an error.
        Fetch(settings, url,
                       {[&] { push(Transfer::Kind::Restart, std::string()); },
                        [&](const char* p, std::size_t n) { push(Transfer::Kind::Data, std::string(p, n)); }});
    } catch (const Abandoned&) {
    } catch (const std::exception& e) {
        error = e.what()[0] ? e.what() : "transfer failed";
    } catch (...) {
        error = "transfer failed";
    }
    std::lock_guard<std::mutex> lock(t->m);
    t->finished = true;
    t->error = error;
    t->changed.notify_all();
}

} // namespace

void HttpClient::Get(const std::string& url, HttpSink& sink) {
    auto t = std::make_shared<Transfer>();
    const Settings settings{HandleRedirects, RedirectMaximum, ReadTimeout, Proxy};
    try {
        std::thread([settings, url, t] { Talk(settings, url, t); }).detach();
    } catch (const std::exception&) {
        throw HttpError("cannot start a transfer");
    }
    auto leave = [&] {
        std::lock_guard<std::mutex> lock(t->m);
        t->abandoned = true;
        t->changed.notify_all();
    };
    std::unique_lock<std::mutex> lock(t->m);
    for (;;) {
        t->changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return !t->events.empty() || t->finished; });
        if (Stop && Stop->load()) {
            lock.unlock();
            leave();
            throw HttpError("stopped");
        }
        while (!t->events.empty()) {
            Transfer::Event e = std::move(t->events.front());
            t->events.pop_front();
            t->queued -= e.bytes.size();
            t->changed.notify_all();
            lock.unlock();
            try {
                if (e.kind == Transfer::Kind::Restart)
                    sink.Restart();
                else
                    sink.Write(e.bytes.data(), e.bytes.size());
            } catch (...) {
                leave();
                throw;
            }
            lock.lock();
        }
        if (t->finished) break;
    }
    if (!t->error.empty()) throw HttpError(t->error);
}

struct TcpConnection::Native {
    Socket socket;
};

TcpConnection::TcpConnection(const std::string& host, int32_t port, unsigned timeoutMs) {
    if (host.empty()) throw HttpError("no host");
    if (port <= 0 || port > 65535) throw HttpError("invalid port " + std::to_string(port));
    StartWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res)
        throw HttpError("cannot resolve " + host);
    // The time-out starts once the address is known and covers every address tried.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int error = WSAECONNREFUSED;
    Socket s;
    for (const addrinfo* ai = res; ai && !s; ai = ai->ai_next) {
        s = ConnectOne(ai, deadline, error);
        if (RemainingMs(deadline) == 0) break;
    }
    ::freeaddrinfo(res);
    if (!s) throw HttpError("cannot connect to " + host + ":" + service + ": " + win32::SystemMessage(error));
    native_ = std::make_unique<Native>();
    native_->socket = std::move(s);
}

TcpConnection::~TcpConnection() = default;

bool TcpConnection::Connected() const {
    if (!native_) return false;
    const SOCKET s = native_->socket.get();
    // Standing unless the peer has closed or reset it.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval none{0, 0};
    if (::select(0, &readable, nullptr, nullptr, &none) > 0) {
        char c;
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        const int r = ::recv(s, &c, 1, MSG_PEEK);
        u_long blocking = 0;
        ::ioctlsocket(s, FIONBIO, &blocking);
        if (r == 0 || (r < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK)) return false;
    }
    return true;
}

} // namespace platform
