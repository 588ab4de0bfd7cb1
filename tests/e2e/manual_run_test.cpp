// The real QZ_Update.exe in manual mode, driven as a user drives it: the mouse on its buttons, the keyboard
// in its edits and boxes, on a virtual display of its own, against a loopback update server. Every page
// and box it passes is photographed into <build>/screenshots.
#include <sys/stat.h>

#include <string>
#include <vector>
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "tests/e2e/manual_support.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TempDir.h"

using namespace manuale2e;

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

class ManualRunE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        runtime = app.path() + "-run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::copy_file(QZ_UPDATE_EXE, app.file("QZ_Update.exe"));
        env = BaseEnv();
        env.push_back("DISPLAY=" + display.name());
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        env.push_back("HOME=" + runtime);
        env.push_back("QT_QPA_PLATFORM=xcb");
        screen = std::make_unique<Screen>(env, display.name());
        // The managed program records its starts.
        app.write("zv.exe", "#!/bin/sh\necho started >> '" + app.file("started.txt") + "'\n");
        ASSERT_EQ(::chmod(app.file("zv.exe").c_str(), 0755), 0);
    }
    void TearDown() override {
        updater.reset();
        std::error_code ec;
        fs::remove_all(runtime, ec);
    }

    void WriteSettings(int port) {
        app.write("system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=" + std::to_string(port) +
                                    "\r\nServerPath=rel\r\nQuiteUpdate=0\r\nExeFileName=zv.exe\r\n");
        app.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=0\r\n");
    }
    // Publishes the files under "rel/" with their digests, as the manifest tool would.
    void Publish(const std::vector<std::pair<std::string, std::string>>& files) {
        std::string manifest = "[UpdateDec]\r\nFileVer=2.0\r\n[FileMD5Value]\r\n";
        for (const auto& [key, body] : files) {
            std::string rel = key;
            for (char& c : rel)
                if (c == '\\') c = '/';
            server_root.write("rel/" + rel, body);
            manifest += key + "=" + Md5Of(server_root.file("rel/" + rel)) + "\r\n";
        }
        server_root.write("rel/SerValueMD5.ini", manifest);
    }
    void Start() {
        updater = std::make_unique<Child>(std::vector<std::string>{app.file("QZ_Update.exe")}, env);
        // The same main window seen in a row for a while: the first one shown may still be replaced.
        int same = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string id = Other("");
                const Geometry g = id.empty() ? Geometry{} : screen->Where(id);
                same = (!id.empty() && id == window && g.w == 374 && g.h == 274) ? same + 1 : 0;
                window = id;
                return same >= 6;
            },
            30s))
            << "no main window";
    }
    std::string Other(const std::string& except) { return screen->OtherWindow(updater->pid(), except); }
    // Waits for a box of the updater and returns its window ("" and a failure when none came).
    std::string Box() {
        std::string box;
        if (!WaitUntil([&] { return !(box = Other(window)).empty(); }, 60s)) {
            ADD_FAILURE() << "no box; the log so far:\n" << app.read("Update_Log.txt");
            return {};
        }
        std::this_thread::sleep_for(300ms);
        return box;
    }
    void Answer(const std::string& box) {
        if (box.empty()) return;
        screen->Keys(box, {"Return"}); // OK, or Yes: the default button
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

    VirtualDisplay display;
    testsupport::TempDir app;
    testsupport::TempDir server_root;
    std::string runtime;
    std::vector<std::string> env;
    std::unique_ptr<Screen> screen;
    std::unique_ptr<Child> updater;
    std::string window;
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
    testsupport::HttpTestServer server(server_root.path());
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
    EXPECT_TRUE(WaitUntil([&] { return app.read("started.txt") == "started\n"; }, 10s))
        << "program not started once";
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
    testsupport::HttpTestServer server(server_root.path());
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
    EXPECT_FALSE(app.exists("started.txt")) << "nothing to update starts nothing";
}

// Automatic mode with updates: the popup slides in at the bottom right and rests there.
TEST_F(ManualRunE2E, PopupOfAnAutomaticRunRestsAboveTheScreensBottom) {
    Publish({{"readme.txt", "release 2.0\r\n"}});
    app.write("readme.txt", "release 1.0\r\n");
    testsupport::HttpTestServer server(server_root.path());
    WriteSettings(server.port());
    app.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n");

    updater = std::make_unique<Child>(std::vector<std::string>{app.file("QZ_Update.exe")}, env);
    // Looked up at every pass: the first window shown may still be replaced.
    std::string popup;
    Geometry g;
    ASSERT_TRUE(WaitUntil(
        [&] {
            popup = Other("");
            g = popup.empty() ? Geometry{} : screen->Where(popup);
            return g.y == 768 - 120;
        },
        30s))
        << "no popup at rest: " << popup << " at " << g.y;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(g.w, 220);
    EXPECT_EQ(g.h, 120);
    EXPECT_EQ(g.x, 1024 - 220 - 5);
    Shot("manual_7_popup", {popup});
}
