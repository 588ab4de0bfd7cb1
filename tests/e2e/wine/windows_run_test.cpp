// The Windows QZ_Update.exe (x86_64 cross build) run whole under Wine on a virtual display of its own,
// against a loopback update server: driven with the mouse and the keyboard as a user drives it, and its
// pages, boxes and popup photographed into <build>/screenshots/windows_*.png.
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/wine/WindowsRun.h"

using namespace e2e;

// A quiet automatic run over names in GBK, one in a folder that is new: the running managed program is
// ended before the swap, which the user confirms with the Enter key, and started after it.
TEST_F(WindowsRunE2E, QuietRunWithChineseNamesEndsAndStartsTheManagedProgram) {
    app.write("发票.dll", "old 发票");
    app.write("same.dll", "same");
    PublishGbk({{"发票.dll", "new 发票"}, {"same.dll", "same"}, {"新目录\\数据 表.dat", "new data"}});
    Settings(true, false);
    const std::unique_ptr<Child> managed = RunManagedProgram();
    Start();
    const std::string box = Steady(kConfirmCaption);
    ASSERT_FALSE(box.empty()) << "no confirmation box\n" << Join(LogMessages());
    Shot("confirmation", {box});
    EXPECT_EQ(Starts(), 0) << "the managed program waits for the swap";
    EXPECT_FALSE(managed->Wait(0ms).has_value()) << "ended before the user's answer";
    ASSERT_TRUE(screen->Answer(box, "Return"));

    EXPECT_TRUE(managed->Wait(30s).has_value()) << "the managed program was not ended for the swap";
    const auto status = updater->Wait(60s);
    ASSERT_TRUE(status.has_value()) << "still running\n" << Join(LogMessages());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(app.read("发票.dll"), "new 发票");
    EXPECT_EQ(app.read("Old_发票.dll"), "old 发票");
    EXPECT_EQ(app.read("新目录/数据 表.dat"), "new data");
    EXPECT_EQ(app.read("same.dll"), "same");
    EXPECT_EQ(FilesEndingIn(".tmp"), std::vector<std::string>{});
    EXPECT_EQ(WaitForStarts(1, 20s), 1) << "the managed program is started once after the swap";
    const auto log = LogMessages();
    EXPECT_TRUE(InOrder(log, {"有2个文件可以更新！", "共下载2个文件！", "更新了2个文件！", "升级成功！"})) << Join(log);
    EXPECT_FALSE(Ini("update_temp.ini", "TimeInf", "Client").empty());
}

// A file the server cannot give stops the run: every file stays as it was and no stamp is written.
TEST_F(WindowsRunE2E, AFailedDownloadLeavesEveryFileAsItWas) {
    app.write("a.dll", "old a");
    app.write("b.dll", "old b");
    PublishGbk({{"a.dll", "new a"}, {"b.dll", "new b"}, {"新目录\\c.dll", "new c"}});
    server->setStatus("/upd/b.dll", 404);
    Settings(true, false);
    Start();
    const auto status = updater->Wait(60s);
    ASSERT_TRUE(status.has_value()) << "still running\n" << Join(LogMessages());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(app.read("a.dll"), "old a");
    EXPECT_EQ(app.read("b.dll"), "old b");
    EXPECT_FALSE(app.exists("新目录/c.dll"));
    EXPECT_EQ(FilesStartingWith("Old_"), std::vector<std::string>{});
    EXPECT_EQ(FilesEndingIn(".tmp"), std::vector<std::string>{});
    const auto log = LogMessages();
    EXPECT_TRUE(InOrder(log, {"有3个文件可以更新！", "升级失败！"})) << Join(log);
    EXPECT_TRUE(Ini("update_temp.ini", "TimeInf", "Client").empty()) << "a failed run writes no stamp";
}

// Manual mode from the check page to the done page, by the mouse: the settings page on the way, the
// download page while a file is held back, the confirmation, the done page.
TEST_F(WindowsRunE2E, ManualRunFromTheCheckPageToTheDonePage) {
    const std::string slow = "held back for a while\r\n";
    app.write("readme.txt", "release 1.0\r\n");
    PublishGbk({{"readme.txt", "release 2.0\r\n"}, {"资料\\价格.txt", "paper,10.50\r\n"}, {"slow.txt", slow}});
    server->setStalled("/upd/slow.txt", slow, 3000);
    Settings(false, true);
    Start();
    const std::string window = MainWindow();
    ASSERT_FALSE(window.empty());
    Shot("1_check_page", {window});

    screen->Click(window, kSettingsLink.x, kSettingsLink.y);
    std::this_thread::sleep_for(700ms);
    Shot("2_settings_page", {window});
    screen->Click(window, kSettingsClose.x, kSettingsClose.y);
    std::this_thread::sleep_for(500ms);

    screen->Click(window, kCheckButton.x, kCheckButton.y);
    std::this_thread::sleep_for(1500ms); // the check is quick; the slow file keeps the download page up
    Shot("3_download_page", {window});
    EXPECT_FALSE(app.exists("slow.txt")) << "the download page was gone before the photograph";

    const std::string box = Steady(kConfirmCaption);
    ASSERT_FALSE(box.empty()) << "no confirmation\n" << Join(LogMessages());
    ASSERT_TRUE(screen->Answer(box, "Return"));
    ASSERT_TRUE(WaitUntil([&] { return !Ini("update_temp.ini", "TimeInf", "Client").empty(); }, 30s))
        << "no successful swap\n" << Join(LogMessages());
    std::this_thread::sleep_for(400ms); // the done page stays for two seconds
    Shot("4_done_page", {window});

    const auto status = updater->Wait(30s);
    ASSERT_TRUE(status.has_value()) << "the updater did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(app.read("readme.txt"), "release 2.0\r\n");
    EXPECT_EQ(app.read("Old_readme.txt"), "release 1.0\r\n");
    EXPECT_EQ(app.read("资料/价格.txt"), "paper,10.50\r\n");
    EXPECT_EQ(app.read("slow.txt"), slow);
    EXPECT_EQ(WaitForStarts(1, 20s), 1);
    EXPECT_EQ(Ini("update_temp.ini", "SetInfo", "IsSelfOpen"), "1");
}

// An automatic run that is not quiet announces the updates with the popup, which slides in above the
// bottom of the screen; its close button ends the program with nothing downloaded.
TEST_F(WindowsRunE2E, PopupAnnouncesTheUpdatesAndItsCloseButtonEndsTheProgram) {
    app.write("a.dll", "old a");
    PublishGbk({{"a.dll", "new a"}});
    Settings(false, false);
    Start();
    Geometry last;
    const std::string popup = screen->WaitForSteadyWindow(
        [&] { return screen->OtherWindow(updater->pid(), ""); }, 60s,
        [](const Geometry& g) { return g.w == 220 && g.h == 120; }, &last);
    ASSERT_FALSE(popup.empty()) << "no popup; last seen " << last.w << "x" << last.h << "\n" << Join(LogMessages());
    EXPECT_GT(last.y + last.h, 768 - 40) << "the popup rests at the bottom of the screen";
    EXPECT_LE(last.y + last.h, 768);
    EXPECT_EQ(last.x, 1024 - 220 - 5);
    Shot("5_popup", {popup});
    screen->Click(popup, kPopupClose.x, kPopupClose.y);
    const auto status = updater->Wait(30s);
    ASSERT_TRUE(status.has_value()) << "the popup's close button did not end the program";
    EXPECT_EQ(app.read("a.dll"), "old a");
    EXPECT_TRUE(Ini("update_temp.ini", "TimeInf", "Client").empty());
    EXPECT_EQ(Starts(), 0);
}

// The server carries a new updater (this program with bytes appended, so it differs and still runs):
// the batch file ends the running one, puts the new one in its place and starts it; the old one is kept.
TEST_F(WindowsRunE2E, SelfUpdateThroughTheBatchFile) {
    const std::string old = app.read("QZ_Update.exe");
    ASSERT_GT(old.size(), 1000u);
    const std::string fresh = old + "\r\nQZNEW\r\n";
    PublishGbk({{"QZ_Update.exe", fresh}});
    Settings(true, false);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return app.read("QZ_Update.exe") == fresh; }, 90s))
        << "the updater was not replaced\n" << Join(LogMessages());
    EXPECT_EQ(app.read("UpdateTmp/QZ_Update.exe"), old);
    EXPECT_TRUE(WaitUntil([&] { return !app.exists("QZ_Update.bat"); }, 30s)) << "the batch file stayed";
    EXPECT_TRUE(WaitUntil([&] { return !Ini("update_temp.ini", "TimeInf", "Self").empty(); }, 10s));
    // The new updater finds nothing more to do and ends; the managed program is not started.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(Starts(), 0);
    EXPECT_EQ(FilesEndingIn(".tmp"), std::vector<std::string>{});
    const auto log = LogMessages();
    EXPECT_TRUE(InOrder(log, {"检测到自动升级系统有更新！"})) << Join(log);
}

// The updater that the batch starts works in the application folder, and so do the programs that it
// starts with no folder of their own: the post-update file and the managed program, which record where
// they find themselves. (From a network folder, where the batch's command interpreter cannot work, the
// application's own tests show it: this Wine names no program started from a network path rightly.)
TEST_F(WindowsRunE2E, TheUpdaterThatTheBatchStartsWorksInTheApplicationFolder) {
    const std::string old = app.read("QZ_Update.exe");
    const std::string record = runtime + "/folders.txt";
    const std::string carry = "\nQZCWD=" + WindowsPath(record) + "\n";
    app.write("zv.exe", app.read("zv.exe") + carry);
    app.write("post.exe", app.read("zv.exe"));
    app.write("a.txt", "old a");
    PublishGbk({{"QZ_Update.exe", old + "\r\nQZNEW\r\n"}, {"a.txt", "new a"}});
    std::string manifest = site.read(serverPath + "/SerValueMD5.ini");
    manifest.insert(manifest.find("\r\n") + 2, "JBFileName=post.exe\r\n");
    site.write(serverPath + "/SerValueMD5.ini", manifest);
    Settings(true, false);
    Start(); // from the test's own working folder

    // The new updater applies the rest of the release; its confirmation is answered.
    const std::string box = Steady(kConfirmCaption, 120s);
    ASSERT_FALSE(box.empty()) << "no confirmation box\n" << Join(LogMessages());
    ASSERT_TRUE(screen->Answer(box, "Return"));
    // The old updater's post-update file first; then the new updater's, and the managed program.
    std::vector<std::string> lines;
    const auto recorded = [&] {
        lines.clear();
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines.size() >= 3;
    };
    ASSERT_TRUE(WaitUntil(recorded, 60s)) << Join(lines) << "\n" << Join(LogMessages());
    EXPECT_EQ(app.read("a.txt"), "new a");
    const std::string folder = WindowsPath(app.path());
    EXPECT_EQ(lines, (std::vector<std::string>{folder, folder, folder}));
}
