#pragma once
// What the manual-mode runs need from outside the program: child processes, a virtual display of their
// own, the X tools that find, click and photograph its windows, and digests for a published release.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace manuale2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process started without a shell, with a given environment; killed when still running at the end.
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
        if (posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child() { Terminate(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    int pid() const { return pid_; }
    // The exit status once the process has ended within the time.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!status_ && pid_ > 0) {
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_)
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            else if (Clock::now() >= end)
                break;
            else
                std::this_thread::sleep_for(10ms);
        }
        return status_;
    }
    void Terminate() {
        if (pid_ <= 0 || status_) return;
        kill(pid_, SIGTERM);
        if (!Wait(5s)) {
            kill(pid_, SIGKILL);
            Wait(5s);
        }
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

inline std::vector<std::string> BaseEnv() {
    std::vector<std::string> env;
    for (const char* k : {"PATH", "LANG", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(k)) env.push_back(std::string(k) + "=" + v);
    return env;
}

// Output of a command run without a shell (bounded in time).
inline std::string Capture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::string out;
    Child c(argv, env, fds[1], 1);
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, std::size_t(n));
    close(fds[0]);
    c.Wait(10s);
    return out;
}

// A virtual display on a free number, for one test.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        xvfb_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3",
                                                                 "-screen", "0", "1024x768x24", "-nolisten",
                                                                 "tcp", "-noreset"},
                                        BaseEnv(), fds[1], 3);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') // written once it accepts connections
            number += c;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    const std::string& name() const { return name_; }

  private:
    std::unique_ptr<Child> xvfb_;
    std::string name_;
};

struct Geometry {
    int x = -1, y = -1, w = -1, h = -1;
};

// Polls until done() holds or the time is up; returns done().
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The X side of one display: windows of a process, their places, mouse, keys and screenshots.
class Screen {
  public:
    explicit Screen(std::vector<std::string> env, std::string display)
        : env_(std::move(env)), display_(std::move(display)) {}

    std::string X(const std::vector<std::string>& argv) const { return Capture(argv, env_); }

    std::vector<std::string> VisibleWindows(int pid) const {
        std::istringstream in(
            X({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
        std::vector<std::string> ids;
        for (std::string id; in >> id;)
            ids.push_back(id);
        return ids;
    }
    // A shown window of the process other than `except` ("" when none).
    std::string OtherWindow(int pid, const std::string& except) const {
        for (const auto& id : VisibleWindows(pid))
            if (id != except) return id;
        return {};
    }
    Geometry Where(const std::string& id) const {
        const std::string text = X({"/usr/bin/xwininfo", "-id", id});
        auto field = [&](const char* key) {
            const auto p = text.find(key);
            return p == std::string::npos ? -1 : std::atoi(text.c_str() + p + std::strlen(key));
        };
        return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                field("Height:")};
    }
    // A left click at a position inside a window, as the user's mouse gives it.
    void Click(const std::string& id, int x, int y) const {
        const Geometry g = Where(id);
        X({"/usr/bin/xdotool", "mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "click", "1"});
    }
    // Keys to a window after giving it the input focus (there is no window manager to do it).
    void Keys(const std::string& id, const std::vector<std::string>& keys) const {
        std::vector<std::string> argv{"/usr/bin/xdotool", "windowfocus", "--sync", id, "key",
                                      "--clearmodifiers"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        X(argv);
    }
    void Type(const std::string& id, const std::string& text) const {
        X({"/usr/bin/xdotool", "windowfocus", "--sync", id, "type", "--delay", "30", text});
    }
    // The part of the screen that holds the windows, saved as <build>/screenshots/<name>.png.
    std::string Shot(const std::string& name, const std::vector<std::string>& ids) const {
        int x1 = 1 << 20, y1 = 1 << 20, x2 = 0, y2 = 0;
        for (const auto& id : ids) {
            const Geometry g = Where(id);
            x1 = std::min(x1, g.x);
            y1 = std::min(y1, g.y);
            x2 = std::max(x2, g.x + g.w);
            y2 = std::max(y2, g.y + g.h);
        }
        const std::string dir = std::string(QZ_BINARY_DIR) + "/screenshots";
        fs::create_directories(dir);
        const std::string file = dir + "/" + name + ".png";
        fs::remove(file);
        X({"/usr/bin/import", "-display", display_, "-window", "root", "-crop",
           std::to_string(x2 - x1) + "x" + std::to_string(y2 - y1) + "+" + std::to_string(x1) + "+" +
               std::to_string(y1),
           "+repage", file});
        return file;
    }

  private:
    std::vector<std::string> env_;
    std::string display_;
};

// MD5 of a file as 32 lower-case hexadecimal characters (coreutils).
inline std::string Md5Of(const std::string& path) {
    const std::string out = Capture({"/usr/bin/md5sum", "-b", path}, BaseEnv());
    return out.substr(0, 32);
}

} // namespace manuale2e
