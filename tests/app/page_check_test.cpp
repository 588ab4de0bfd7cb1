// The check button in manual mode against a real loopback server: ignored while its check runs, the
// dots meanwhile, a fresh check after a failed one, and settings saved on the page used by the next.
#include <string>
#include <vector>
#include "tests/app/page_fixture.h"
#include "tests/support/HttpTestServer.h"

using namespace platform;
using pagetest::PageWindowTest;

namespace {

class PageCheckTest : public PageWindowTest {
  protected:
    std::string SystemIni(int port) {
        return "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=" + std::to_string(port) +
               "\r\nServerPath=rel\r\nExeFileName=zv.exe\r\n";
    }
};

const char* const kManifestPath = "/rel/SerValueMD5.ini";

} // namespace

// While the worker waits for a slow server: the button changes nothing (not even the dots' timer),
// the settings link is off, and the dots run on from the button's "...".
TEST_F(PageCheckTest, ButtonIsIgnoredWhileTheCheckRunsAndTheDotsRun) {
    testsupport::HttpTestServer server;
    server.setStalled(kManifestPath, "[UpdateDec]\r\nFileVer=9.9\r\n[FileMD5Value]\r\n", 2600);
    TFMain& f = Open(SystemIni(server.port()));
    f.SetVisible(true);

    Timer probe(&f, "probe");
    probe.SetInterval(300);
    bool probed = false, canCheck = true, linkEnabled = true, fontAfter = true;
    std::string labelBefore, labelAfter;
    probe.OnTimer = [&](Object*) {
        probe.SetEnabled(false);
        probed = true;
        canCheck = f.FCanCheck;
        linkEnabled = f.LabelSet.Enabled();
        f.tmr_font.SetEnabled(false);
        labelBefore = f.Label12.Caption();
        f.Btn_Update.Click();
        fontAfter = f.tmr_font.Enabled();
        labelAfter = f.Label12.Caption();
        f.tmr_font.SetEnabled(true);
    };
    Timer watch(&f, "watch");
    watch.SetInterval(50);
    std::vector<std::string> seen;
    watch.OnTimer = [&](Object*) {
        const std::string now = f.Label12.Caption();
        if (seen.empty() || seen.back() != now) seen.push_back(now);
    };
    probe.SetEnabled(true);
    watch.SetEnabled(true);

    f.Btn_Update.Click(); // returns once the check has been handled: nothing to update, the window closes
    watch.SetEnabled(false);

    ASSERT_TRUE(probed);
    EXPECT_FALSE(canCheck);
    EXPECT_FALSE(linkEnabled);
    EXPECT_FALSE(fontAfter) << "the ignored press must not touch the timer";
    EXPECT_EQ(labelAfter, labelBefore);
    EXPECT_EQ(server.requestCount(kManifestPath), 1);
    const std::string check = C("正在检查更新");
    const std::vector<std::string> dots = {check + "...", check + ".", check + ".."};
    ASSERT_GE(seen.size(), dots.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3), dots);
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{C("系统没有发现更新！")});
    EXPECT_TRUE(Application::Terminated());
}

// A failed check leaves the window for another try; the next press starts from a clean run state.
TEST_F(PageCheckTest, FreshCheckAfterAFailedOneStartsFromAResetRun) {
    testsupport::HttpTestServer server;
    server.setStatus(kManifestPath, 404);
    TFMain& f = Open(SystemIni(server.port()));
    f.SetVisible(true);
    f.Btn_Update.Click();
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{C("下载校验文件失败，更新失败！")});
    EXPECT_EQ(f.Label12.Caption(), C("检查更新失败"));
    EXPECT_FALSE(f.tmr_font.Enabled());
    EXPECT_TRUE(f.FCanCheck);
    EXPECT_TRUE(f.LabelSet.Enabled());
    EXPECT_FALSE(Application::Terminated());

    // Leftovers that a fresh check must not see.
    UpdateList->assign({"stale.txt"});
    UpdateOk = false;
    SelfUpdate = true;
    f.FDownIndex = 7;
    struct Seen {
        std::size_t listSize = 99;
        bool ok = false, self = true;
        int downIndex = -1;
        std::string label;
    } seen;
    onDialog = [&](const DialogRequest&) {
        seen = {UpdateList ? UpdateList->size() : 99, UpdateOk.load(), SelfUpdate, f.FDownIndex,
                f.Label12.Caption()};
    };
    dialogs.clear();
    f.Btn_Update.Click();
    EXPECT_EQ(server.requestCount(kManifestPath), 2);
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{C("下载校验文件失败，更新失败！")});
    EXPECT_EQ(seen.listSize, 0u);
    EXPECT_TRUE(seen.ok);
    EXPECT_FALSE(seen.self);
    EXPECT_EQ(seen.downIndex, 0);
    EXPECT_EQ(seen.label.rfind(C("正在检查更新"), 0), 0u) << "the button's status line until the box";
    EXPECT_FALSE(Application::Terminated());
}

// The settings page's save reaches the next check: the first check goes to a refusing port, the
// page points it at the server, and the next press asks that server for its manifest.
TEST_F(PageCheckTest, SettingsSavedOnThePageAreUsedByTheNextCheck) {
    testsupport::HttpTestServer server;
    server.setBody("/new/path/SerValueMD5.ini", "[UpdateDec]\r\nFileVer=2.0\r\n[FileMD5Value]\r\n");
    testsupport::RefusingPort refusing;
    TFMain& f = Open(SystemIni(refusing.port()));
    f.SetVisible(true);
    f.Btn_Update.Click();
    ASSERT_EQ(DialogTexts(), std::vector<std::string>{C("下载校验文件失败，更新失败！")});

    f.LabelSet.Click();
    f.EdtPort.SetText(std::to_string(server.port()));
    f.EdtPath.SetText("\\new\\path\\");
    f.Btn_Save.Click();
    ASSERT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Update);
    dialogs.clear();
    f.Btn_Update.Click();
    EXPECT_EQ(server.requestCount("/new/path/SerValueMD5.ini"), 1);
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{C("系统没有发现更新！")});
}
