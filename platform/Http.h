#pragma once
// HTTP services.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The URL download service of the operating system (server manifest): saves the answer under the
// target name and returns true on a final 2xx answer whose body came whole; anything else leaves the
// target as it was. It goes through the system's Internet settings (on Linux, which has none, the
// environment's proxy variables) and has the connect and stall time-outs of an operating-system service.
bool UrlDownloadToFile(const std::string& url, const std::string& targetFile);

struct ProxyParams {
    std::string ProxyServer; // empty: no proxy
    int32_t ProxyPort = 0;
    std::string ProxyUsername;
    std::string ProxyPassword;
};

// The HTTP client for the listed files: GET of an address into memory. The address's bytes go out as
// they are on Linux; the Windows client percent-encodes those outside ASCII.
class HttpClient {
public:
    bool HandleRedirects = false;
    int RedirectMaximum = 15; // requests per GET, the first one included
    int ReadTimeout = 30000;  // ms; also the connect time-out
    ProxyParams Proxy;        // environment proxies are never used

    // Whole body of the final answer. Throws HttpError for a final status outside 2xx, a failed
    // connection, a time-out or any other transfer error. When redirects run past RedirectMaximum the
    // call returns with an empty body.
    std::string Get(const std::string& url);
};

// TCP connection to host:port within timeoutMs; no request is sent. Throws HttpError on failure.
// The connection is closed when the returned object is destroyed.
class TcpConnection {
public:
    TcpConnection(const std::string& host, int32_t port, unsigned timeoutMs);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    bool Connected() const;

private:
    struct Native; // the connected socket
    std::unique_ptr<Native> native_;
};

} // namespace platform
