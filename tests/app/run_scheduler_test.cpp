// The download scheduler against a real loopback server: ticks driven by hand, the workers'
// synchronous calls drained between them.
#include <map>
#include <string>
#include <vector>
#include "platform/Text.h"
#include "tests/app/run_fixture.h"

using namespace runtest;
using platform::Application::ProcessMessagesUntil;

namespace {

class SchedulerTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        StartServer();
    }
    // The finish shows its box only when every entry is in; a No keeps the run short (no done page).
    int Boxes() const { return static_cast<int>(dialogs.size()); }
};

} // namespace

TEST_F(SchedulerTest, FiveAtOnceTheSixthAfterASuccessFinishAtSeven) {
    std::map<std::string, std::string> files;
    for (int i = 1; i <= 7; ++i)
        files["f" + std::to_string(i) + ".dll"] = "body " + std::to_string(i) + std::string(100, char('a' + i));
    Publish(files);
    // The first five hold their bodies back: f1 for a while, f2..f5 for longer; f6 and f7 come at once.
    server->setStalled("/upd/f1.dll", files["f1.dll"], 1500, 4);
    for (int i = 2; i <= 5; ++i)
        server->setStalled("/upd/f" + std::to_string(i) + ".dll", files["f" + std::to_string(i) + ".dll"], 4000, 4);
    Open();
    *UpdateList = {"f1.dll", "f2.dll", "f3.dll", "f4.dll", "f5.dll", "f6.dll", "f7.dll"};
    form->RzProgressBar1.SetTotalParts(7);
    answers = {platform::IDNO_ANSWER};

    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Tick([&] { return ActiveDownloads == i; }));
        EXPECT_EQ(form->FDownIndex, i);
    }
    // Five are counted active: no tick starts a sixth. Counters move only while messages are processed,
    // so this tick sees exactly five.
    ASSERT_EQ(DoneDownloads, 0);
    form->tmr_threadTimer(nullptr);
    EXPECT_EQ(form->FDownIndex, 5);
    EXPECT_EQ(server->requestCount("/upd/f6.dll"), 0);

    // f1 succeeds: one place is free, and the next tick starts f6 (one start per tick).
    ASSERT_TRUE(ProcessMessagesUntil([] { return DoneDownloads == 1; }, 10000));
    EXPECT_EQ(ActiveDownloads, 4);
    ASSERT_TRUE(Tick([] { return ActiveDownloads == 5 || DoneDownloads >= 2; }));
    EXPECT_EQ(form->FDownIndex, 6);
    EXPECT_EQ(form->RzProgressBar1.PartsComplete(), 1);

    // Tick on until the finish has run; it runs at the tick where the seventh is counted.
    int ticks = 0;
    while (!platform::Application::Terminated() && ticks < 1000) {
        const int doneBefore = DoneDownloads;
        ASSERT_EQ(Boxes(), 0) << "finished before every entry was in";
        form->tmr_threadTimer(nullptr);
        ++ticks;
        if (Boxes() > 0) {
            EXPECT_EQ(doneBefore, 7);
            break;
        }
        ProcessMessagesUntil([] { return false; }, 20);
    }
    EXPECT_EQ(form->FDownIndex, 7);
    ASSERT_EQ(Boxes(), 1);
    EXPECT_EQ(dialogs[0].Text, C("升级文件下载完成，将暂时关闭Tavlo发票开票系统,确定更新吗？"));
    EXPECT_EQ(dialogs[0].Caption, C("下载完成"));
    EXPECT_EQ(dialogs[0].Flags, 0x24u);
    EXPECT_EQ(dialogs[0].Owner, form.get());
    EXPECT_FALSE(form->tmr_thread.Enabled());
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(server->requestCount("/upd/f" + std::to_string(i) + ".dll"), 1) << i;
    EXPECT_EQ(LogMessages(), Cp936({"共下载7个文件！", "取消系统更新！", "升级失败！"}));
}

TEST_F(SchedulerTest, AFailedWorkerStopsTheRunAtTheNextTick) {
    std::map<std::string, std::string> files = {{"a.dll", "aaaa"}, {"b.dll", "bbbb"}, {"c.dll", "cccc"},
                                                {"d.dll", "dddd"}, {"e.dll", "eeee"}};
    Publish(files);
    for (const char* k : {"a.dll", "b.dll", "c.dll"})
        server->setStalled(std::string("/upd/") + k, files[k], 60000, 1);
    server->setStatus("/upd/d.dll", 404);
    dir.write("d.dll", "user's d");
    Open();
    *UpdateList = {"a.dll", "b.dll", "c.dll", "d.dll", "e.dll"};
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(Tick([&] { return ActiveDownloads == i; }));
    ASSERT_TRUE(Tick([] { return StopUpdate.load(); }));
    EXPECT_FALSE(UpdateOk);
    form->RzProgressBar1.SetPartsComplete(3); // the stopping tick leaves the bar alone
    form->tmr_threadTimer(nullptr);
    EXPECT_EQ(form->FDownIndex, 4) << "nothing more started";
    EXPECT_EQ(form->RzProgressBar1.PartsComplete(), 3);
    EXPECT_EQ(Boxes(), 0);
    EXPECT_EQ(server->requestCount("/upd/e.dll"), 0);
    EXPECT_EQ(LogMessages(), Cp936({"共下载0个文件！", "升级失败！"}));
    EXPECT_EQ(dir.read("d.dll"), "user's d");
    EXPECT_FALSE(dir.exists("d.dll.tmp"));
    EXPECT_TRUE(platform::Application::Terminated());
}

TEST_F(SchedulerTest, StartFailuresStopTheRun) {
    struct Case {
        const char* name;
        const char* extraSetInfo;
        std::string key;
        std::vector<std::string> startLog; // after the failing tick (UTF-8)
    };
    const Case cases[] = {
        {"a file stands where the folder must be", "", "blocked\\a.dll", {"创建文件夹失败！"}},
        {"the worker cannot be made (proxy port not a number)", "[Proxy]\r\nUseProxy=1\r\nProxyIP=127.0.0.1\r\nProxyPort=abc\r\n",
         "a.dll", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Publish({{"a.dll", "aaaa"}, {"blocked\\a.dll", "bbbb"}});
        dir.write("blocked", "a file named like the folder");
        Open(c.extraSetInfo);
        *UpdateList = {c.key, "z.dll"};
        form->tmr_threadTimer(nullptr);
        EXPECT_EQ(form->FDownIndex, 1);
        EXPECT_TRUE(StopUpdate);
        EXPECT_FALSE(UpdateOk);
        EXPECT_EQ(LogMessages(), Cp936(c.startLog));
        form->tmr_threadTimer(nullptr);
        EXPECT_EQ(form->FDownIndex, 1);
        EXPECT_TRUE(platform::Application::Terminated());
        EXPECT_EQ(server->totalRequests(), 0);
        std::vector<std::string> log = c.startLog;
        log.push_back("共下载0个文件！");
        log.push_back("升级失败！");
        EXPECT_EQ(LogMessages(), Cp936(log));
        EXPECT_EQ(dir.read("blocked"), "a file named like the folder");
        TearDown();
    }
}

TEST_F(SchedulerTest, ANewSubFolderIsMadeAndAnOldTemporaryFileGoes) {
    Publish({{"sub\\deep\\a b.dll", "new a"}});
    Open();
    *UpdateList = {"sub\\deep\\a b.dll"};
    ASSERT_TRUE(Tick([] { return DoneDownloads == 1 || StopUpdate; }));
    EXPECT_TRUE(UpdateOk);
    EXPECT_EQ(server->lastRequest("/upd/sub/deep/a b.dll").line, "GET /upd/sub/deep/a%20b.dll HTTP/1.1");
    EXPECT_EQ(dir.read("sub/deep/a b.dll.tmp"), "new a");

    // An old temporary file is removed before the download (a run of its own: the first has ended).
    TearDown();
    SetUp();
    Publish({{"c.dll", "new c"}});
    dir.write("c.dll.tmp", "stale");
    Open();
    *UpdateList = {"c.dll"};
    ASSERT_TRUE(Tick([] { return DoneDownloads == 1 || StopUpdate; }));
    EXPECT_TRUE(UpdateOk) << platform::Cp936ToUtf8(dir.read("Update_Log.txt"));
    EXPECT_EQ(dir.read("c.dll.tmp"), "new c");
}

TEST_F(SchedulerTest, AnEmptyListFinishesAtTheFirstTick) {
    Open("QuiteUpdate=1\r\n");
    answers = {platform::IDNO_ANSWER};
    form->tmr_threadTimer(nullptr);
    EXPECT_EQ(Boxes(), 1);
    EXPECT_EQ(LogMessages(), Cp936({"共下载0个文件！", "取消系统更新！", "升级失败！"}));
}
