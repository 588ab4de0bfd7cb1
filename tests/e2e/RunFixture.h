/*
 * Header-only fixture that runs the updater against a server and a display which belong to one
 * test. A test writes its settings and published files first, then calls Start, answers boxes
 * through xdotool, and finally reads the log, the start count and the folder's files. Process
 * carries each child, from the display server to one-shot tools such as md5sum, and kills whatever
 * still runs when its owner goes. Windows are found by title and processes by executable path, so
 * both are also found when a program other than the direct child owns them.
 */
#pragma once
// End-to-end runs of the real QZ_Update.exe: a prepared application folder, a loopback update server
// in this process, a managed program that records its starts, and a virtual display of its own on
// which the test answers the boxes as a user would (xdotool).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "platform/Text.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace rune2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A child process started without a shell.
class Process {
public:
    // argv[0] must be a full path, because posix_spawn does not search PATH. When fdOut is given,
    // the child sees it as descriptor fdAs; the caller keeps its own copy and has to close it. A
    // failed spawn leaves pid at -1, which Wait and Kill treat as nothing to do.
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fdOut = -1, int fdAs = -1) {
        // posix_spawn wants null-terminated arrays of char*, so these only point into the strings
        // of argv and env, which outlive the call.
        std::vector<char*> a, e;
        for (const auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const auto& s : env)
            e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (fdOut >= 0)
            posix_spawn_file_actions_adddup2(&fa, fdOut, fdAs);
        if (posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Process() { Kill(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    int pid() const { return pid_; }
    // Polls every 10 ms and keeps the status, since a child can be reaped only once; later calls
    // return the stored value at once. Death by a signal is reported as 128 plus its number, as
    // shells do: SIGKILL (9) gives 137. A limit of zero still checks once.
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
    void Kill() {
        // Once the status is known the child has been reaped and its pid may belong to another
        // process, so no signal is sent then.
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            // Reaps the killed child, so that no zombie stays behind.
            Wait(5s);
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Variables that are unset here are left out rather than passed on empty. DISPLAY and HOME are not
// inherited, so a child gets them only where the fixture sets them.
inline std::vector<std::string> BaseEnv() {
    std::vector<std::string> env;
    for (const char* k : {"PATH", "LANG", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(k))
            env.push_back(std::string(k) + "=" + v);
    return env;
}

// Output of a command run without a shell (bounded in time).
inline std::string Capture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::string out;
    {
        Process p(argv, env, fds[1], 1);
        // The parent's copy of the write end has to go, or read would never see the end of the
        // output.
        close(fds[1]);
        char buf[4096];
        // Output is drained before the wait: a child that fills the pipe would block on its write
        // and never exit.
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, std::size_t(n));
        close(fds[0]);
        p.Wait(10s);
    }
    return out;
}

// A virtual X server that lives as long as this object. name() stays empty when the server could
// not start.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        // With -displayfd the server picks a free display number itself and writes it, followed by
        // a newline, to descriptor 3 once it is ready. With -noreset it keeps its state when the
        // last client leaves, which happens often as xdotool runs come and go.
        server_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                                     "tcp", "-noreset"},
            BaseEnv(), fds[1], 3);
        close(fds[1]);
        std::string number;
        char c;
        // Blocks until the number is complete. If the server dies first, the closed pipe ends the
        // loop.
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            name_ = ":" + number;
    }
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<Process> server_;
    std::string name_;
};

// Pids of the processes whose executable is `exe` (native path).
inline std::vector<int> ProcessesOf(const std::string& exe) {
    std::vector<int> pids;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            char buf[4096];
            const ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), buf, sizeof buf - 1);
            // The process may have ended since the listing, or its link may not be readable.
            if (n <= 0)
                continue;
            std::string target(buf, std::size_t(n));
            // Linux adds this suffix when the running file has been unlinked. Cutting it off still
            // finds an updater whose file was replaced while it ran.
            const std::string deleted = " (deleted)";
            if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
                target.resize(target.size() - deleted.size());
            if (target == exe)
                pids.push_back(std::atoi(name.c_str()));
        }
        closedir(d);
    }
    return pids;
}

class RunE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, though TearDown still does.
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        // A sibling of the application folder, not a child, so the file searches below do not list
        // what programs put there.
        runtime = app.path() + "-run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::create_directories(site.path() + "/upd");
        server = std::make_unique<testsupport::HttpTestServer>(site.path());
        fs::copy_file(QZ_UPDATE_EXE, app.file("QZ_Update.exe"));
        env = BaseEnv();
        env.push_back("DISPLAY=" + display.name());
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        env.push_back("HOME=" + runtime);
        // Makes Qt use X11, so that its windows appear on the display that xdotool searches.
        env.push_back("QT_QPA_PLATFORM=xcb");
        // The managed program: records each start.
        app.write("zv.exe", "#!/bin/sh\necho started >> '" + app.file("starts.txt") + "'\n");
        // The script needs the execute bit before it can be started as a program.
        chmod(app.file("zv.exe").c_str(), 0755);
    }

    void TearDown() override {
        // The direct child goes first, then the processes found by path, and the server only after
        // its clients.
        updater.reset();
        // A started replacement is no child of ours.
        for (int pid : ProcessesOf(app.file("QZ_Update.exe")))
            kill(pid, SIGKILL);
        server.reset();
        std::error_code ec;
        fs::remove_all(runtime, ec);
    }

    // A quiet automatic run with an expired Client stamp against the test server.
    void WriteSettings(const std::string& extraTemp = "") {
        app.write("system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=" + std::to_string(server->port()) +
                                    "\r\nServerPath=upd\r\nQuiteUpdate=1\r\nExeFileName=zv.exe\r\n");
        app.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n" + extraTemp);
    }

    // Gives an empty string when md5sum prints nothing, as for a missing file.
    std::string Md5Of(const std::string& nativePath) {
        const std::string out = Capture({"/usr/bin/md5sum", nativePath}, env);
        return out.substr(0, 32);
    }

    // Files on the server (relative names with "\"), and the manifest that lists them in this order.
    void Publish(const std::vector<std::pair<std::string, std::string>>& files) {
        std::string manifest = "[UpdateDec]\r\nFileVer=3.1.0.0\r\n[FileMD5Value]\r\n";
        for (const auto& [key, body] : files) {
            std::string rel = "upd/" + key;
            site.write(rel, body);
            manifest += key + "=" + Md5Of(site.file(rel)) + "\r\n";
        }
        site.write("upd/SerValueMD5.ini", manifest);
    }

    void Start() {
        // On a second call the new process starts before the assignment destroys, and so kills,
        // the earlier one.
        updater = std::make_unique<Process>(std::vector<std::string>{app.file("QZ_Update.exe")}, env);
        ASSERT_GT(updater->pid(), 0);
    }

    std::string X(const std::vector<std::string>& argv) { return Capture(argv, env); }

    // A visible window whose name is `name` (UTF-8), by any process; "" when none came in time.
    std::string WaitForWindowNamed(const std::string& name, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            // xdotool takes the name as a regular expression: the anchors rule out longer titles,
            // and special characters in `name` would act as a pattern.
            std::istringstream ids(X({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}));
            std::string id;
            if (ids >> id)
                return id;
            if (Clock::now() >= end)
                return {};
            std::this_thread::sleep_for(50ms);
        }
    }
    bool WindowVisible(const std::string& id) {
        // The pattern "." matches any title of at least one character, so a window without a title
        // counts as not visible.
        std::istringstream ids(X({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "."}));
        std::string w;
        while (ids >> w)
            if (w == id)
                return true;
        return false;
    }
    // Answers the box as a user at the keyboard would: focus it, press a key; again if it stays.
    bool Answer(const std::string& id, const std::string& key) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            X({"/usr/bin/xdotool", "windowfocus", "--sync", id});
            X({"/usr/bin/xdotool", "key", "--clearmodifiers", key});
            const auto end = Clock::now() + 2s;
            while (Clock::now() < end) {
                if (!WindowVisible(id))
                    return true;
                std::this_thread::sleep_for(50ms);
            }
        }
        return false;
    }
    std::string Confirmation() { return WaitForWindowNamed("下载完成", 60s); }

    // The messages of the log, as UTF-8, without their time stamps.
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> out;
        std::istringstream in(app.read("Update_Log.txt"));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The stamp takes 21 characters: "2024-05-06 13:04:05--line" becomes "line". Shorter
            // lines are kept whole.
            out.push_back(platform::Cp936ToUtf8(line.size() >= 21 ? line.substr(21) : line));
        }
        return out;
    }
    int Starts() const {
        const std::string s = app.read("starts.txt");
        int n = 0;
        // Counts line ends, so a line still being written is not yet a start.
        for (char c : s)
            n += c == '\n';
        return n;
    }
    // Returns the real count, which may be below or above `expected`. With 0 it returns at once
    // and so does not show that no start follows.
    int WaitForStarts(int expected, std::chrono::milliseconds limit = 5s) const {
        const auto end = Clock::now() + limit;
        while (Starts() < expected && Clock::now() < end)
            std::this_thread::sleep_for(20ms);
        return Starts();
    }
    // Relative names of every file under the application folder whose name ends in `suffix`.
    std::vector<std::string> FilesEndingIn(const std::string& suffix) const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(app.path())) {
            const std::string name = e.path().filename().string();
            // The size test comes first because the subtraction is unsigned: a 1-character name
            // and a 4-character suffix would wrap round. Folders are matched as well as files.
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(fs::relative(e.path(), app.path()).generic_string());
        }
        return out;
    }
    std::vector<std::string> FilesStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        // Tests the last part of the path, so prefix "zv" also finds "sub/zv.exe".
        for (const auto& e : fs::recursive_directory_iterator(app.path()))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                out.push_back(fs::relative(e.path(), app.path()).generic_string());
        return out;
    }

    // Declared first and so destroyed last, after the programs that draw on it.
    Xvfb display;
    testsupport::TempDir app;  // the application folder
    testsupport::TempDir site; // the server's folder
    std::string runtime;
    std::vector<std::string> env;
    std::unique_ptr<testsupport::HttpTestServer> server;
    std::unique_ptr<Process> updater;
};

// Whether `want` appears in `seq` in order (other lines may lie between).
inline bool InOrder(const std::vector<std::string>& seq, const std::vector<std::string>& want) {
    std::size_t at = 0;
    for (const auto& s : seq)
        if (at < want.size() && s == want[at])
            ++at;
    return at == want.size();
}

inline std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

} // namespace rune2e
