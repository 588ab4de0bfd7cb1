#pragma once
// HTTP services.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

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

// Where the HTTP client puts the body of the final answer: piece by piece, in order, as it arrives.
class HttpSink {
public:
    virtual ~HttpSink() = default;
    // Drops everything written so far: the answer it came from was a redirect, and the body starts
    // over with the next request.
    virtual void Restart() = 0;
    // The next piece of the body. An exception thrown here ends the transfer, and Get throws it on.
    virtual void Write(const char* data, std::size_t size) = 0;
};

// The HTTP client for the listed files. The address's bytes go out as they are on Linux; the Windows
// client percent-encodes those outside ASCII.
class HttpClient {
public:
    bool HandleRedirects = false;
    int RedirectMaximum = 15; // requests per GET, the first one included
    int ReadTimeout = 30000;  // ms; also the connect time-out
    ProxyParams Proxy;        // environment proxies are never used
    // When set: once the flag turns true, a running GET ends within about a second with HttpError,
    // also while the server sends nothing.
    const std::atomic<bool>* Stop = nullptr;

    // GET of an address; the body of every answer goes to the sink, which is restarted whenever a
    // redirect is followed, so that it ends up holding the final answer's body alone. Throws HttpError
    // for a final status outside 2xx, a failed connection, a time-out, a stop or any other transfer
    // error. When redirects run past RedirectMaximum the call restarts the sink and returns: no body,
    // no error.
    void Get(const std::string& url, HttpSink& sink);

    // The same, with the whole body in memory.
    std::string Get(const std::string& url) {
        struct Body : HttpSink {
            std::string bytes;
            void Restart() override { bytes.clear(); }
            void Write(const char* data, std::size_t size) override {
                try {
                    bytes.append(data, size);
                } catch (const std::exception&) {
                    throw HttpError("the body does not fit in memory");
                }
            }
        } body;
        Get(url, body);
        return std::move(body.bytes);
    }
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
