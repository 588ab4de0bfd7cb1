// The URL download service on Linux takes its proxy from the environment, as the system's Internet
// settings stand for it there.
#include "platform/Http.h"

#include "tests/support/Env.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TinyProxy.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

bool ViaProxy(const HttpRequestRecord& r) { return r.head.find("\r\nVia: ") != std::string::npos; }

} // namespace

TEST(UrlDownloadTest, HonoursTheEnvironmentProxy) {
    HttpTestServer server;
    server.setBody("/m.ini", "through");
    TinyProxy proxy;
    RefusingPort deadProxy;
    ScopedEnv noHttp("http_proxy", nullptr), noHttpUpper("HTTP_PROXY", nullptr), noAll("all_proxy", nullptr),
        noAllUpper("ALL_PROXY", nullptr), noNo("no_proxy", nullptr), noNoUpper("NO_PROXY", nullptr);
    TempDir dir;
    {
        ScopedEnv env("http_proxy", proxy.url().c_str());
        EXPECT_TRUE(platform::UrlDownloadToFile(server.url("/m.ini"), dir.appDir() + "m.ini")) << proxy.log();
        EXPECT_EQ(dir.read("m.ini"), "through");
        EXPECT_TRUE(ViaProxy(server.lastRequest("/m.ini")));
    }
    {
        // The variable is read for every call: a dead proxy now fails the download.
        const std::string dead = "http://127.0.0.1:" + std::to_string(deadProxy.port());
        ScopedEnv env("http_proxy", dead.c_str());
        EXPECT_FALSE(platform::UrlDownloadToFile(server.url("/m.ini"), dir.appDir() + "n.ini"));
        EXPECT_EQ(server.requestCount("/m.ini"), 1);
    }
    // And without one it goes direct.
    EXPECT_TRUE(platform::UrlDownloadToFile(server.url("/m.ini"), dir.appDir() + "n.ini"));
    EXPECT_FALSE(ViaProxy(server.lastRequest("/m.ini")));
}
