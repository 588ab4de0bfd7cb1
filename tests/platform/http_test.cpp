/*
 * Drives the platform's HTTP client, TCP connection and file download against servers that the
 * tests start themselves on the loopback address. Most tests set up routes on a server, clear the
 * proxy variables, make a request, then check both what the caller received and what the server
 * recorded, since request counts and raw request lines show hops, proxies and retries that a
 * result alone would hide. The two download paths follow different contracts: a client GET reports
 * failure by throwing and gives an empty body past its redirect limit, while a download to a file
 * reports failure by returning false and leaves the target as it was.
 */
#include "platform/Http.h"

#include "tests/support/Env.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/Sockets.h"
#include "tests/support/TempDir.h"
#include "tests/support/TinyProxy.h"
#include "tests/support/WireForm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

using namespace testsupport;
using platform::HttpClient;
using platform::HttpError;

namespace {

// Returned by value so that a test can change single settings, such as the proxy or the stop flag,
// before its first GET without affecting another test's client.
HttpClient Client(int readTimeoutMs = 10000) {
    HttpClient c;
    c.HandleRedirects = true;
    c.ReadTimeout = readTimeoutMs;
    return c;
}

// Clears every proxy variable for one scope, so that only what a test sets applies (libcurl reads them
// per handle).
struct NoEnvProxies {
    // Both spellings of each name are listed because environment names are case-sensitive on POSIX
    // systems, where clearing one would leave the other in force.
    ScopedEnv a{"http_proxy", nullptr}, b{"HTTP_PROXY", nullptr}, c{"https_proxy", nullptr},
        d{"HTTPS_PROXY", nullptr}, e{"all_proxy", nullptr}, f{"ALL_PROXY", nullptr}, g{"no_proxy", nullptr},
        h{"NO_PROXY", nullptr};
};

// The search starts at the CRLF that ends the previous line, so it matches a header name only and
// not the same text inside a header's value. The match is case-sensitive.
bool ViaProxy(const HttpRequestRecord& r) {
    return r.head.find("\r\nVia: ") != std::string::npos;
}

// Lists one level only, and directory_iterator leaves out the dot entries. The order is
// unspecified, so callers may rely on the number of names but not on their sequence.
std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// HttpClient::Get against the loopback server

TEST(HttpClientTest, AnswersAndFaults) {
    HttpTestServer server;
    server.setBody("/a.txt", "abc");
    server.setBody("/empty", "");
    server.setStatus("/missing", 404);
    server.setStatus("/broken", 500);
    server.setRedirect("/moved", "/a.txt");
    server.setRedirect("/moved301", "/a.txt", 301);
    // The two chains sit on either side of the limit. /c14 takes the first request plus 14
    // followed redirects, 15 requests in all, and delivers its body; /c15 would need a sixteenth
    // request to reach its own.
    server.setRedirectChain("/c14", 14, "end of 14");
    server.setRedirectChain("/c15", 15, "never reached");
    server.setRedirectLoop("/loop");
    // Points at the test server's own live port, so a refused connection cannot be the reason why
    // this case fails.
    server.setRedirect("/to-https", "https://127.0.0.1:" + std::to_string(server.port()) + "/a.txt");
    server.setCut("/cut", std::string(1000, 'x'), 10);
    server.setStatus("/auth", 407);

    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> body; // nullopt: HttpError expected
    } cases[] = {
        {"plain body", server.url("/a.txt"), "abc"},
        {"empty body", server.url("/empty"), ""},
        {"404", server.url("/missing"), std::nullopt},
        {"500", server.url("/broken"), std::nullopt},
        {"407 from anywhere is a failure", server.url("/auth"), std::nullopt},
        {"302 followed", server.url("/moved"), "abc"},
        {"301 followed", server.url("/moved301"), "abc"},
        {"14 redirects followed", server.url("/c14"), "end of 14"},
        {"15th redirect: empty body, no error", server.url("/c15"), ""},
        {"redirect loop: empty body, no error", server.url("/loop"), ""},
        {"redirect to another scheme", server.url("/to-https"), std::nullopt},
        {"cut body", server.url("/cut"), std::nullopt},
        {"scheme other than http", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/a.txt",
         std::nullopt},
        {"no host", "http:///a.txt", std::nullopt},
    };
    NoEnvProxies clean;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new client for each case, so no state from a failed GET can influence the next one.
        HttpClient client = Client();
        if (c.body) {
            std::string got;
            EXPECT_NO_THROW(got = client.Get(c.url));
            EXPECT_EQ(got, *c.body);
        } else {
            EXPECT_THROW(client.Get(c.url), HttpError);
        }
    }
    // 15 requests per GET, the first one included, and not one more.
    EXPECT_EQ(server.requestCount("/loop"), 15);
    // /c15 itself is the first request and r1 to r14 are the next fourteen, so r14 is the
    // fifteenth and last. Its answer is the redirect that is no longer followed, which is why r15
    // stays at zero.
    EXPECT_EQ(server.requestCount("/c15/r14"), 1);
    EXPECT_EQ(server.requestCount("/c15/r15"), 0);
    EXPECT_EQ(server.requestCount("/c14/r14"), 1);
}

TEST(HttpClientTest, RedirectsNotFollowedWhenSwitchedOff) {
    HttpTestServer server;
    server.setRedirect("/moved", "/a.txt");
    server.setBody("/a.txt", "abc");
    NoEnvProxies clean;
    HttpClient client = Client();
    client.HandleRedirects = false;
    // With following switched off, a 302 counts as a failure like any other unsuccessful status;
    // it does not come back as an empty body. The zero count below shows that the target was not
    // fetched behind the error.
    EXPECT_THROW(client.Get(server.url("/moved")), HttpError);
    EXPECT_EQ(server.requestCount("/a.txt"), 0);
}

TEST(HttpClientTest, AddressBytesGoOutAsGiven) {
    HttpTestServer server;
    server.setBody("/a b.txt", "blank");
    server.setBody("/\xE5\x8F\x91\xE7\xA5\xA8.txt", "utf8"); // 发票.txt
    NoEnvProxies clean;
    HttpClient client = Client();
    // The server finds its route by the unescaped path, while the recorded request line keeps the
    // escaped form. The two checks together show that %20 was neither decoded nor escaped a second
    // time.
    EXPECT_EQ(client.Get(server.url("/a%20b.txt")), "blank");
    EXPECT_EQ(server.lastRequest("/a b.txt").line, "GET /a%20b.txt HTTP/1.1");
    EXPECT_EQ(client.Get(server.url("/\xE5\x8F\x91\xE7\xA5\xA8.txt")), "utf8");
    EXPECT_EQ(server.lastRequest("/\xE5\x8F\x91\xE7\xA5\xA8.txt").line,
              "GET " + OnTheWire("/\xE5\x8F\x91\xE7\xA5\xA8.txt") + " HTTP/1.1");
}

// Records what a GET hands to its sink: the pieces joined, and "|" for each restart.
struct RecordingSink : platform::HttpSink {
    // Restart empties bytes but only marks trace, so bytes shows what a real sink would end up
    // with and trace also shows what was thrown away on the way.
    std::string bytes, trace;
    int writes = 0;
    void Restart() override {
        bytes.clear();
        trace += '|';
    }
    void Write(const char* data, std::size_t size) override {
        bytes.append(data, size);
        trace.append(data, size);
        ++writes;
    }
};

TEST(HttpClientTest, SinkHoldsTheFinalBodyAndStartsOverAtEveryFollowedRedirect) {
    HttpTestServer server;
    // Built by hand because the redirect itself needs a body. That text reaches the sink before
    // the redirect is followed, and only the restart keeps it out of the final result.
    HttpRoute moved;
    moved.status = 302;
    moved.location = "/a.txt";
    moved.body = "this page has moved";
    server.setRoute("/moved", moved);
    server.setBody("/a.txt", "abc");
    server.setRedirectChain("/c15", 15, "never reached");
    server.setBody("/big", std::string(3 << 20, 'b'));
    NoEnvProxies clean;

    RecordingSink followed;
    Client().Get(server.url("/moved"), followed);
    EXPECT_EQ(followed.trace, "this page has moved|abc");
    EXPECT_EQ(followed.bytes, "abc");

    // Past the limit the sink is left empty, without an error.
    RecordingSink limit;
    EXPECT_NO_THROW(Client().Get(server.url("/c15"), limit));
    EXPECT_EQ(limit.bytes, "");
    // back() needs a non-empty trace, which the restarts of the followed redirects provide. A bar
    // in last place means that nothing was written after the final restart.
    EXPECT_EQ(limit.trace.back(), '|');

    // A large body comes in pieces, in order, none of them held whole by the client.
    RecordingSink big;
    Client().Get(server.url("/big"), big);
    EXPECT_EQ(big.bytes, std::string(3 << 20, 'b'));
    EXPECT_GT(big.writes, 1);
}

TEST(HttpClientTest, SinkErrorEndsTheTransferAndLeavesGet) {
    HttpTestServer server;
    server.setBody("/big", std::string(8 << 20, 'x'));
    NoEnvProxies clean;
    // Throws on its first piece, after counting it. The exception has to come out of Get as
    // thrown, although it starts inside a callback of the running transfer.
    struct FullDisk : platform::HttpSink {
        std::size_t seen = 0;
        void Restart() override {}
        void Write(const char*, std::size_t size) override {
            seen += size;
            throw std::runtime_error("disk full");
        }
    } sink;
    EXPECT_THROW(Client().Get(server.url("/big"), sink), std::runtime_error);
    // The body is 8388608 bytes, so a smaller count shows that the sink was not handed all of it
    // before the error took effect.
    EXPECT_LT(sink.seen, std::size_t{8} << 20);
}

TEST(HttpClientTest, StopFlagEndsAGetPromptlyEvenWhileNothingArrives) {
    HttpTestServer server;
    server.setStalled("/stall", "abcdef", 60000, 3); // three bytes, then a minute of silence
    server.setBody("/a.txt", "abc");
    NoEnvProxies clean;
    std::atomic<bool> stop{false};
    // Both the server's 60 seconds of silence and this read time-out of 120 seconds lie far beyond
    // the 15 seconds allowed below, so neither can pass for the stop flag.
    HttpClient client = Client(120000); // only the stop can end it in time
    // The client holds a pointer to the flag, so the flag must outlive every GET made with this
    // client.
    client.Stop = &stop;

    RecordingSink sink;
    // Waits until the server has seen the request, so that the stop hits a GET in progress and not
    // one about to start. After 20 seconds it gives up waiting and sets the flag anyway, so join
    // cannot hang on a request that never came.
    std::thread stopper([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (server.requestCount("/stall") == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Gives the three bytes time to reach the sink; the check for "abc" further down depends
        // on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.Get(server.url("/stall"), sink), HttpError);
    // Joining also guarantees that the flag is set before the next GET, which relies on finding it
    // already true. A thread still joinable at the end of the scope would terminate the program.
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(sink.bytes, "abc");

    // A flag that is already set ends the GET before any byte reaches the sink.
    RecordingSink none;
    EXPECT_THROW(client.Get(server.url("/a.txt"), none), HttpError);
    EXPECT_EQ(none.trace, "");
    // The same client works again once the flag is cleared: an earlier stop leaves no lasting mark
    // on it.
    stop = false;
    EXPECT_EQ(client.Get(server.url("/a.txt")), "abc");
}

TEST(HttpClientTest, RefusedConnectionThrows) {
    RefusingPort closed;
    NoEnvProxies clean;
    HttpClient client = Client();
    EXPECT_THROW(client.Get("http://127.0.0.1:" + std::to_string(closed.port()) + "/a.txt"), HttpError);
}

TEST(HttpClientTest, StalledBodyHitsTheReadTimeout) {
    HttpTestServer server;
    server.setStalled("/stall", "abcdef", 60000, 3); // three bytes, then a minute of silence
    server.setStalled("/pause", "abcdef", 300, 3);   // a pause well inside the time-out
    NoEnvProxies clean;
    // 1500 ms lies between the two routes: the 300 ms pause must pass and the 60000 ms stall must
    // not.
    HttpClient client = Client(1500);
    EXPECT_EQ(client.Get(server.url("/pause")), "abcdef");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.Get(server.url("/stall")), HttpError);
    const auto took = std::chrono::steady_clock::now() - start;
    // It was the time-out that ended it, and not the server's minute.
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    // The bounds are wide on purpose-neutral grounds: 1000 ms is 500 below the time-out, and 30
    // seconds is half of the server's silence, so slow machines and coarse timers do not upset the
    // result.
    EXPECT_LT(took, std::chrono::seconds(30));

    // A server that takes the connection and never answers at all.
    uint16_t port = 0;
    // Nothing here calls accept. The system completes the handshake for a listening socket by
    // itself, so the client connects, sends its request and then waits for an answer until the
    // read time-out.
    const net::Socket silent = net::Listen(port);
    // Stops the test here, because without a listener the GET below would throw for a refused
    // connection and prove nothing about the time-out.
    ASSERT_NE(silent, net::NoSocket);
    EXPECT_THROW(client.Get("http://127.0.0.1:" + std::to_string(port) + "/a.txt"), HttpError);
    net::Close(silent);
}

TEST(HttpClientTest, EnvironmentProxyIsNeverUsed) {
    HttpTestServer server;
    server.setBody("/a.txt", "abc");
    RefusingPort deadProxy;
    NoEnvProxies clean;
    const std::string dead = "http://127.0.0.1:" + std::to_string(deadProxy.port());
    // Declared after the clearing object and therefore destroyed before it, so the variables are
    // put back in the reverse order of their changes. If either value were used, the GET would run
    // into the refusing port and throw.
    ScopedEnv http("http_proxy", dead.c_str()), all("ALL_PROXY", dead.c_str());
    HttpClient client = Client();
    EXPECT_EQ(client.Get(server.url("/a.txt")), "abc");
    EXPECT_FALSE(ViaProxy(server.lastRequest("/a.txt")));
}

TEST(HttpClientTest, ConfiguredProxy) {
    HttpTestServer server;
    server.setBody("/a.txt", "abc");
    server.setRedirect("/moved", "/a.txt");
    TinyProxy proxy;
    NoEnvProxies clean;

    HttpClient client = Client();
    client.Proxy.ProxyServer = proxy.host();
    client.Proxy.ProxyPort = proxy.port();
    EXPECT_EQ(client.Get(server.url("/a.txt")), "abc") << proxy.log();
    EXPECT_TRUE(ViaProxy(server.lastRequest("/a.txt")));
    EXPECT_EQ(client.Get(server.url("/moved")), "abc");
    // One direct GET and one by way of /moved make two. The count is also the baseline for the
    // dead proxy below.
    EXPECT_EQ(server.requestCount("/a.txt"), 2);
    // Escapes and raw UTF-8 bytes reach the server through the proxy as the address holds them.
    server.setBody("/\xE5\x8F\x91 x.txt", "utf8");
    EXPECT_EQ(client.Get(server.url("/\xE5\x8F\x91%20x.txt")), "utf8");
    // (tinyproxy may forward another protocol version, so the line is compared up to it)
    EXPECT_EQ(server.lastRequest("/\xE5\x8F\x91 x.txt").line.rfind("GET " + OnTheWire("/\xE5\x8F\x91%20x.txt") + " HTTP/", 0),
              0u);

    // A proxy that cannot be reached fails the GET: there is no fallback to a direct connection.
    RefusingPort deadProxy;
    // Changed on a client that has already made requests, so the proxy settings must be read anew
    // at each GET.
    client.Proxy.ProxyPort = deadProxy.port();
    EXPECT_THROW(client.Get(server.url("/a.txt")), HttpError);
    // A silent direct connection would have raised this to 3.
    EXPECT_EQ(server.requestCount("/a.txt"), 2);

    // Values just outside the valid range of 1 to 65535. Cut down to 16 bits, 65536 would become 0
    // and -1 would become 65535, so the range has to be checked on the full int.
    for (int port : {0, -1, 65536}) {
        client.Proxy.ProxyPort = port;
        EXPECT_THROW(client.Get(server.url("/a.txt")), HttpError) << port;
    }
}

TEST(HttpClientTest, ProxyDemandingCredentials) {
    HttpTestServer server;
    server.setBody("/a.txt", "abc");
    TinyProxy proxy("qzuser", "s3cret");
    NoEnvProxies clean;

    struct Case {
        const char* name;
        std::string user, password;
        bool ok;
    } cases[] = {
        {"credentials presented", "qzuser", "s3cret", true},
        {"no credentials: 407", "", "", false},
        {"password without user is not presented", "", "s3cret", false},
        {"wrong password", "qzuser", "wrong", false},
    };
    // Counts the GETs that should have reached the server. It stays at 1 after the first case, so
    // the comparison at the end of each round shows that the proxy turned the others away itself.
    int served = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpClient client = Client();
        client.Proxy.ProxyServer = proxy.host();
        client.Proxy.ProxyPort = proxy.port();
        client.Proxy.ProxyUsername = c.user;
        client.Proxy.ProxyPassword = c.password;
        if (c.ok) {
            EXPECT_EQ(client.Get(server.url("/a.txt")), "abc") << proxy.log();
            ++served;
            // The credentials were for the proxy; they do not travel on to the server.
            EXPECT_EQ(server.lastRequest("/a.txt").head.find("Authorization"), std::string::npos);
        } else {
            EXPECT_THROW(client.Get(server.url("/a.txt")), HttpError);
        }
        EXPECT_EQ(server.requestCount("/a.txt"), served);
    }
}

// ---------------------------------------------------------------------------------------------------
// TcpConnection

TEST(TcpConnectionTest, ConnectsOrThrows) {
    HttpTestServer server;
    {
        // The inner scope ends the connection before the failing cases start.
        platform::TcpConnection conn("127.0.0.1", server.port(), 5000);
        EXPECT_TRUE(conn.Connected());
    }
    RefusingPort closed;
    EXPECT_THROW(platform::TcpConnection("127.0.0.1", closed.port(), 5000), HttpError);
    // A bad port must throw from the constructor, so no object ever exists in an unconnected state
    // for these calls.
    for (int port : {0, -5, 65536})
        EXPECT_THROW(platform::TcpConnection("127.0.0.1", port, 5000), HttpError) << port;
    EXPECT_THROW(platform::TcpConnection("", server.port(), 5000), HttpError);
    // No request goes out.
    EXPECT_EQ(server.totalRequests(), 0);
}

// ---------------------------------------------------------------------------------------------------
// UrlDownloadToFile

TEST(UrlDownloadTest, SavesOnlyWholeSuccessfulAnswers) {
    HttpTestServer server;
    server.setBody("/SerValueMD5.ini", "[UpdateDec]\r\nFileVer=2.1\r\n");
    server.setBody("/empty", "");
    server.setStatus("/missing", 404);
    server.setStatus("/broken", 500);
    server.setRedirect("/moved", "/SerValueMD5.ini");
    server.setCut("/cut", std::string(5000, 'x'), 100);
    RefusingPort closed;

    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> saved; // nullopt: false, and the old target untouched
    } cases[] = {
        {"success", server.url("/SerValueMD5.ini"), "[UpdateDec]\r\nFileVer=2.1\r\n"},
        {"empty answer", server.url("/empty"), ""},
        {"redirect followed", server.url("/moved"), "[UpdateDec]\r\nFileVer=2.1\r\n"},
        {"404", server.url("/missing"), std::nullopt},
        {"500", server.url("/broken"), std::nullopt},
        {"cut body", server.url("/cut"), std::nullopt},
        {"refused", "http://127.0.0.1:" + std::to_string(closed.port()) + "/x", std::nullopt},
    };
    NoEnvProxies clean;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs with and without an existing target: the first shows that a failure
        // creates nothing, the second that it does not damage what was there.
        for (bool oldFile : {false, true}) {
            TempDir dir;
            if (oldFile) dir.write("SerValueMD5.ini", "old");
            // A new folder for each pass keeps the count of names below exact. Failure arrives as
            // false, and an exception from the call would fail the test.
            const bool ok = platform::UrlDownloadToFile(c.url, dir.appDir() + "SerValueMD5.ini");
            EXPECT_EQ(ok, c.saved.has_value());
            if (c.saved)
                EXPECT_EQ(dir.read("SerValueMD5.ini"), *c.saved);
            else if (oldFile)
                EXPECT_EQ(dir.read("SerValueMD5.ini"), "old");
            else
                EXPECT_FALSE(dir.exists("SerValueMD5.ini"));
            // No temporary file stays beside the target.
            const auto names = FolderNames(dir.path());
            // Exactly one name is expected when the download succeeded or an old file was there. A
            // success over an old file still gives one, since it replaces the file; a failure
            // without an old file gives none.
            EXPECT_EQ(names.size(), (c.saved || oldFile) ? 1u : 0u);
        }
    }
}

// A manifest address that redirects without end once kept the Windows fetch going for ever. The
// service follows at most 20 redirects, as libcurl's default does: a longer chain fails, whatever its end.
TEST(UrlDownloadTest, FollowsAtMostTwentyRedirects) {
    HttpTestServer server;
    // /c20 needs 21 requests, the first and 20 followed redirects, and just fits. The limit
    // differs from that of HttpClient::Get, and going past it is a failure here, not an empty
    // result.
    server.setRedirectChain("/c20", 20, "[UpdateDec]\r\nFileVer=20\r\n");
    server.setRedirectChain("/c60", 60, "[UpdateDec]\r\nFileVer=60\r\n");
    NoEnvProxies clean;
    const struct {
        const char* path;
        bool saved;
    } cases[] = {{"/c20", true}, {"/c60", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir dir;
        // The server is shared by both cases, so each one measures its own requests as a
        // difference.
        const int before = server.totalRequests();
        EXPECT_EQ(platform::UrlDownloadToFile(server.url(c.path), dir.appDir() + "SerValueMD5.ini"), c.saved);
        EXPECT_EQ(dir.exists("SerValueMD5.ini"), c.saved);
        // Twenty redirects are followed. (Wine's service may still be following the chain behind the
        // call's back: no upper bound here.)
        EXPECT_GE(server.totalRequests() - before, 21);
        if (!c.saved) {
            EXPECT_TRUE(FolderNames(dir.path()).empty());
        }
    }
}

TEST(UrlDownloadTest, TargetPathsWithBackslashesAndMissingFolders) {
    HttpTestServer server;
    server.setBody("/m.ini", "x");
    NoEnvProxies clean;
    TempDir dir;
    // Only "sub" is created; "nofolder" stays absent for the failing case.
    std::filesystem::create_directory(dir.file("sub"));
    // The backslash must act as a folder separator even where the file system takes it as an
    // ordinary character. Otherwise a file named "sub\m.ini" would appear in the top folder and
    // the read through "sub/m.ini" would not find it.
    EXPECT_TRUE(platform::UrlDownloadToFile(server.url("/m.ini"), dir.appDir() + "sub\\m.ini"));
    EXPECT_EQ(dir.read("sub/m.ini"), "x");
    // A missing folder makes the download fail; it is not created on the way.
    EXPECT_FALSE(platform::UrlDownloadToFile(server.url("/m.ini"), dir.appDir() + "nofolder\\m.ini"));
    EXPECT_FALSE(dir.exists("nofolder"));
}

TEST(UrlDownloadTest, BlanksInTheAddressAreSentEscaped) {
    HttpTestServer server;
    server.setBody("/my dir/m.ini", "x");
    NoEnvProxies clean;
    TempDir dir;
    // The address holds a raw blank, which would split the request line into too many parts if it
    // were sent unchanged.
    EXPECT_TRUE(platform::UrlDownloadToFile(server.url("/my dir/m.ini"), dir.appDir() + "m.ini"));
    EXPECT_EQ(server.lastRequest("/my dir/m.ini").line, "GET /my%20dir/m.ini HTTP/1.1");
}
