// The settings page's connection test against loopback ports only: a listening server, a refusing
// port, port texts that are no whole number, and the proxy port's conversion.
#include <cstdio>
#include <string>
#include "tests/app/page_fixture.h"
#include "tests/support/HttpTestServer.h"

using namespace platform;
using pagetest::PageWindowTest;

namespace {

class SettingsConnectionTest : public PageWindowTest {};

// The digits come out in upper case after the prefix, so 8080 with "$" gives "$1F90". A 32-bit
// value needs at most eight digits, which leaves ample room in the buffer for the short prefixes
// used here.
std::string Hex(unsigned v, const char* prefix) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%X", prefix, v);
    return buf;
}

} // namespace

TEST_F(SettingsConnectionTest, BoxFollowsPortTextsAndTheConnection) {
    // Both objects must outlive the loop, since the cases are built from their port numbers and
    // expect one port to accept and the other to refuse throughout.
    testsupport::HttpTestServer server;
    testsupport::RefusingPort refusing;
    const std::string up = std::to_string(server.port());
    const std::string down = std::to_string(refusing.port());
    const char* const ok = "连接测试成功!";
    const char* const failed = "连接失败，请检查配置!";
    struct Case {
        const char* name;
        std::string host;
        std::string port;
        bool proxy;
        std::string proxyPort;
        const char* box; // UTF-8
    };
    // Cases expecting failure with the listening port in place show that the other field decided
    // it: "31a" as proxy port fails although the server would answer. With proxy port "1" the test
    // succeeds because only the text is converted and the connection goes to the server itself.
    // 70000 must not wrap to 16 bits, which would try port 4464.
    const Case cases[] = {
        {"listening port", "127.0.0.1", up, false, "", ok},
        {"refusing port", "127.0.0.1", down, false, "", failed},
        {"leading blank converts", "127.0.0.1", "  " + up, false, "", ok},
        {"trailing blank is no number", "127.0.0.1", up + " ", false, "", failed},
        {"hexadecimal with $", "127.0.0.1", Hex(server.port(), "$"), false, "", ok},
        {"hexadecimal with 0x", "127.0.0.1", Hex(server.port(), "0x"), false, "", ok},
        {"explicit sign", "127.0.0.1", "+" + up, false, "", ok},
        {"empty port", "127.0.0.1", "", false, "", failed},
        {"leading zeros", "127.0.0.1", "000000" + up, false, "", ok},
        {"eleven digits, beyond 32 bits", "127.0.0.1", "12345678901", false, "", failed},
        {"beyond the port range", "127.0.0.1", "70000", false, "", failed},
        {"port 0", "127.0.0.1", "0", false, "", failed},
        {"empty address", "", up, false, "", failed},
        {"proxy port no number: no attempt", "127.0.0.1", up, true, "31a", failed},
        {"proxy port empty: no attempt", "127.0.0.1", up, true, "", failed},
        {"proxy port trailing blank: no attempt", "127.0.0.1", up, true, "8080 ", failed},
        {"proxy port number: the server directly", "127.0.0.1", up, true, "1", ok},
        {"proxy not ticked: its port is not read", "127.0.0.1", up, false, "junk", ok},
    };
    TFMain& f = Open("[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=8080\r\nServerPath=x\r\n");
    f.LabelSet.Click();
    // Taken after the window has opened, so that anything its set-up writes is not counted as a
    // change made by the button.
    const std::string iniBefore = dir.read("system.ini");
    const std::string logBefore = dir.read("Update_Log.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes add up across clicks; clearing them makes the count and the first entry below
        // belong to this case.
        dialogs.clear();
        f.EdtIP.SetText(c.host);
        f.EdtPort.SetText(c.port);
        f.RB_Proxy.SetChecked(c.proxy);
        f.Edt_ProxyIP.SetText("127.0.0.1");
        f.Edt_ProxyPort.SetText(c.proxyPort);
        f.SpeedButton1.Click();
        ASSERT_EQ(dialogs.size(), 1u);
        const DialogRequest& d = dialogs[0];
        EXPECT_EQ(d.Text, C(c.box));
        EXPECT_EQ(d.Caption, C("信息提示"));
        EXPECT_EQ(d.Style, DialogStyle::MessageBox);
        EXPECT_EQ(d.Flags, MB_TOPMOST_FLAG);
        EXPECT_EQ(d.Owner, nullptr);
        EXPECT_EQ(d.Icon, DialogIcon::None);
        EXPECT_EQ(d.Buttons, DialogButtons::OK);
    }
    // Checked after the loop, so it covers every case that connected.
    EXPECT_EQ(server.totalRequests(), 0) << "a connection only, no request";
    EXPECT_EQ(dir.read("system.ini"), iniBefore);
    EXPECT_EQ(dir.read("Update_Log.txt"), logBefore);
    EXPECT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Set);
}
