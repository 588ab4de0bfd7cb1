// The real QZ_Update.exe in manual mode, driven as a user drives it: the mouse on its buttons, the keyboard
// in its edits and boxes, on a virtual display of its own, against a loopback update server. Every page
// and box it passes is photographed into <build>/screenshots.
#include <sys/stat.h>

#include <string>
#include <vector>
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/HttpTestServer.h"

using namespace e2e;

namespace {

// Places of the controls in the main window (client coordinates).
struct At {
    int x, y;
};
constexpr At kCheckButton{140 + 46, 196 + 17};
constexpr At kSettingsLink{304 + 24, 248 + 6};
constexpr At kServerPortEdit{29 + 108 + 80, 49 + 18 + 55 + 10}; // inside the basic tab
constexpr At kTestButton{138 + 46, 217 + 17};
constexpr At kSaveButton{247 + 46, 217 + 17};

std::string Gbk(const std::string& utf8) {
    return platform::Utf8ToCp936(utf8);
}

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

    std::string window; // the main window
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
    Publish({{"readme.txt", "same\r\n"}});
    app.write("readme.txt", "same\r\n");
    testsupport::HttpTestServer server(site.path());
    testsupport::RefusingPort refusing;
    WriteSettings(refusing.port());

    ASSERT_NO_FATAL_FAILURE(Start());
    screen->Click(window, kCheckButton.x, kCheckButton.y);
    Answer(Box()); // 下载校验文件失败，更新失败！
    EXPECT_EQ(server.totalRequests(), 0);

    screen->Click(window, kSettingsLink.x, kSettingsLink.y);
    std::this_thread::sleep_for(400ms);
    screen->Click(window, kServerPortEdit.x, kServerPortEdit.y);
    std::vector<std::string> erase{"End"};
    erase.insert(erase.end(), 8, "BackSpace");
    screen->Keys(window, erase);
    screen->Type(window,
                 "x" + std::to_string(server.port()) + " "); // the filter drops the letter and the blank
    std::this_thread::sleep_for(300ms);
    Shot("manual_5_settings_page", {window});

    screen->Click(window, kTestButton.x, kTestButton.y);
    const std::string box = Box(); // 连接测试成功!
    ASSERT_FALSE(box.empty());
    Shot("manual_6_connection_test", {window, box});
    Answer(box);

    screen->Click(window, kSaveButton.x, kSaveButton.y);
    ASSERT_TRUE(WaitUntil(
        [&] { return Ini("system.ini", "SetInfo", "ServerPort") == std::to_string(server.port()); }, 10s))
        << app.read("system.ini");
    std::this_thread::sleep_for(300ms);
    screen->Click(window, kCheckButton.x, kCheckButton.y);
    Answer(Box()); // 系统没有发现更新！
    const auto status = updater->Wait(20s);
    ASSERT_TRUE(status.has_value()) << "the updater did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(server.requestCount("/rel/SerValueMD5.ini"), 1);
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
    std::string popup;
    Geometry g;
    ASSERT_TRUE(WaitUntil(
        [&] {
            popup = Other("");
            g = popup.empty() ? Geometry{} : screen->Where(popup);
            return g.y == 768 - 140;
        },
        30s))
        << "no popup at rest: " << popup << " at " << g.y;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(screen->Where(popup).y, 768 - 140) << "the slide has stopped";
    EXPECT_EQ(g.w, 220);
    EXPECT_EQ(g.h, 120);
    EXPECT_EQ(g.x, 1024 - 220 - 5);
    Shot("manual_7_popup", {popup});
}
