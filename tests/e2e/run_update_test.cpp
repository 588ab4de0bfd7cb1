// Whole update runs of the real QZ_Update.exe: a quiet automatic run, a failed download, a refused
// swap, a self-update, a run killed during its downloads, a swap that meets an immutable file, and a
// swap that ends the folder's running program; other installations beside them keep running.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include "tests/e2e/E2eSupport.h"

using namespace e2e;

namespace {

const std::vector<std::pair<std::string, std::string>> kRelease = {
    {"a.dll", "new a"}, {"b.dll", "new b"}, {"same.dll", "same"}, {"newdir\\c.dll", "new c"}};

class UpdateRunE2E : public UpdaterE2E {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(UpdaterE2E::SetUp());
        fs::create_directories(site.path() + "/upd");
        server = std::make_unique<testsupport::HttpTestServer>(site.path());
        ASSERT_NO_FATAL_FAILURE(MakeRecordingProgram());
    }
    // A quiet automatic run with an expired Client stamp against the test server.
    void WriteSettings(const std::string& extraTemp = "") {
        UpdaterE2E::WriteSettings(server->port(), "QuiteUpdate=1\r\nExeFileName=zv.exe\r\n",
                                  "[SetInfo]\r\nIsSelfOpen=1\r\n" + extraTemp);
    }
    // The confirmation box, by name: after a self-update it belongs to no child of ours.
    std::string Confirmation() {
        return screen->WaitForSteadyWindow([&] { return screen->WindowNamed("下载完成"); }, 60s);
    }
    void LayOldFiles() {
        app.write("a.dll", "old a");
        app.write("b.dll", "old b");
        app.write("same.dll", "same");
        app.write("notes.txt", "not on the server");
    }
    void ExpectOldFilesOnly() {
        EXPECT_EQ(app.read("a.dll"), "old a");
        EXPECT_EQ(app.read("b.dll"), "old b");
        EXPECT_EQ(app.read("same.dll"), "same");
        EXPECT_EQ(app.read("notes.txt"), "not on the server");
        EXPECT_FALSE(app.exists("newdir/c.dll"));
        EXPECT_EQ(FilesStartingWith("Old_"), std::vector<std::string>{});
    }
    // A run that ends within the time, leaving the old files and no part file, and starts the program once.
    void ExpectEndedWithOldFiles(std::chrono::milliseconds limit, const std::string& why = "") {
        const auto status = updater->Wait(limit);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, 0);
        ExpectOldFilesOnly();
        EXPECT_EQ(FilesEndingIn(".tmp"), std::vector<std::string>{});
        EXPECT_EQ(WaitForStarts(1), 1) << why;
    }
};

} // namespace

TEST_F(UpdateRunE2E, QuietRunUpdatesThreeFilesAndStartsTheManagedProgram) {
    LayOldFiles();
    Publish(kRelease);
    WriteSettings();
    Start();
    const std::string box = Confirmation();
    ASSERT_FALSE(box.empty()) << "no confirmation box\n" << Join(LogMessages());
    EXPECT_EQ(Starts(), 0) << "the managed program waits for the swap";
    ASSERT_TRUE(screen->Answer(box, "Return"));
    // The done page shows for two seconds, then the window closes and the program ends.
    bool shown = false;
    const auto status = WaitNotingWindows(*updater, 30s, shown);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(shown) << "the done page was not shown";

    EXPECT_EQ(app.read("a.dll"), "new a");
    EXPECT_EQ(app.read("b.dll"), "new b");
    EXPECT_EQ(app.read("newdir/c.dll"), "new c");
    EXPECT_EQ(app.read("Old_a.dll"), "old a");
    EXPECT_EQ(app.read("Old_b.dll"), "old b");
    EXPECT_EQ(app.read("same.dll"), "same");
    EXPECT_EQ(app.read("notes.txt"), "not on the server");
    EXPECT_EQ(FilesEndingIn(".tmp"), std::vector<std::string>{});
    EXPECT_EQ(WaitForStarts(1), 1);
    const auto log = LogMessages();
    EXPECT_TRUE(InOrder(log, {"有3个文件可以更新！", "共下载3个文件！", "更新了3个文件！", "升级成功！"})) << Join(log);
    EXPECT_NE(app.read("update_temp.ini").find("Client="), std::string::npos);
}

TEST_F(UpdateRunE2E, AFailedDownloadLeavesEveryFileAsItWas) {
    LayOldFiles();
    Publish(kRelease);
    server->setStatus("/upd/b.dll", 404);
    WriteSettings();
    Start();
    ASSERT_NO_FATAL_FAILURE(ExpectEndedWithOldFiles(60s, "a stopped run starts the managed program"));
    const auto log = LogMessages();
    EXPECT_TRUE(InOrder(log, {"有3个文件可以更新！", "升级失败！"})) << Join(log);
    for (const auto& line : log)
        EXPECT_NE(line, "升级成功！");
    EXPECT_EQ(app.read("update_temp.ini").find("Client="), std::string::npos) << "a failed run writes no stamp";
}

TEST_F(UpdateRunE2E, ARefusedSwapChangesNothing) {
    LayOldFiles();
    Publish(kRelease);
    WriteSettings();
    Start();
    const std::string box = Confirmation();
    ASSERT_FALSE(box.empty()) << "no confirmation box";
    ASSERT_TRUE(screen->Answer(box, "Escape"));
    ASSERT_NO_FATAL_FAILURE(ExpectEndedWithOldFiles(30s));
    EXPECT_TRUE(InOrder(LogMessages(), {"共下载3个文件！", "取消系统更新！", "升级失败！"})) << Join(LogMessages());
}

// The server carries a new updater (this build with bytes appended, so it differs and still runs):
// the script replaces the running executable and starts the new one, which goes on with the files.
TEST_F(UpdateRunE2E, SelfUpdateReplacesTheRunningUpdaterAndStartsTheNewOne) {
    LayOldFiles();
    std::string newUpdater;
    {
        std::ifstream in(QZ_UPDATE_EXE, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        newUpdater = ss.str() + "\n-- the next release --\n";
    }
    const std::string oldDigest = Md5Of(app.file("QZ_Update.exe"));
    Publish({{"QZ_Update.exe", newUpdater}, {"a.dll", "new a"}});
    const std::string newDigest = Md5Of(site.file("upd/QZ_Update.exe"));
    ASSERT_NE(oldDigest, newDigest);
    WriteSettings();
    // The same build installed in another folder, running all along.
    testsupport::TempDir elsewhere;
    const auto other = StartOtherInstallation(elsewhere);
    Start();

    // The first run downloads the updater alone, asks nothing and hands over to the script.
    const auto first = updater->Wait(60s);
    ASSERT_TRUE(first.has_value()) << "the old updater did not end";
    const auto end = Clock::now() + 30s;
    while (Md5Of(app.file("QZ_Update.exe")) != newDigest && Clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Md5Of(app.file("QZ_Update.exe")), newDigest);
    EXPECT_EQ(Md5Of(app.file("UpdateTmp/QZ_Update.exe")), oldDigest);
    EXPECT_FALSE(app.exists("QZ_Update.exe.tmp"));
    EXPECT_EQ(app.read("a.dll"), "old a") << "the other files wait for a later run";
    EXPECT_TRUE(InOrder(LogMessages(), {"检测到自动升级系统有更新！", "共下载1个文件！", "升级成功！"})) << Join(LogMessages());
    EXPECT_NE(app.read("update_temp.ini").find("Self="), std::string::npos);

    // The new updater runs from the replaced file: its own check finds a.dll and asks for the swap.
    const std::string box = Confirmation();
    ASSERT_FALSE(box.empty()) << "the new updater did not start\n" << Join(LogMessages());
    const auto pids = ProcessesOf(app.file("QZ_Update.exe"));
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(screen->Answer(box, "Return"));
    const auto done = Clock::now() + 30s;
    while (!ProcessesOf(app.file("QZ_Update.exe")).empty() && Clock::now() < done)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(ProcessesOf(app.file("QZ_Update.exe")).empty()) << "the new updater did not end";
    EXPECT_EQ(app.read("a.dll"), "new a");
    EXPECT_EQ(WaitForStarts(1), 1) << "only the second run starts the managed program";
    EXPECT_TRUE(InOrder(LogMessages(), {"检测到自动升级系统有更新！", "升级成功！", "有1个文件可以更新！", "更新了1个文件！",
                                        "升级成功！"}))
        << Join(LogMessages());
    EXPECT_FALSE(app.exists("QZ_Update.bat")) << "the script removes itself";
    EXPECT_FALSE(other->Wait(0ms).has_value()) << "another installation's updater was ended";
}

TEST_F(UpdateRunE2E, ARunKilledDuringItsDownloadsLeavesEveryFileAsItWas) {
    LayOldFiles();
    Publish(kRelease);
    server->setStalled("/upd/b.dll", "new b", 60000, 2);
    WriteSettings();
    Start();
    const auto end = Clock::now() + 60s;
    while (server->requestCount("/upd/b.dll") == 0 && Clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(server->requestCount("/upd/b.dll"), 1);
    std::this_thread::sleep_for(300ms); // the other downloads land meanwhile
    updater->Kill();
    ExpectOldFilesOnly();
    EXPECT_EQ(Starts(), 0);
}

TEST_F(UpdateRunE2E, AnImmutableFileAtTheSwapMakesAFailedRunThatRestoresEverything) {
    LayOldFiles();
    Publish(kRelease);
    WriteSettings();
    const std::string locked = app.file("b.dll");
    Capture({"/usr/bin/chattr", "+i", locked}, env);
    const std::string flags = Capture({"/usr/bin/lsattr", locked}, env);
    if (flags.substr(0, flags.find(' ')).find('i') == std::string::npos)
        GTEST_SKIP() << "chattr is not available here";
    struct Unlock {
        std::string path;
        std::vector<std::string> env;
        ~Unlock() { Capture({"/usr/bin/chattr", "-i", path}, env); }
    } unlock{locked, env};
    Start();
    const std::string box = Confirmation();
    ASSERT_FALSE(box.empty()) << "no confirmation box";
    ASSERT_TRUE(screen->Answer(box, "Return"));
    ASSERT_NO_FATAL_FAILURE(ExpectEndedWithOldFiles(30s));
    EXPECT_TRUE(InOrder(LogMessages(), {"共下载3个文件！", "移动文件失败！", "更新了1个文件！", "共还原1个文件！", "升级失败！"}))
        << Join(LogMessages());
}

// The managed program runs through its interpreter ("#!"): the swap ends it all the same, and only
// it: the same program installed in another folder keeps running.
TEST_F(UpdateRunE2E, TheSwapEndsTheFoldersRunningProgramAndNoOtherInstallation) {
    LayOldFiles();
    Publish(kRelease);
    // A name of this test's own, so that nothing else on the machine that ends programs by name meets it.
    const std::string program = "zv-" + fs::path(app.path()).filename().string() + ".exe";
    UpdaterE2E::WriteSettings(server->port(), "QuiteUpdate=1\r\nExeFileName=" + program + "\r\n",
                              "[SetInfo]\r\nIsSelfOpen=1\r\n");
    // Started with "wait" it waits on a pipe that nobody writes; started by the updater it records the start.
    const std::string fifo = runtime + "/never written";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    app.write(program, "#!/bin/sh\nif [ \"$1\" = wait ]; then read line < '" + fifo + "'; exit 0; fi\n" +
                           "echo started >> '" + app.file("starts.txt") + "'\n");
    ASSERT_EQ(::chmod(app.file(program).c_str(), 0755), 0);
    Child running({app.file(program), "wait"}, env);
    testsupport::TempDir elsewhere;
    fs::copy_file("/bin/sleep", elsewhere.file(program));
    ASSERT_EQ(::chmod(elsewhere.file(program).c_str(), 0755), 0);
    Child otherProgram({elsewhere.file(program), "300"}, env);

    Start();
    const std::string box = Confirmation();
    ASSERT_FALSE(box.empty()) << "no confirmation box";
    EXPECT_FALSE(running.Wait(0ms).has_value()) << "ended before the swap was confirmed";
    ASSERT_TRUE(screen->Answer(box, "Return"));
    const auto status = updater->Wait(30s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0);

    EXPECT_EQ(running.Wait(5s), std::optional<int>(128 + SIGKILL)) << "the folder's program was not ended";
    EXPECT_EQ(app.read("a.dll"), "new a");
    EXPECT_TRUE(InOrder(LogMessages(), {"更新了3个文件！", "升级成功！"})) << Join(LogMessages());
    EXPECT_EQ(WaitForStarts(1), 1) << "started again after the run";
    EXPECT_FALSE(otherProgram.Wait(0ms).has_value()) << "another installation's program was ended";
}
