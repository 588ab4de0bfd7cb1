// The real QZ_Update.exe in a prepared application folder, on a virtual display of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "platform/DateTime.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process started without a shell, with a given environment.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fdOut = -1,
          int fdAs = -1) {
        std::vector<char*> a, e;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env)
            e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (fdOut >= 0) posix_spawn_file_actions_adddup2(&fa, fdOut, fdAs);
        const int rc = posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    int pid() const { return pid_; }
    // The exit status once the process has ended within the time; nothing otherwise.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!status_) {
            int st = 0;
            const pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_)
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else if (Clock::now() >= end)
                break;
            else
                std::this_thread::sleep_for(10ms);
        }
        return status_;
    }
    void Terminate() {
        if (pid_ > 0 && !status_) kill(pid_, SIGTERM);
        if (!Wait(5s)) kill(pid_, SIGKILL);
        Wait(5s);
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Output of a command run without a shell.
std::string Capture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::string out;
    {
        Child c(argv, env, fds[1], 1);
        close(fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, std::size_t(n));
        close(fds[0]);
        c.Wait(10s);
    }
    return out;
}

// A virtual display on a free number, for one test.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<std::string> env(BaseEnv());
        xvfb_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3",
                                                                 "-screen", "0", "1024x768x24", "-nolisten",
                                                                 "tcp", "-noreset"},
                                        env, fds[1], 3);
        close(fds[1]);
        std::string number;
        char c;
        // Xvfb writes the number once it accepts connections.
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (xvfb_) xvfb_->Terminate();
    }
    const std::string& name() const { return name_; }
    static std::vector<std::string> BaseEnv() {
        std::vector<std::string> env;
        for (const char* k : {"PATH", "LANG", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = std::getenv(k)) env.push_back(std::string(k) + "=" + v);
        return env;
    }

  private:
    std::unique_ptr<Child> xvfb_;
    std::string name_;
};

class UpdaterE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        runtime = app.path() + "-run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::copy_file(QZ_UPDATE_EXE, app.file("QZ_Update.exe"));
        env = VirtualDisplay::BaseEnv();
        env.push_back("DISPLAY=" + display.name());
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        env.push_back("HOME=" + runtime);
        env.push_back("QT_QPA_PLATFORM=xcb");
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << UpdaterOutput();
        std::error_code ec;
        fs::remove_all(runtime, ec);
    }

    // The updater's own output goes to a file in the runtime folder, shown when a test fails.
    std::unique_ptr<Child> StartUpdater() {
        const std::string out = runtime + "/updater" + std::to_string(++starts) + ".txt";
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto child = std::make_unique<Child>(std::vector<std::string>{app.file("QZ_Update.exe")}, env, fd, 2);
        if (fd >= 0) close(fd);
        return child;
    }
    std::string UpdaterOutput() {
        std::string all;
        for (int i = 1; i <= starts; ++i) {
            std::ifstream in(runtime + "/updater" + std::to_string(i) + ".txt");
            std::stringstream ss;
            ss << in.rdbuf();
            all += "--- start " + std::to_string(i) + ":\n" + ss.str();
        }
        return all;
    }
    std::string X(const std::vector<std::string>& argv) { return Capture(argv, env); }
    // Visible windows of a process ("" when none).
    std::string VisibleWindowOf(int pid) {
        std::istringstream ids(
            X({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
        std::string id;
        ids >> id;
        return id;
    }
    std::string WaitForWindow(int pid, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            std::string id = VisibleWindowOf(pid);
            if (!id.empty() || Clock::now() >= end) return id;
            std::this_thread::sleep_for(50ms);
        }
    }
    void WriteManualMode() {
        app.write("system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=8080\r\nServerPath=upd\r\n");
        app.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=0\r\n");
    }

    VirtualDisplay display;
    testsupport::TempDir app;
    std::string runtime;
    std::vector<std::string> env;
    int starts = 0;
};

struct Geometry {
    int x = -1, y = -1, w = -1, h = -1;
};

Geometry ParseXwininfo(const std::string& text) {
    Geometry g;
    auto field = [&](const char* key) {
        const auto p = text.find(key);
        return p == std::string::npos ? -1 : std::atoi(text.c_str() + p + std::strlen(key));
    };
    g.x = field("Absolute upper-left X:");
    g.y = field("Absolute upper-left Y:");
    g.w = field("Width:");
    g.h = field("Height:");
    return g;
}

} // namespace

TEST_F(UpdaterE2E, ManualModeShowsTheCheckPageCentred) {
    WriteManualMode();
    const auto started = Clock::now();
    auto first = StartUpdater();
    const std::string id = WaitForWindow(first->pid(), 30s);
    ASSERT_FALSE(id.empty()) << "no window";
    // The start timer shows it, a second after the set-up.
    EXPECT_GE(Clock::now() - started, 900ms);

    const Geometry g = ParseXwininfo(X({"/usr/bin/xwininfo", "-id", id}));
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
    const std::string shots = std::string(QZ_BINARY_DIR) + "/screenshots";
    fs::create_directories(shots);
    X({"/usr/bin/import", "-display", display.name(), "-window", "root", "-crop", "420x320+302+224",
       shots + "/check_page.png"});
    EXPECT_TRUE(fs::exists(shots + "/check_page.png"));

    const auto ended = first->Wait(0ms);
    EXPECT_FALSE(ended) << "ended with status " << ended.value_or(-1);
    first->Terminate();
}

TEST_F(UpdaterE2E, SecondStartEndsAtOnceTouchingNoFile) {
    WriteManualMode();
    auto first = StartUpdater();
    ASSERT_FALSE(WaitForWindow(first->pid(), 30s).empty());
    // A manual-mode value written for the next start, and the log as the first instance left it.
    app.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=0\r\n");
    app.write("Update_Log.txt", "2024-05-06 13:04:05--line\r\n");
    const auto logTime = fs::last_write_time(app.file("Update_Log.txt"));
    const auto tempTime = fs::last_write_time(app.file("update_temp.ini"));

    auto second = StartUpdater();
    const auto status = second->Wait(20s);
    ASSERT_TRUE(status.has_value()) << "the second instance kept running";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(VisibleWindowOf(second->pid()).empty());
    EXPECT_EQ(app.read("update_temp.ini"), "[SetInfo]\r\nIsSelfOpen=0\r\n");
    EXPECT_EQ(app.read("Update_Log.txt"), "2024-05-06 13:04:05--line\r\n");
    EXPECT_EQ(fs::last_write_time(app.file("update_temp.ini")), tempTime);
    EXPECT_EQ(fs::last_write_time(app.file("Update_Log.txt")), logTime);
    const auto ended = first->Wait(0ms);
    EXPECT_FALSE(ended) << "the first instance ended with status " << ended.value_or(-1);
    first->Terminate();
}

TEST_F(UpdaterE2E, AutomaticModeWithAFreshStampEndsAfterASecondShowingNothing) {
    app.write("system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=8080\r\nServerPath=upd\r\n");
    app.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n[TimeInf]\r\nClient=" +
                                     platform::DateTimeToStr(platform::Now()) + "\r\n");
    const auto started = Clock::now();
    auto updater = StartUpdater();
    bool seen = false;
    std::optional<int> status;
    while (!(status = updater->Wait(0ms)) && Clock::now() - started < 40s) {
        seen = seen || !VisibleWindowOf(updater->pid()).empty();
        std::this_thread::sleep_for(50ms);
    }
    const auto took = Clock::now() - started;
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(seen) << "a window was shown";
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 30s);
    EXPECT_TRUE(app.exists("Update_Log.txt"));
    EXPECT_EQ(app.read("Update_Log.txt"), ""); // trimmed and opened, no line from the dispatch
}

TEST_F(UpdaterE2E, FailedSetUpShowsTheErrorAndEnds) {
    WriteManualMode();
    app.write("Update_Log.txt/keep", ""); // the log's name is taken by a folder
    auto updater = StartUpdater();
    const std::string id = WaitForWindow(updater->pid(), 30s);
    ASSERT_FALSE(id.empty()) << "no error box";
    const std::string name = X({"/usr/bin/xdotool", "getwindowname", id});
    EXPECT_EQ(name.substr(0, 5), "Error") << name;
    X({"/usr/bin/xdotool", "windowactivate", "--sync", id});
    X({"/usr/bin/xdotool", "key", "--window", id, "Return"});
    const auto status = updater->Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after the box";
    EXPECT_EQ(*status, 0);
}
