// The real QZ_Update.exe in a prepared application folder, on a virtual display of its own.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>
#include "platform/DateTime.h"
#include "tests/e2e/E2eSupport.h"

using namespace e2e;

namespace {

class StartupE2E : public UpdaterE2E {
  protected:
    void WriteManualMode() { WriteSettings(8080, "", "[SetInfo]\r\nIsSelfOpen=0\r\n"); }
    // The first window the process shows, once it has settled ("" when none came in time).
    std::string WaitForWindow(const Child& child, std::chrono::milliseconds limit) {
        const int pid = child.pid();
        return screen->WaitForSteadyWindow([&] { return screen->OtherWindow(pid, ""); }, limit);
    }
};

} // namespace

TEST_F(StartupE2E, ManualModeShowsTheCheckPageCentred) {
    WriteManualMode();
    const auto started = Clock::now();
    auto first = StartUpdater();
    const std::string id = WaitForWindow(*first, 30s);
    ASSERT_FALSE(id.empty()) << "no window";
    // The start timer shows it, a second after the set-up.
    EXPECT_GE(Clock::now() - started, 900ms);

    const Geometry g = screen->Where(id);
    EXPECT_EQ(g.w, 374);
    EXPECT_EQ(g.h, 274);
    EXPECT_EQ(g.x, (1024 - 374) / 2);
    EXPECT_EQ(g.y, (768 - 274) / 2);
    // A tool window (no task bar entry) that stays above the others.
    const std::string props = X({"/usr/bin/xprop", "-id", id, "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE"});
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_UTILITY"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;

    // The check page as the user sees it, kept with the build.
    std::this_thread::sleep_for(300ms); // let the first paint land
    EXPECT_TRUE(fs::exists(screen->Shot("check_page", {id})));

    const auto ended = first->Wait(0ms);
    EXPECT_FALSE(ended) << "ended with status " << ended.value_or(-1);
    first->Terminate();
}

TEST_F(StartupE2E, SecondStartEndsAtOnceTouchingNoFile) {
    WriteManualMode();
    auto first = StartUpdater();
    ASSERT_FALSE(WaitForWindow(*first, 30s).empty());
    // A manual-mode value written for the next start, and the log as the first instance left it.
    app.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=0\r\n");
    app.write("Update_Log.txt", "2024-05-06 13:04:05--line\r\n");
    const auto logTime = fs::last_write_time(app.file("Update_Log.txt"));
    const auto tempTime = fs::last_write_time(app.file("update_temp.ini"));

    auto second = StartUpdater();
    const auto status = second->Wait(20s);
    ASSERT_TRUE(status.has_value()) << "the second instance kept running";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(screen->VisibleWindows(second->pid()).empty());
    EXPECT_EQ(app.read("update_temp.ini"), "[SetInfo]\r\nIsSelfOpen=0\r\n");
    EXPECT_EQ(app.read("Update_Log.txt"), "2024-05-06 13:04:05--line\r\n");
    EXPECT_EQ(fs::last_write_time(app.file("update_temp.ini")), tempTime);
    EXPECT_EQ(fs::last_write_time(app.file("Update_Log.txt")), logTime);
    const auto ended = first->Wait(0ms);
    EXPECT_FALSE(ended) << "the first instance ended with status " << ended.value_or(-1);
    first->Terminate();
}

TEST_F(StartupE2E, AutomaticModeWithAFreshStampEndsAfterASecondShowingNothing) {
    WriteSettings(8080, "",
                  "[SetInfo]\r\nIsSelfOpen=1\r\n[TimeInf]\r\nClient=" + platform::DateTimeToStr(platform::Now()) + "\r\n");
    const auto started = Clock::now();
    updater = StartUpdater();
    bool seen = false;
    const auto status = WaitNotingWindows(*updater, 40s, seen);
    const auto took = Clock::now() - started;
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(seen) << "a window was shown";
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 30s);
    EXPECT_TRUE(app.exists("Update_Log.txt"));
    EXPECT_EQ(app.read("Update_Log.txt"), ""); // trimmed and opened, no line from the dispatch
}

TEST_F(StartupE2E, FailedSetUpShowsTheErrorAndEnds) {
    WriteManualMode();
    app.write("Update_Log.txt/keep", ""); // the log's name is taken by a folder
    updater = StartUpdater();
    const std::string id = WaitForWindow(*updater, 30s);
    ASSERT_FALSE(id.empty()) << "no error box";
    const std::string name = X({"/usr/bin/xdotool", "getwindowname", id});
    EXPECT_EQ(name.substr(0, 5), "Error") << name;
    screen->Answer(id, "Return");
    const auto status = updater->Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after the box";
    EXPECT_EQ(*status, 0);
}

// A folder name that code page 936 cannot hold (Hangul) would come back as "?": the updater would take
// the sibling folder "?" for its own. It refuses to start instead, with the error box, touching no file.
TEST_F(StartupE2E, AProgramFolderThatCodePage936CannotNameIsRefused) {
    const std::string folder = app.file("\xEC\x95\xB1"); // 앱
    fs::create_directories(folder);
    fs::copy_file(QZ_UPDATE_EXE, folder + "/QZ_Update.exe");
    // The folder that the lossy name would mean, in manual mode, and this test's own folder.
    const std::string systemIni = "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=8080\r\nServerPath=upd\r\n";
    app.write("?/system.ini", systemIni);
    app.write("?/update_temp.ini", "[SetInfo]\r\nIsSelfOpen=0\r\n");
    app.write("?/zv.exe", "data");
    WriteManualMode();
    // Every file and folder below the test's folder, with its size and time of last change.
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(app.path())) {
            const auto size = e.is_regular_file() ? fs::file_size(e) : 0;
            names.push_back(fs::relative(e.path(), app.path()).string() + " " + std::to_string(size) + " " +
                            std::to_string(fs::last_write_time(e).time_since_epoch().count()));
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();

    updater = std::make_unique<Child>(std::vector<std::string>{folder + "/QZ_Update.exe"}, env);
    const std::string id = WaitForWindow(*updater, 30s);
    ASSERT_FALSE(id.empty()) << "no error box";
    const std::string name = X({"/usr/bin/xdotool", "getwindowname", id});
    EXPECT_EQ(name.substr(0, 5), "Error") << name;
    std::this_thread::sleep_for(300ms); // let the first paint land
    EXPECT_TRUE(fs::exists(screen->Shot("unnamed_folder_error", {id})));
    screen->Answer(id, "Return");
    const auto status = updater->Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after the box";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(listing(), before) << "a file was written or removed";
    EXPECT_EQ(app.read("?/system.ini"), systemIni);
    EXPECT_EQ(app.read("?/update_temp.ini"), "[SetInfo]\r\nIsSelfOpen=0\r\n");
}
