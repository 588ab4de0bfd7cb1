// The download worker and its counters against a real loopback server and a real proxy. The test's
// thread is the user-interface thread: it runs the workers' counting calls from the queue.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <set>

#include "engine/CheckUpThread.h"
#include "engine/DownThread.h"
#include "engine/Settings.h"
#include "engine/Shared.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "tests/engine/workers/WorkerTestUtil.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TinyProxy.h"
#include "tests/support/WireForm.h"

using namespace std::chrono_literals;
using testsupport::HttpTestServer;
using testsupport::TempDir;
using workertest::Md5Hex;

namespace {

using Counts = std::vector<std::pair<int32_t, int32_t>>; // ActiveDownloads, DoneDownloads

// Snapshots of both counters, taken after each pass of the queue that ran something. A successful
// worker makes three counting calls: one up in ActiveDownloads, one down, then one up in
// DoneDownloads.
const Counts kSucceeded = {{1, 0}, {0, 0}, {0, 1}};
// A failed run stops after the first move: the worker is never counted down, so ActiveDownloads
// stays at 1.
const Counts kFailed = {{1, 0}};


// The counters, flags and proxy settings are globals that outlive a test, so the fixture sets them
// again before each one. Tests that count calls or compare moves rely on starting from zero.
class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        workertest::ResetDownloadRun();
        UseProxy = false;
        ProxyIP.clear();
        ProxyPort.clear();
        ProxyUser.clear();
        ProxyPwd.clear();
        AppDir = td.appDir();
        // The baseline for TearDown. The server member is constructed before SetUp runs, so any
        // thread it has already started is part of this number and is not waited for.
        threads = workertest::ThreadCount();
    }
    // Runs before the members are destroyed, so no worker still uses the folder or the server when
    // they go away.
    void TearDown() override { workertest::WaitForThreadsToEnd(threads); }

    // Runs the workers' counting calls until `done` downloads are counted or a failure stopped the run;
    // gives the counters after each call.
    Counts Drain(int32_t done, std::chrono::seconds limit) {
        // On a time-out the moves seen so far are returned without an error of their own; the
        // caller's comparison then fails on the shorter list.
        Counts seen;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const int ran = platform::CheckSynchronize(20);
            callsRun += ran;
            // One entry per pass, not per call: two calls run in the same pass would give a single
            // entry. Passes that ran nothing add none, so the list does not depend on how long the
            // transfer took.
            if (ran > 0) seen.emplace_back(ActiveDownloads, DoneDownloads);
            // Checked after the pass, so at least one pass is made even when `done` is already
            // reached.
            if (DoneDownloads >= done || StopUpdate) break;
        }
        return seen;
    }

    // One download of `key` from `url` into its temporary file; gives the counters' moves.
    Counts Download(const std::string& url, const std::string& key, const std::string& md5,
                    std::chrono::seconds limit = 30s) {
        DownThread::Create(url, AppDir + key + ".tmp", md5);
        // The worker may already be running here, but its counting call waits in the queue until
        // this thread runs it in Drain.
        EXPECT_EQ(ActiveDownloads, 0) << "counted before its call ran on this thread";
        // Waits for a total of 1, not for one more, so DoneDownloads must be 0 before each call.
        return Drain(1, limit);
    }

    bool Succeeded() const { return UpdateOk && !StopUpdate && DoneDownloads == 1 && ActiveDownloads == 0; }
    // The exact opposite of Succeeded in all four values. A run that timed out with neither
    // outcome satisfies neither function.
    bool FailedAsARun() const {
        return !UpdateOk && StopUpdate && DoneDownloads == 0 && ActiveDownloads == 1;
    }

    // Turns a key with Windows separators into an address: "no\a.dll" becomes "/rel/no/a.dll" on
    // the test server.
    std::string Url(const std::string& key) const {
        std::string tail = key;
        for (auto& c : tail)
            if (c == '\\') c = '/';
        return server.url("/rel/") + tail;
    }

    TempDir td;
    HttpTestServer server;
    // Sums the calls of all Drain passes. Calls run by a direct CheckSynchronize elsewhere are not
    // included.
    int callsRun = 0;
    int threads = 0;
};

struct DownloadCase {
    const char* name;
    std::function<void(HttpTestServer&)> serve; // routes under /rel/a.dll
    std::string key;
    std::string expectedMd5;
    bool succeeds;
    // An empty string is different from nullopt: it expects a file of zero bytes, as in EmptyBody
    // and FifteenthRedirect.
    std::optional<std::string> fileAfter; // the temporary file's content; nullopt: no file
};

// Lets GoogleTest print the case's name in failure messages; without it the struct would be shown
// as raw bytes.
void PrintTo(const DownloadCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadCaseTest : public DownloadTest, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadCaseTest, OutcomeCountersAndTemporaryFile) {
    const DownloadCase& c = GetParam();
    c.serve(server);
    const Counts seen = Download(Url(c.key), c.key, c.expectedMd5);
    if (c.succeeds) {
        EXPECT_TRUE(Succeeded());
        EXPECT_EQ(seen, kSucceeded);
    } else {
        EXPECT_TRUE(FailedAsARun());
        EXPECT_EQ(seen, kFailed);
    }
    // Existence is checked apart from the content, so that a file left behind where none is
    // expected fails the test too.
    EXPECT_EQ(td.exists(c.key + ".tmp"), c.fileAfter.has_value());
    if (c.fileAfter) {
        EXPECT_EQ(td.read(c.key + ".tmp"), *c.fileAfter);
    }
    // The body streams through the part file, which no outcome leaves behind.
    EXPECT_FALSE(td.exists(PartFileOf(c.key + ".tmp")));
}

const std::string kAbc = Md5Hex("abc");

// The failures fall into two groups. When the answer is an error status or is cut short, no
// temporary file exists afterwards. When the body arrived whole but its digest does not match, the
// file stays with what was received, such as "abd". In MissingFolder the server does have the
// body; the failure comes from the folder "no", which does not exist under AppDir.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadCaseTest,
    ::testing::Values(
        DownloadCase{"ThreeBytes", [](HttpTestServer& s) { s.setBody("/rel/a.dll", "abc"); }, "a.dll", kAbc,
                     true, "abc"},
        DownloadCase{"NotFound", [](HttpTestServer& s) { s.setStatus("/rel/a.dll", 404); }, "a.dll", kAbc,
                     false, std::nullopt},
        DownloadCase{"ServerError", [](HttpTestServer& s) { s.setBody("/rel/a.dll", "abc", 500); }, "a.dll",
                     kAbc, false, std::nullopt},
        DownloadCase{"DigestDiffers", [](HttpTestServer& s) { s.setBody("/rel/a.dll", "abd"); }, "a.dll",
                     kAbc, false, "abd"},
        DownloadCase{"UpperCaseExpectedDigest", [](HttpTestServer& s) { s.setBody("/rel/a.dll", "abc"); },
                     "a.dll", platform::AsciiUpper(kAbc), true, "abc"},
        DownloadCase{"EmptyExpectedDigest", [](HttpTestServer& s) { s.setBody("/rel/a.dll", "abc"); },
                     "a.dll", "", false, "abc"},
        DownloadCase{"EmptyBody", [](HttpTestServer& s) { s.setBody("/rel/a.dll", ""); }, "a.dll", Md5Hex(""),
                     true, ""},
        DownloadCase{"RedirectFollowed",
                     [](HttpTestServer& s) {
                         s.setRedirect("/rel/a.dll", "/elsewhere/a.dll");
                         s.setBody("/elsewhere/a.dll", "abc");
                     },
                     "a.dll", kAbc, true, "abc"},
        // The redirect's own page reaches the part file first; following the redirect starts it over.
        DownloadCase{"RedirectDropsWhatTheFirstAnswerWrote",
                     [](HttpTestServer& s) {
                         testsupport::HttpRoute moved;
                         moved.status = 302;
                         moved.location = "/elsewhere/a.dll";
                         // One mebibyte of filler (1 << 20 bytes). If any of it stayed in front of
                         // "abc", both the digest and the file comparison would fail.
                         moved.body = std::string(1 << 20, 'm');
                         s.setRoute("/rel/a.dll", moved);
                         s.setBody("/elsewhere/a.dll", "abc");
                     },
                     "a.dll", kAbc, true, "abc"},
        DownloadCase{"FourteenRedirectsFollowed",
                     [](HttpTestServer& s) { s.setRedirectChain("/rel/a.dll", 14, "abc"); }, "a.dll", kAbc,
                     true, "abc"},
        // The 15th request is answered by yet another redirect: no body, so an empty file fails the digest.
        DownloadCase{"FifteenthRedirect",
                     [](HttpTestServer& s) { s.setRedirectChain("/rel/a.dll", 15, "abc"); }, "a.dll", kAbc,
                     false, ""},
        DownloadCase{"CutBody", [](HttpTestServer& s) { s.setCut("/rel/a.dll", "abcdefgh", 3); }, "a.dll",
                     Md5Hex("abcdefgh"), false, std::nullopt},
        DownloadCase{"LargeBodyCutLate",
                     [](HttpTestServer& s) { s.setCut("/rel/a.dll", std::string(4 << 20, 'c'), 3 << 20); },
                     "a.dll", Md5Hex(std::string(4 << 20, 'c')), false, std::nullopt},
        DownloadCase{"LargeBody",
                     [](HttpTestServer& s) { s.setBody("/rel/a.dll", std::string(5 << 20, 'L')); }, "a.dll",
                     Md5Hex(std::string(5 << 20, 'L')), true, std::string(5 << 20, 'L')},
        DownloadCase{"MissingFolder", [](HttpTestServer& s) { s.setBody("/rel/no/a.dll", "abc"); },
                     "no\\a.dll", kAbc, false, std::nullopt}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, AddressSendsBlanksAsPercent20AndNamesAsUtf8) {
    const struct {
        std::string key;         // cp936
        std::string servedPath;  // decoded, UTF-8
        std::string requestLine; // as received
    } cases[] = {
        {"a b.txt", "/rel/a b.txt", "GET /rel/a%20b.txt HTTP/1.1"},
        {T("发票 工具.dll"), "/rel/发票 工具.dll", "GET " + testsupport::OnTheWire("/rel/发票%20工具.dll") + " HTTP/1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requestLine);
        // GoogleTest calls SetUp once per test, not per loop round. Without this call
        // DoneDownloads would still be 1 from the first round, and Drain would stop after a single
        // pass.
        SetUp();
        server.setBody(c.servedPath, "abc");
        // The local name is a plain "f", so the blanks and Chinese characters are tested in the
        // address alone.
        EXPECT_EQ(Download(Url(c.key), "f", kAbc), kSucceeded);
        EXPECT_EQ(server.lastRequest(c.servedPath).line, c.requestLine);
    }
}

TEST_F(DownloadTest, RefusedConnectionFails) {
    // Kept alive for the whole test, so the port goes on refusing while the worker tries to
    // connect.
    testsupport::RefusingPort refusing;
    EXPECT_EQ(Download("http://127.0.0.1:" + std::to_string(refusing.port()) + "/a.dll", "a.dll", kAbc),
              kFailed);
    EXPECT_TRUE(FailedAsARun());
    EXPECT_FALSE(td.exists("a.dll.tmp"));
}

TEST_F(DownloadTest, StalledBodyHitsTheReadTimeOut) {
    // Without the time-out the rest of the body would come after two minutes and the download succeed.
    server.setStalled("/rel/a.dll", "abcdef", 120000, 2);
    const auto start = std::chrono::steady_clock::now();
    // The 90 s limit lies above the expected time-out and below the 120 s stall, so a late success
    // cannot be mistaken for the failure.
    EXPECT_EQ(Download(Url("a.dll"), "a.dll", Md5Hex("abcdef"), 90s), kFailed);
    // A lower bound: an immediate failure, for example a refused connection, would also give
    // kFailed but would end long before 29 s.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 29s);
    EXPECT_TRUE(FailedAsARun());
    EXPECT_FALSE(td.exists("a.dll.tmp"));
}

// A download of a.dll whose server sends three bytes and then nothing for far longer than any bound
// here: only a stop can end it in time.
class StalledDownloadTest : public DownloadTest {
  protected:
    const std::string part = PartFileOf("a.dll.tmp");

    // Starts the download; true once its first bytes are in the part file.
    bool StartStalled() {
        server.setStalled("/rel/a.dll", "abcdef", 120000, 3);
        DownThread::Create(Url("a.dll"), AppDir + "a.dll.tmp", Md5Hex("abcdef"));
        return workertest::WaitFor(
            [&] {
                // The queue must be run inside the wait, because the worker's first counting call
                // is carried out by this thread. That call is also why ActiveDownloads is 1 in the
                // tests below.
                platform::CheckSynchronize(5);
                return td.read(part) == "abc";
            },
            20s);
    }
    // Stops the run and waits for the worker to end; true when it ended within the bound.
    bool StopAndWait(std::chrono::seconds limit) {
        const auto stopped = std::chrono::steady_clock::now();
        // The flag is all the worker is told; it has to notice it while no data is arriving.
        StopUpdate = true;
        // The result is dropped on purpose of the final comparison: `limit` covers this wait and
        // the wait for the threads together.
        workertest::WaitFor([&] { return !td.exists(part); }, limit);
        workertest::WaitForThreadsToEnd(threads);
        return std::chrono::steady_clock::now() - stopped < limit;
    }
};

TEST_F(StalledDownloadTest, StopEndsATransferAndLeavesNoFile) {
    ASSERT_TRUE(StartStalled()) << "the first bytes never reached the part file";
    EXPECT_TRUE(StopAndWait(15s));
    EXPECT_FALSE(td.exists(part));
    EXPECT_FALSE(td.exists("a.dll.tmp"));
    EXPECT_FALSE(UpdateOk);
    // StopAndWait does not run the queue, and a stopped worker leaves the same counters as a
    // failed one.
    EXPECT_EQ(ActiveDownloads, 1);
    EXPECT_EQ(DoneDownloads, 0);
}

TEST_F(StalledDownloadTest, CheckBesideADownloadNeverListsThePartFile) {
    td.write("a.dll", "old");
    td.write("b.dll", "kept");
    // The server's digest for a.dll differs from that of the local "old", while b.dll matches. So
    // a.dll alone should need an update.
    server.setBody("/rel/SerValueMD5.ini", "[UpdateDec]\r\nFileVer=2\r\n[FileMD5Value]\r\na.dll=" +
                                               Md5Hex("abcdef") + "\r\nb.dll=" + Md5Hex("kept") + "\r\n");
    BaseUrl = server.url("/rel/");
    IsSelfOpen = true;
    UpdateList = std::make_unique<TStringList>();
    CheckDone = false;

    ASSERT_TRUE(StartStalled());

    new CheckUpThread(AppDir);
    // The acquire load makes what the checking thread wrote before a matching release store
    // visible here, so the results can be read after it.
    EXPECT_TRUE(workertest::WaitFor([] { return CheckDone.load(std::memory_order_acquire); }, 60s));
    // The part file still being there shows that the transfer was open during the whole check.
    // Otherwise the missing key below would prove nothing.
    EXPECT_TRUE(td.exists(part)) << "the check did not run beside the transfer";
    const platform::IniFile local(AppDir + "ValueMD5.ini");
    const std::vector<std::string> keys = local.ReadSectionKeys("FileMD5Value");
    // Compared as sets, so the order of the keys does not matter. The part file lies in the same
    // folder and would show up as a third key.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), (std::set<std::string>{"a.dll", "b.dll"}));
    EXPECT_EQ(CheckState.load(), csUpdatesFound);
    EXPECT_EQ(*UpdateList, TStringList{"a.dll"});

    // The download is stopped before the list is released, so the worker has ended by then.
    EXPECT_TRUE(StopAndWait(20s));
    UpdateList.reset();
}

TEST_F(DownloadTest, FiveWorkersAtOnceAreEachCountedOnce) {
    std::vector<std::string> bodies;
    for (int i = 0; i < 5; ++i) {
        // Sizes 1000, 4000, 9000, 16000 and 25000, filled with 'a' to 'e'. Each body differs in
        // length and content, so a mix-up between workers shows in the digest and in the file.
        bodies.push_back(
            std::string(static_cast<std::size_t>(1000 * (i + 1) * (i + 1)), static_cast<char>('a' + i)));
        server.setBody("/rel/f" + std::to_string(i), bodies.back());
    }
    for (int i = 0; i < 5; ++i) {
        const std::string key = "f" + std::to_string(i);
        DownThread::Create(Url(key), AppDir + key + ".tmp", Md5Hex(bodies[static_cast<std::size_t>(i)]));
    }
    const Counts seen = Drain(5, 30s);
    EXPECT_EQ(DoneDownloads, 5);
    EXPECT_EQ(ActiveDownloads, 0);
    EXPECT_TRUE(UpdateOk);
    EXPECT_EQ(callsRun, 15); // three counting calls per worker
    // The workers' calls interleave in no fixed order, so the snapshots are checked against bounds
    // instead of an exact list.
    for (const auto& [active, done] : seen) {
        EXPECT_GE(active, 0);
        EXPECT_LE(active, 5);
        EXPECT_LE(done, 5);
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(td.read("f" + std::to_string(i) + ".tmp"), bodies[static_cast<std::size_t>(i)]);
}

// ---- through a real proxy

struct ProxyCase {
    const char* name;
    std::string proxyUser, proxyPassword; // what the proxy demands; empty: nothing
    bool useProxy;
    bool emptyProxyIp;
    const char* portFormat; // printf format for the proxy's port, or a fixed text
    std::string user, password;
    bool succeeds;
    // Checked for successful cases; in a failing one the server must not have been reached at all.
    bool viaProxy;
};

void PrintTo(const ProxyCase& c, std::ostream* os) {
    *os << c.name;
}

class ProxyTest : public DownloadTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyTest, DownloadThroughTheConfiguredProxy) {
    const ProxyCase& c = GetParam();
    if (!testsupport::TinyProxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
    testsupport::TinyProxy proxy(c.proxyUser, c.proxyPassword);
    char port[64];
    // A port of 8888 gives "8888" with "%u" and "0x22B8" with "0x%X". The fixed text "abc" has no
    // conversion, so the extra argument is ignored.
    std::snprintf(port, sizeof port, c.portFormat, static_cast<unsigned>(proxy.port()));
    UseProxy = c.useProxy;
    ProxyIP = c.emptyProxyIp ? "" : proxy.host();
    ProxyPort = port;
    ProxyUser = c.user;
    ProxyPwd = c.password;
    server.setBody("/rel/a.dll", "abc");

    EXPECT_EQ(Download(Url("a.dll"), "a.dll", kAbc), c.succeeds ? kSucceeded : kFailed) << proxy.log();
    EXPECT_EQ(c.succeeds ? Succeeded() : FailedAsARun(), true);
    const auto request = server.lastRequest("/rel/a.dll");
    if (c.succeeds) {
        // A proxy adds a Via header to what it forwards, so its presence tells which way the
        // request came.
        EXPECT_EQ(request.head.find("Via:") != std::string::npos, c.viaProxy) << request.head;
    } else {
        EXPECT_EQ(server.requestCount("/rel/a.dll"), 0) << "the proxy let it through";
    }
}

// EmptyProxyIpConnectsDirectly gives no credentials to a proxy that demands them, so it can
// succeed only by going around it. ProxyOffNeverReadsThePort uses "abc", a port that makes
// creation throw when the proxy is on.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyTest,
    ::testing::Values(
        ProxyCase{"Plain", "", "", true, false, "%u", "", "", true, true},
        ProxyCase{"HexPort", "", "", true, false, "0x%X", "", "", true, true},
        ProxyCase{"DemandedCredentialsPresented", "fp", "s3cret", true, false, "%u", "fp", "s3cret", true,
                  true},
        ProxyCase{"WrongPassword", "fp", "s3cret", true, false, "%u", "fp", "wrong", false, false},
        ProxyCase{"NoCredentials", "fp", "s3cret", true, false, "%u", "", "", false, false},
        // A password without a user name is never set, so never presented.
        ProxyCase{"PasswordWithoutUser", "fp", "s3cret", true, false, "%u", "", "s3cret", false, false},
        ProxyCase{"EmptyProxyIpConnectsDirectly", "fp", "s3cret", true, true, "%u", "", "", true, false},
        ProxyCase{"ProxyOffNeverReadsThePort", "fp", "s3cret", false, false, "abc", "fp", "s3cret", true,
                  false}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// The bad ports are a word, an empty text, a number with a trailing blank and a number too large
// for 32 bits. The exception reaches the caller of Create, and since nothing changes, the rounds
// need no reset between them.
TEST_F(DownloadTest, ProxyPortThatIsNoWholeNumberFailsCreation) {
    for (const char* port : {"abc", "", "80 ", "99999999999"}) {
        SCOPED_TRACE(port);
        UseProxy = true;
        ProxyIP = "127.0.0.1";
        ProxyPort = port;
        server.setBody("/rel/a.dll", "abc");
        EXPECT_THROW(DownThread::Create(Url("a.dll"), AppDir + "a.dll.tmp", kAbc), std::exception);
        // No thread ran: no counting call arrives, nothing is requested or written, no flag moves.
        EXPECT_EQ(platform::CheckSynchronize(200), 0);
        EXPECT_EQ(ActiveDownloads, 0);
        EXPECT_EQ(DoneDownloads, 0);
        EXPECT_TRUE(UpdateOk);
        EXPECT_FALSE(StopUpdate);
        // The server is shared by all four rounds, so this total also covers the earlier ones.
        EXPECT_EQ(server.totalRequests(), 0);
        EXPECT_FALSE(td.exists("a.dll.tmp"));
    }
}

} // namespace
