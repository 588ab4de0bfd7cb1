#pragma once
// A real HTTP proxy for tests: /usr/bin/tinyproxy in the foreground with its own configuration in a
// temporary folder, listening on a free loopback port and admitting loopback clients only. With a user name
// it demands Basic credentials (407 without them). Stopped by the destructor. Test programs for
// Windows start the same Linux program from under Wine.
#include <cstdint>
#include <string>

#include "tests/support/ProxyProcess.h"

namespace testsupport {

class TinyProxy {
  public:
    // Throws std::runtime_error when tinyproxy is missing or does not come up within a few seconds.
    explicit TinyProxy(const std::string& user = std::string(), const std::string& password = std::string());
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    static constexpr const char* Program = "/usr/bin/tinyproxy";
    static bool Installed();

    // The loopback address it listens on (see proxyprocess::ListenAddress).
    std::string host() const { return proxyprocess::ListenAddress(); }
    uint16_t port() const { return port_; }
    // "http://<host>:<port>", the form of the http_proxy variable.
    std::string url() const;
    std::string log() const; // what tinyproxy wrote, for failure messages

  private:
    bool startOn(uint16_t port, const std::string& user, const std::string& password);
    void kill();

    proxyprocess::Folder dir_;
    long pid_ = -1;
    uint16_t port_ = 0;
};

} // namespace testsupport
