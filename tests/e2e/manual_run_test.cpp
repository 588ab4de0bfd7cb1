// The real QZ_Update.exe in manual mode, driven as a user drives it: the mouse on its buttons, the keyboard
// in its edits and boxes, on a virtual display of its own, against a loopback update server. Every page
// and box it passes is photographed into <build>/screenshots.
#include <sys/stat.h>

#include <string>
#include <vector>
#include "platform/IniFile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/HttpTestServer.h"

using namespace e2e;

namespace {

// Places of the other controls in the main window and the popup.
constexpr At kServerPortEdit{29 + 108 + 80, 49 + 18 + 55 + 10}; // inside the basic tab
constexpr At kTestButton{138 + 46, 217 + 17};
constexpr At kSaveButton{247 + 46, 217 + 17};
constexpr At kCancelButton{355 + 4, 11 + 4}; // the download page's small close button
constexpr At kBackground{20, 240};           // the check page's picture, away from its controls
constexpr At kBackgroundLink{138 + 24, 94 + 6}; // the popup's "》后台升级"

class ManualRunE2E : public UpdaterE2E {
  protected:
    ManualRunE2E() {
        serverPath = "rel";
        releaseVersion = "2.0";
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(UpdaterE2E::SetUp());
        ASSERT_NO_FATAL_FAILURE(MakeRecordingProgram());
    }

    void WriteSettings(int port) {
        UpdaterE2E::WriteSettings(port, "QuiteUpdate=0\r\nExeFileName=zv.exe\r\n", "[SetInfo]\r\nIsSelfOpen=0\r\n");
    }
    // Starts the updater and waits for its main window.
    void Start() {
        ASSERT_NO_FATAL_FAILURE(UpdaterE2E::Start());
        Geometry last;
        window = screen->WaitForSteadyWindow([&] { return Other(""); }, 30s,
                                             [](const Geometry& g) { return g.w == 374 && g.h == 274; }, &last);
        ASSERT_FALSE(window.empty()) << "no main window; last seen " << last.w << "x" << last.h;
    }
    std::string Other(const std::string& except) { return screen->OtherWindow(updater->pid(), except); }
    // Waits for a box of the updater and returns its window ("" and a failure when none came).
    std::string Box() {
        const std::string box = screen->WaitForSteadyWindow([&] { return Other(window); }, 60s);
        if (box.empty()) ADD_FAILURE() << "no box; the log so far:\n" << app.read("Update_Log.txt");
        return box;
    }
    void Answer(const std::string& box) {
        if (box.empty()) return;
        EXPECT_TRUE(screen->Answer(box, "Return")) << "the box stayed"; // OK, or Yes: the default button
        EXPECT_TRUE(WaitUntil([&] { return Other(window).empty(); }, 10s)) << "the box stayed";
    }
    std::string Shot(const std::string& name, const std::vector<std::string>& ids) {
        const std::string file = screen->Shot(name, ids);
        EXPECT_TRUE(fs::exists(file) && fs::file_size(file) > 1000) << file;
        return file;
    }
    std::string Ini(const std::string& file, const std::string& section, const std::string& key) {
        return platform::IniFile(app.file(file)).ReadString(section, key, "");
    }
    // The folder holds the release already; system.ini points at a loopback port that refuses. Starts the
    // updater on its check page.
    void StartOnTheReleaseBehindARefusingPort() {
        Publish({{"readme.txt", "same\r\n"}});
        app.write("readme.txt", "same\r\n");
        server = std::make_unique<testsupport::HttpTestServer>(site.path());
        WriteSettings(refusing.port());
        ASSERT_NO_FATAL_FAILURE(Start());
    }
    // The settings page, with the input focus in its server port edit.
    void IntoTheServerPortEdit() {
        screen->Click(window, kSettingsLink.x, kSettingsLink.y);
        std::this_thread::sleep_for(400ms);
        screen->Click(window, kServerPortEdit.x, kServerPortEdit.y);
    }
    // Saves the page, which must now hold the server's port, and checks again: nothing to update, and
    // the updater ends.
    void SaveAndCheckAgain() {
        screen->Click(window, kSaveButton.x, kSaveButton.y);
        ASSERT_TRUE(WaitUntil(
            [&] { return Ini("system.ini", "SetInfo", "ServerPort") == std::to_string(server->port()); }, 10s))
            << "saved: " << Ini("system.ini", "SetInfo", "ServerPort") << ", typed " << server->port() << " over "
            << refusing.port();
        std::this_thread::sleep_for(300ms);
        screen->Click(window, kCheckButton.x, kCheckButton.y);
        Answer(Box()); // 系统没有发现更新！
        const auto status = updater->Wait(20s);
        ASSERT_TRUE(status.has_value()) << "the updater did not end";
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(server->requestCount("/rel/SerValueMD5.ini"), 1);
    }
    // Waits for the popup of an automatic run to come to rest above the screen's bottom (no taskbar).
    std::string RestingPopup() {
        std::string popup;
        Geometry g;
        const bool rests = WaitUntil(
            [&] {
                popup = Other("");
                g = popup.empty() ? Geometry{} : screen->Where(popup);
                return g.y == 768 - 140;
            },
            30s);
        if (!rests) ADD_FAILURE() << "no popup at rest: " << popup << " at " << g.y;
        return rests ? popup : std::string();
    }

    // An automatic run whose popup sends the download to the background, with or without a tray on
    // the desktop; the run then goes on to its swap.
    void BackgroundUpdate(bool tray) {
        std::unique_ptr<Child> trayer;
        if (tray) {
            trayer = StartOnDisplay({"/usr/bin/trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel",
                                     "--width", "120", "--heighttype", "pixel", "--height", "32"});
            ASSERT_TRUE(WaitUntil([&] { return !screen->VisibleWindows(trayer->pid()).empty(); }, 20s)) << "no tray";
        }
        const std::string slow = "held back for a while\r\n";
        Publish({{"readme.txt", "release 2.0\r\n"}, {"slow.txt", slow}});
        testsupport::HttpTestServer server(site.path());
        server.setStalled("/rel/slow.txt", slow, 4000);
        WriteSettings(server.port());
        app.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n");
        app.write("readme.txt", "release 1.0\r\n");

        ASSERT_NO_FATAL_FAILURE(UpdaterE2E::Start());
        const std::string popup = RestingPopup();
        ASSERT_FALSE(popup.empty());
        screen->Click(popup, kBackgroundLink.x, kBackgroundLink.y);
        ASSERT_TRUE(WaitUntil([&] { return server.requestCount("/rel/slow.txt") == 1; }, 20s)) << "no download";
        auto windowOfSize = [&](int maxW, int maxH, int minW) {
            for (const auto& id : screen->VisibleWindows(updater->pid()))
                if (const Geometry g = screen->Where(id); g.w >= minW && g.w <= maxW && g.h <= maxH) return id;
            return std::string();
        };
        auto mainWindow = [&] { return windowOfSize(374, 274, 374); };
        if (tray) {
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(mainWindow(), "") << "the window shows although the tray icon stands for it";
            std::string icon;
            ASSERT_TRUE(WaitUntil([&] { return !(icon = windowOfSize(64, 64, 1)).empty(); }, 10s)) << "no tray icon";
            const Geometry g = screen->Where(icon);
            screen->Click(icon, g.w / 2, g.h / 2);
        }
        window = screen->WaitForSteadyWindow(mainWindow, 10s);
        ASSERT_FALSE(window.empty()) << (tray ? "a left click on the icon showed no window" : "no window to see");
        EXPECT_EQ(server.requestCount("/rel/SerValueMD5.ini"), 1);
        EXPECT_FALSE(app.exists("slow.txt")) << "the download had ended before the window was seen";
        Shot(tray ? "manual_9_background_from_tray" : "manual_9_background_without_tray", {window});

        // The download goes on to its end: confirmed, swapped, the program ends.
        const std::string confirmation =
            screen->WaitForSteadyWindow([&] { return screen->WindowNamed("下载完成"); }, 60s);
        ASSERT_FALSE(confirmation.empty()) << "no confirmation\n" << Join(LogMessages());
        EXPECT_TRUE(screen->Answer(confirmation, "Return"));
        const auto status = updater->Wait(30s);
        ASSERT_TRUE(status.has_value()) << "the updater did not end";
        EXPECT_EQ(app.read("readme.txt"), "release 2.0\r\n");
        EXPECT_EQ(app.read("slow.txt"), slow);
    }

    std::string window; // the main window
    testsupport::RefusingPort refusing;
};

} // namespace

// From the check button to the done page: the download page while a file is slow, the confirmation
// answered Yes, the swap with its backups, the done page, and the managed program's start at the end.
TEST_F(ManualRunE2E, CheckButtonToDonePageAndTheProgramsStart) {
    const std::string slow = "a file that the server holds back for a while\r\n";
    Publish({{"readme.txt", "release 2.0\r\n"},
             {"data\\prices.txt", "paper,10.50\r\ntoner,52.00\r\n"},
             {"data\\customers.txt", "1,Example Ltd\r\n"},
             {"slow.txt", slow}});
    testsupport::HttpTestServer server(site.path());
    server.setStalled("/rel/slow.txt", slow, 2500);
    WriteSettings(server.port());
    app.write("readme.txt", "release 1.0\r\n");
    app.write("data/prices.txt", "paper,10.00\r\n");
    app.write("office.txt", "not on the server\r\n");

    ASSERT_NO_FATAL_FAILURE(Start());
    Shot("manual_1_check_page", {window});
    screen->Click(window, kCheckButton.x, kCheckButton.y);
    std::this_thread::sleep_for(1200ms); // the check is quick; the slow file keeps the download page up
    Shot("manual_2_download_page", {window});
    EXPECT_FALSE(fs::exists(app.file("slow.txt"))) << "the download page was gone before the photograph";

    const std::string box = Box();
    ASSERT_FALSE(box.empty());
    Shot("manual_3_confirmation", {window, box});
    Answer(box);
    ASSERT_TRUE(WaitUntil([&] { return !Ini("update_temp.ini", "TimeInf", "Client").empty(); }, 20s))
        << "no successful swap";
    std::this_thread::sleep_for(400ms); // the done page stays for two seconds
    Shot("manual_4_done_page", {window});

    const auto status = updater->Wait(20s);
    ASSERT_TRUE(status.has_value()) << "the updater did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(WaitForStarts(1, 10s), 1) << "program not started once";
    EXPECT_EQ(app.read("readme.txt"), "release 2.0\r\n");
    EXPECT_EQ(app.read("data/prices.txt"), "paper,10.50\r\ntoner,52.00\r\n");
    EXPECT_EQ(app.read("data/customers.txt"), "1,Example Ltd\r\n");
    EXPECT_EQ(app.read("slow.txt"), slow);
    EXPECT_EQ(app.read("Old_readme.txt"), "release 1.0\r\n");
    EXPECT_EQ(app.read("data/Old_prices.txt"), "paper,10.00\r\n");
    EXPECT_EQ(app.read("office.txt"), "not on the server\r\n");
    const std::string log = app.read("Update_Log.txt");
    EXPECT_NE(log.find(Gbk("--有4个文件可以更新！\r\n")), std::string::npos) << log;
    EXPECT_NE(log.find(Gbk("--升级成功！\r\n")), std::string::npos) << log;
    EXPECT_EQ(Ini("update_temp.ini", "SetInfo", "IsSelfOpen"), "1");
}

// The first check fails against a port that refuses; the settings page, typed into and saved, points the
// next check at the server. The connection test's box on the way; nothing to update in the end.
TEST_F(ManualRunE2E, SettingsSavedThroughThePageAreUsedByTheNextCheck) {
    ASSERT_NO_FATAL_FAILURE(StartOnTheReleaseBehindARefusingPort());
    screen->Click(window, kCheckButton.x, kCheckButton.y);
    Answer(Box()); // 下载校验文件失败，更新失败！
    EXPECT_EQ(server->totalRequests(), 0);

    IntoTheServerPortEdit();
    std::vector<std::string> erase{"End"};
    erase.insert(erase.end(), 8, "BackSpace");
    screen->Keys(window, erase);
    screen->Type(window,
                 "x" + std::to_string(server->port()) + " "); // the filter drops the letter and the blank
    std::this_thread::sleep_for(300ms);
    Shot("manual_5_settings_page", {window});

    screen->Click(window, kTestButton.x, kTestButton.y);
    const std::string box = Box(); // 连接测试成功!
    ASSERT_FALSE(box.empty());
    Shot("manual_6_connection_test", {window, box});
    Answer(box);

    ASSERT_NO_FATAL_FAILURE(SaveAndCheckAgain());
    const std::string log = app.read("Update_Log.txt");
    EXPECT_NE(log.find(Gbk("--下载校验文件失败，更新失败！\r\n")), std::string::npos) << log;
    EXPECT_NE(log.find(Gbk("--系统没有发现更新\r\n")), std::string::npos) << log;
    EXPECT_FALSE(app.exists("starts.txt")) << "nothing to update starts nothing";
}

// Automatic mode with updates: the popup slides in at the bottom right and rests there.
TEST_F(ManualRunE2E, PopupOfAnAutomaticRunRestsAboveTheScreensBottom) {
    Publish({{"readme.txt", "release 2.0\r\n"}});
    app.write("readme.txt", "release 1.0\r\n");
    testsupport::HttpTestServer server(site.path());
    WriteSettings(server.port());
    app.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n");

    ASSERT_NO_FATAL_FAILURE(UpdaterE2E::Start());
    // Looked up at every pass: the first window shown may still be replaced. With no taskbar on the
    // virtual screen the slide stops at the first step above the screen's bottom less 120: 768 - 140.
    const std::string popup = RestingPopup();
    ASSERT_FALSE(popup.empty());
    const Geometry g = screen->Where(popup);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(screen->Where(popup).y, 768 - 140) << "the slide has stopped";
    EXPECT_EQ(g.w, 220);
    EXPECT_EQ(g.h, 120);
    EXPECT_EQ(g.x, 1024 - 220 - 5);
    Shot("manual_7_popup", {popup});
}

// The Delete key in the server port edit deletes as usual (X sends it with the character U+007F, which
// the digit filter would drop): the old port goes key by key, the typed one is saved and used.
TEST_F(ManualRunE2E, DeleteKeyClearsThePortEdit) {
    ASSERT_NO_FATAL_FAILURE(StartOnTheReleaseBehindARefusingPort());
    IntoTheServerPortEdit();
    std::vector<std::string> keys{"Home"};
    keys.insert(keys.end(), std::to_string(refusing.port()).size(), "Delete");
    screen->Keys(window, keys);
    screen->Type(window, std::to_string(server->port()));
    std::this_thread::sleep_for(300ms);
    ASSERT_NO_FATAL_FAILURE(SaveAndCheckAgain());
}

// The download page's cancel box is open, nobody answers it, and the run ends by itself: a download is
// cut. The window's close ends the box with it, so the program ends (and frees its single-instance
// lock) with the run, which counts as failed, not as cancelled.
TEST_F(ManualRunE2E, ARunEndingWhileTheCancelBoxIsOpenEndsTheProgram) {
    const std::string slow = "held back for a while, then cut\r\n";
    Publish({{"readme.txt", "release 2.0\r\n"}, {"slow.txt", slow}});
    testsupport::HttpTestServer server(site.path());
    testsupport::HttpRoute cut;
    cut.body = slow;
    cut.stallAfter = 4;
    cut.stallMs = 10000;
    cut.cutAt = 10;
    server.setRoute("/rel/slow.txt", cut);
    WriteSettings(server.port());
    app.write("readme.txt", "release 1.0\r\n");

    ASSERT_NO_FATAL_FAILURE(Start());
    screen->Click(window, kCheckButton.x, kCheckButton.y);
    ASSERT_TRUE(WaitUntil([&] { return server.requestCount("/rel/slow.txt") == 1; }, 20s)) << "no download";
    screen->Click(window, kCancelButton.x, kCancelButton.y);
    const std::string box = Box(); // 确定要取消本次更新吗？
    ASSERT_FALSE(box.empty());
    Shot("manual_8_cancel_box", {window, box});

    const auto status = updater->Wait(40s);
    ASSERT_TRUE(status.has_value()) << "the updater still runs with its box open";
    EXPECT_EQ(*status, 0);
    const auto log = LogMessages();
    EXPECT_TRUE(InOrder(log, {"有2个文件可以更新！", "升级失败！"})) << Join(log);
    for (const auto& line : log)
        EXPECT_NE(line, "取消系统更新！") << "the box was never answered";
    EXPECT_EQ(app.read("readme.txt"), "release 1.0\r\n");
    EXPECT_EQ(FilesEndingIn(".tmp"), std::vector<std::string>{});
    EXPECT_EQ(WaitForStarts(1, 10s), 1);
    EXPECT_EQ(Ini("update_temp.ini", "TimeInf", "Client"), "");
}

// "》后台升级" on a desktop without a tray: nothing could bring a hidden window back, so the download
// page shows while the files come in. With a tray the window hides behind the icon, and a left click
// on the icon shows it again.
TEST_F(ManualRunE2E, BackgroundUpdateWithoutATrayKeepsTheDownloadInView) {
    BackgroundUpdate(false);
}

TEST_F(ManualRunE2E, BackgroundUpdateWithATrayHidesTheWindowBehindItsIcon) {
    BackgroundUpdate(true);
}

// A drag of the window by its picture ends when the button that started it is released, with the
// right button as with the left, on a bare display and under a window manager, whose own move would
// wait for the left button's release.
TEST_F(ManualRunE2E, DragEndsWhenItsOwnButtonIsReleased) {
    Publish({{"readme.txt", "same\r\n"}});
    testsupport::HttpTestServer server(site.path());
    WriteSettings(server.port());
    ASSERT_NO_FATAL_FAILURE(Start());
    std::unique_ptr<Child> wm;
    for (const bool underWm : {false, true}) {
        if (underWm) {
            wm = StartOnDisplay({"/usr/bin/openbox", "--sm-disable"});
            ASSERT_TRUE(WaitUntil(
                [&] { return X({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                             std::string::npos; },
                20s))
                << "no window manager";
            std::this_thread::sleep_for(500ms);
        }
        for (const char* button : {"3", "1"}) {
            SCOPED_TRACE(std::string(underWm ? "under a window manager" : "bare display") + ", button " + button);
            const Geometry start = screen->Where(window);
            auto mouseTo = [&](int dx, int dy) {
                X({"/usr/bin/xdotool", "mousemove", std::to_string(start.x + kBackground.x + dx),
                   std::to_string(start.y + kBackground.y + dy)});
                std::this_thread::sleep_for(150ms);
            };
            auto at = [&](int dx, int dy) {
                return WaitUntil(
                    [&] {
                        const Geometry g = screen->Where(window);
                        return g.x == start.x + dx && g.y == start.y + dy;
                    },
                    5s);
            };
            mouseTo(0, 0);
            X({"/usr/bin/xdotool", "mousedown", button});
            std::this_thread::sleep_for(300ms);
            mouseTo(10, 10);
            mouseTo(-40, -30);
            EXPECT_TRUE(at(-40, -30)) << "the window did not follow";
            X({"/usr/bin/xdotool", "mouseup", button});
            std::this_thread::sleep_for(300ms);
            mouseTo(60, 40);
            std::this_thread::sleep_for(700ms);
            const Geometry end = screen->Where(window);
            EXPECT_EQ(end.x, start.x - 40) << "the window went on after the release";
            EXPECT_EQ(end.y, start.y - 30);
            if (end.x != start.x - 40) { // end a move still under way, so the next case starts clean
                X({"/usr/bin/xdotool", "click", "1"});
                std::this_thread::sleep_for(300ms);
            }
        }
    }
    Shot("manual_10_after_drags", {window});
}
