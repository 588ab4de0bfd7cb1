/*
 * Runs the updater as a real process on a virtual X display and watches it from outside: through
 * its windows, its log, its files and /proc. Child starts and reaps the processes, Capture() turns
 * a command's output into a string, and Screen reads and drives windows by running X tools. A
 * test's SetUp() builds one environment that the updater and the tools share, so whatever changes
 * this process's own variables has to come before it. Waits go through polling loops, most of
 * whose limits stretch with the time factor. Where a Wine prefix is compiled in, the same steps
 * run the Windows program through a wrapper command.
 */
#include "tests/e2e/E2eSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include "platform/Text.h"
#include "tests/support/TimeFactor.h"

namespace e2e {

// Text in these sources is UTF-8, while the program's files hold cp936.
std::string Gbk(const std::string& utf8) {
    return platform::Utf8ToCp936(utf8);
}

// argv[0] must be a path, since posix_spawn does not search PATH, and env replaces the whole
// environment instead of adding to it. With fdOut at 0 or above the child gets it as descriptor
// fdAs; otherwise it keeps this process's descriptors. A failed start leaves pid_ at -1, which the
// other methods take as nothing to wait for or signal.
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fdOut, int fdAs) {
    std::vector<char*> a, e;
    for (const auto& s : argv)
        a.push_back(const_cast<char*>(s.c_str()));
    // Both arrays must end in a null pointer. They point into the caller's strings, which need to
    // live only until posix_spawn returns.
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

// Polls without blocking, so a limit of 0ms is a single look. The status is kept, because a
// process can be reaped once and later calls must still answer. An empty result means still
// running at the limit, or never started.
std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + testsupport::Scaled(limit);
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

void Child::Terminate() {
    // Kill() has the same guard. kill() with -1 would signal every process it may reach, and once
    // the child is reaped its pid can belong to another process.
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGTERM);
    // A process that outlasts the scaled five seconds after SIGTERM is killed, so it gets the
    // chance to clean up first.
    if (!Wait(5s)) Kill();
}

void Child::Kill() {
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGKILL);
    Wait(5s);
}

// Children see just these variables, and those that are unset here are left out, so the rest of
// the caller's session cannot sway a run.
std::vector<std::string> BaseEnv() {
    std::vector<std::string> env;
    for (const char* k : {"PATH", "LANG", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "QZ_WINE_LOCALE",
                          "QZ_I386_DIR", "QZ_TIME_FACTOR"})
        if (const char* v = std::getenv(k)) env.push_back(std::string(k) + "=" + v);
    return env;
}

#ifdef QZ_WINE_PREFIX
namespace {
std::string WineSystem() {
    const char* system = std::getenv("QZ_WINE_SYSTEM");
    return system ? system : "";
}
} // namespace

bool Win32Run() {
    const std::string system = WineSystem();
    // The part before the slash decides. Without a slash, find() gives npos and the whole value is
    // compared, so plain "win32" counts too, and an unset variable does not.
    return system.substr(0, system.find('/')) == "win32";
}

// Works by changing this process's environment, from which BaseEnv() and WinePrefix() read
// afterwards. A factor that is already set is kept, so later tests do not ask for it again.
void TakeWineSystem() {
    const std::string system = WineSystem();
    const auto slash = system.find('/');
    if (slash != std::string::npos) setenv("QZ_WINE_LOCALE", system.substr(slash + 1).c_str(), 1);
    // The emulation's factor is win32-run's: the limits here stretch as those of the programs it runs.
    if (Win32Run() && !std::getenv("QZ_TIME_FACTOR")) {
        std::string factor = Capture({WineRun(), "--time-factor"}, BaseEnv());
        // Strips the line end. If the output is nothing but line ends, npos + 1 is 0, the string
        // becomes empty and no factor is set.
        factor.erase(factor.find_last_not_of("\r\n") + 1);
        if (!factor.empty()) setenv("QZ_TIME_FACTOR", factor.c_str(), 1);
    }
}

// Each combination of system and locale has a prefix of its own: "win32/L" gives the base path
// followed by "-win32-L". An empty locale counts as unset.
std::string WinePrefix() {
    const char* locale = std::getenv("QZ_WINE_LOCALE");
    const std::string prefix = std::string(QZ_WINE_PREFIX) + (Win32Run() ? "-win32" : "");
    return locale && *locale ? prefix + "-" + locale : prefix;
}

// Wine maps Z: to the root folder, so an absolute path is needed: "/tmp/a" becomes "Z:\tmp\a".
std::string WindowsPath(const std::string& native) {
    std::string path = "Z:" + native;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string WineRun() {
#ifdef QZ_WIN32_RUN
    if (Win32Run()) return QZ_WIN32_RUN;
#endif
    return QZ_WINE_RUN;
}
#endif

// Under Wine the answer depends on Win32Run(), so the system has to be taken from the environment
// before this is asked.
std::string UpdateExe() {
#ifdef QZ_UPDATE_EXE32
    if (Win32Run()) return QZ_UPDATE_EXE32;
#endif
    return QZ_UPDATE_EXE;
}

#ifdef QZ_MANAGED_EXE
std::string ManagedExe() {
#ifdef QZ_MANAGED_EXE32
    if (Win32Run()) return QZ_MANAGED_EXE32;
#endif
    return QZ_MANAGED_EXE;
}
#endif

// Collects standard output alone and drops the exit status. A command that cannot start gives an
// empty string, the same as one that prints nothing.
std::string Capture(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::string out;
    Child c(argv, env, fds[1], 1);
    // The read below ends when no process holds the write end any more, so this process's copy
    // must go first.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    // Reading to the end comes before the wait: a child with more output than the pipe holds would
    // block on writing and never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, std::size_t(n));
    close(fds[0]);
    c.Wait(10s);
    return out;
}

// Xvfb picks a free display number itself and writes it to descriptor 3, so parallel runs do not
// collide: "99" and a line end give ":99". If it exits without writing, the read meets the end of
// the pipe and the name stays empty, which SetUp() checks.
VirtualDisplay::VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0",
                                                             "1024x768x24", "-nolisten", "tcp", "-noreset"},
                                    BaseEnv(), fds[1], 3);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') // written once it accepts connections
        number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
    if (xvfb_) xvfb_->Terminate(); // lets it remove its lock file
}

// The condition is tested before the clock, so it gets at least one try even with a limit of zero.
// It is called again about every 50 ms and should be cheap and repeatable.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + testsupport::Scaled(limit);
    while (!done()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

namespace {

// Pids of the processes for which `wanted` holds, given the pid's folder name and its executable.
std::vector<int> ProcessesWhere(const std::function<bool(const std::string& pid, const std::string& exe)>& wanted) {
    std::vector<int> pids;
    DIR* d = opendir("/proc");
    if (!d) return pids;
    // Linux adds this to the link's target once the executable has been removed or replaced.
    // Without cutting it off, an updater whose file was swapped under it would no longer match its
    // path.
    const std::string deleted = " (deleted)";
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Process folders are the ones named by digits alone.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        char buf[4096];
        const ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), buf, sizeof buf - 1);
        // Kernel threads, processes that have just ended and those this user may not inspect give
        // no target.
        if (n <= 0) continue;
        std::string target(buf, std::size_t(n));
        if (target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
            target.resize(target.size() - deleted.size());
        if (wanted(name, target)) pids.push_back(std::atoi(name.c_str()));
    }
    closedir(d);
    return pids;
}

} // namespace

// Compares whole paths with what the kernel reports, so exe must be absolute and free of symbolic
// links.
std::vector<int> ProcessesOf(const std::string& exe) {
    return ProcessesWhere([&](const std::string&, const std::string& target) { return target == exe; });
}

#ifdef QZ_WINE_PREFIX
// Under Wine the executable in /proc is Wine's own loader, so the Windows program is told by the
// first argument of its command line. That may be quoted, and Windows paths ignore case, hence the
// two comparisons in lower case.
std::vector<int> WindowsProcessesOf(const std::string& native) {
    const auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string wanted = lower(WindowsPath(native));
    return ProcessesWhere([&](const std::string& pid, const std::string& exe) {
        if (exe.find("wine") == std::string::npos) return false;
        std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
        std::string first;
        std::getline(in, first, '\0');
        first = lower(first);
        return first == wanted || first == "\"" + wanted + "\"";
    });
}
#endif

std::string Md5Of(const std::string& path) {
    // md5sum prints the digest's 32 hex digits first, then the file name.
    return Capture({"/usr/bin/md5sum", "-b", path}, BaseEnv()).substr(0, 32);
}

// Other entries may lie between the wanted ones: {a, x, b} holds {a, b} in order but not {b, a}.
// An empty want is always met.
bool InOrder(const std::vector<std::string>& seq, const std::vector<std::string>& want) {
    std::size_t at = 0;
    for (const auto& s : seq)
        if (at < want.size() && s == want[at]) ++at;
    return at == want.size();
}

std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

namespace {

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

} // namespace

std::vector<std::string> Screen::VisibleWindows(int pid) const {
    return Words(X({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}));
}

std::string Screen::OtherWindow(int pid, const std::string& except) const {
    for (const auto& id : VisibleWindows(pid))
        if (id != except) return id;
    return {};
}

// xdotool takes the name as a regular expression; the anchors keep it from matching part of a
// longer title.
std::string Screen::WindowNamed(const std::string& name) const {
    const auto ids = Words(X({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}));
    return ids.empty() ? std::string() : ids.front();
}

bool Screen::Visible(const std::string& id) const {
    // A window that is gone yields no such line and counts as not visible, which Answer() relies
    // on.
    return X({"/usr/bin/xwininfo", "-id", id}).find("Map State: IsViewable") != std::string::npos;
}

Geometry Screen::Where(const std::string& id) const {
    const std::string text = X({"/usr/bin/xwininfo", "-id", id});
    auto field = [&](const char* key) {
        // A missing field becomes -1, so a vanished window has a width that WaitForSteadyWindow()
        // turns down.
        const auto p = text.find(key);
        return p == std::string::npos ? -1 : std::atoi(text.c_str() + p + std::strlen(key));
    };
    return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
}

std::string Screen::WaitForSteadyWindow(const std::function<std::string()>& find, std::chrono::milliseconds limit,
                                        const std::function<bool(const Geometry&)>& accept, Geometry* last) const {
    std::string seen;
    Geometry where;
    int same = 0;
    const bool settled = WaitUntil(
        [&] {
            const std::string id = find();
            const Geometry g = id.empty() ? Geometry{} : Where(id);
            const bool ok = !id.empty() && g.w > 0 && (!accept || accept(g));
            // Counts the looks that repeat the one before; another window, a move, a resize or a
            // refusal by accept starts again at 0. Six repeats mean seven equal looks, at least
            // 300 ms apart from first to last, so a window still being laid out is not taken.
            same = (ok && id == seen && g == where) ? same + 1 : 0;
            seen = id;
            where = g;
            return same >= 6;
        },
        limit);
    // Filled in after a timeout too, so that a failed test can tell where the window last was.
    if (last) *last = where;
    return settled ? seen : std::string();
}

// x and y count from the window's upper left corner; its place is asked afresh because the pointer
// moves in screen coordinates.
void Screen::Click(const std::string& id, int x, int y) const {
    const Geometry g = Where(id);
    X({"/usr/bin/xdotool", "mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "click", "1"});
}

void Screen::Keys(const std::string& id, const std::vector<std::string>& keys) const {
    // Focus and keys go in one command, and --sync waits for the focus, so that the keys do not
    // land in another window.
    std::vector<std::string> argv{"/usr/bin/xdotool", "windowfocus", "--sync", id, "key", "--clearmodifiers"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    X(argv);
}

void Screen::Type(const std::string& id, const std::string& text) const {
    X({"/usr/bin/xdotool", "windowfocus", "--sync", id, "type", "--delay", "30", text});
}

// A key sent before the window handles input can be lost, so it is sent up to five times, with two
// scaled seconds each for the window to go.
bool Screen::Answer(const std::string& id, const std::string& key) const {
    for (int attempt = 0; attempt < 5; ++attempt) {
        Keys(id, {key});
        if (WaitUntil([&] { return !Visible(id); }, 2s)) return true;
    }
    return false;
}

std::string Screen::Shot(const std::string& name, const std::vector<std::string>& ids) const {
    // The corners start beyond any screen position and at zero, so the first window sets them.
    // Windows of 100x50 at (10,20) and 100x100 at (60,40) give the crop 150x120+10+20. At least
    // one window is needed.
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
    std::error_code ec;
    // A picture from an earlier run must not pass for this one if the capture fails.
    fs::remove(file, ec);
    X({"/usr/bin/import", "-display", display_, "-window", "root", "-crop",
       std::to_string(x2 - x1) + "x" + std::to_string(y2 - y1) + "+" + std::to_string(x1) + "+" + std::to_string(y1),
       "+repage", file});
    return file;
}

void UpdaterE2E::SetUp() {
#ifdef QZ_WINE_PREFIX
    // Comes before UpdateExe() and BaseEnv(), which both depend on the variables it sets.
    TakeWineSystem();
#endif
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    // Beside the application folder, not in it, so that the searches through that folder do not
    // meet the run's own files.
    runtime = app.path() + "-run";
    fs::create_directories(runtime);
    // A runtime folder under XDG rules must be open to its owner alone.
    fs::permissions(runtime, fs::perms::owner_all);
    fs::copy_file(UpdateExe(), app.file("QZ_Update.exe"));
    env = BaseEnv();
    env.push_back("DISPLAY=" + display.name());
    env.push_back("QZ_WINE_DISPLAY=" + display.name()); // scripts/wine-run gives Wine this display alone
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    env.push_back("HOME=" + runtime);
    env.push_back("QT_QPA_PLATFORM=xcb");
    screen = std::make_unique<Screen>(env, display.name());
}

void UpdaterE2E::TearDown() {
    updater.reset();
#ifdef QZ_WINE_PREFIX
    // Every process of the run's Wine prefix goes with its server, the display's explorer among them.
    if (Win32Run()) {
        // The first call ends the server and the second waits until it is gone, so the next test
        // does not meet a prefix that is still shutting down.
        Capture({WineRun(), "--wineserver", WinePrefix(), "-k"}, env);
        Capture({WineRun(), "--wineserver", WinePrefix(), "-w"}, env);
    } else {
        auto wineEnv = env;
        wineEnv.push_back("WINEPREFIX=" + WinePrefix());
        Capture({"/usr/bin/wineserver", "-k"}, wineEnv);
        Capture({"/usr/bin/wineserver", "-w"}, wineEnv);
    }
#endif
    // A started replacement is no child of ours.
    for (int pid : ProcessesOf(app.file("QZ_Update.exe")))
        kill(pid, SIGKILL);
    // Has to come before the runtime folder is removed, since the output files lie in it.
    if (HasFailure()) std::cerr << UpdaterOutput();
    server.reset();
    std::error_code ec;
    fs::remove_all(runtime, ec);
}

// extraSetInfo is added at the end of the [SetInfo] section, so it needs its own line ends and may
// open further sections.
void UpdaterE2E::WriteSettings(int port, const std::string& extraSetInfo, const std::string& tempIni) {
    app.write("system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=" + std::to_string(port) +
                                "\r\nServerPath=" + serverPath + "\r\n" + extraSetInfo);
    app.write("update_temp.ini", tempIni);
}

// The manifest is built anew from the given files, so a later call does not carry over entries of
// an earlier one.
void UpdaterE2E::Publish(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string manifest = "[UpdateDec]\r\nFileVer=" + releaseVersion + "\r\n[FileMD5Value]\r\n";
    for (const auto& [key, body] : files) {
        const std::string rel = serverPath + "/" + key; // the folder takes "\" as a separator
        site.write(rel, body);
        // The digest is taken from the file as written to the site, so it fits the bytes that are
        // served; the key stays as given, backslashes included.
        manifest += key + "=" + Md5Of(site.file(rel)) + "\r\n";
    }
    site.write(serverPath + "/SerValueMD5.ini", manifest);
}

void UpdaterE2E::MakeRecordingProgram() {
#ifdef QZ_MANAGED_EXE
    // The small Windows program of the tests: started bare, it adds a line to starts.txt beside it.
    fs::copy_file(ManagedExe(), app.file("zv.exe"));
#else
    app.write("zv.exe", "#!/bin/sh\necho started >> '" + app.file("starts.txt") + "'\n");
    // The script needs the execute bit before the updater can start it.
    ASSERT_EQ(::chmod(app.file("zv.exe").c_str(), 0755), 0);
#endif
}

std::unique_ptr<Child> UpdaterE2E::StartUpdater() {
    // Each start gets its own numbered file, from 1 up; UpdaterOutput() goes through the same
    // numbers.
    const std::string out = runtime + "/updater" + std::to_string(++launches) + ".txt";
    // Closed on exec, so the child holds the file just as its standard error, the copy made under
    // number 2.
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> argv{app.file("QZ_Update.exe")};
#ifdef QZ_WINE_PREFIX
    // The wrapper and the prefix go in front: wrapper, prefix, updater.
    argv.insert(argv.begin(), {WineRun(), WinePrefix()});
#endif
    auto child = std::make_unique<Child>(argv, env, fd, 2);
    if (fd >= 0) close(fd);
    return child;
}

std::unique_ptr<Child> UpdaterE2E::StartOnDisplay(const std::vector<std::string>& argv) const {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    auto child = std::make_unique<Child>(argv, env, null, 2);
    if (null >= 0) close(null);
    return child;
}

// Gives the second updater its own runtime and home folders, so the two share the display but not
// those. It returns once a window has settled; if none does, the test is marked failed and the
// child is still handed back.
std::unique_ptr<Child> UpdaterE2E::StartOtherInstallation(const testsupport::TempDir& folder) {
    fs::copy_file(UpdateExe(), folder.file("QZ_Update.exe"));
    folder.write("system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=1\r\nServerPath=upd\r\n");
    folder.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=0\r\n");
    const std::string ownRuntime = folder.path() + "/run";
    fs::create_directories(ownRuntime);
    fs::permissions(ownRuntime, fs::perms::owner_all);
    std::vector<std::string> otherEnv = env;
    for (auto& v : otherEnv) {
        // Replaced in place: with a second entry of the same name added at the end, a lookup would
        // usually find the first.
        if (v.rfind("XDG_RUNTIME_DIR=", 0) == 0) v = "XDG_RUNTIME_DIR=" + ownRuntime;
        if (v.rfind("HOME=", 0) == 0) v = "HOME=" + ownRuntime;
    }
    auto child = std::make_unique<Child>(std::vector<std::string>{folder.file("QZ_Update.exe")}, otherEnv);
    const int pid = child->pid();
    EXPECT_FALSE(screen->WaitForSteadyWindow([&] { return screen->OtherWindow(pid, ""); }, 30s).empty())
        << "the other installation's updater shows no window";
    return child;
}

void UpdaterE2E::Start() {
    updater = StartUpdater();
    // Proves that the process was spawned, not that its window is up.
    ASSERT_GT(updater->pid(), 0);
}

std::string UpdaterE2E::UpdaterOutput() const {
    std::string all;
    for (int i = 1; i <= launches; ++i) {
        std::ifstream in(runtime + "/updater" + std::to_string(i) + ".txt");
        std::stringstream ss;
        ss << in.rdbuf();
        all += "--- start " + std::to_string(i) + ":\n" + ss.str();
    }
    return all;
}

std::optional<int> UpdaterE2E::WaitNotingWindows(Child& child, std::chrono::milliseconds limit, bool& shown) const {
    const auto end = Clock::now() + limit;
    std::optional<int> status;
    while (!(status = child.Wait(0ms)) && Clock::now() < end) {
        // shown is only ever raised, so the caller sets it to false beforehand; once it is true
        // the windows are not searched again.
        shown = shown || !screen->VisibleWindows(child.pid()).empty();
        std::this_thread::sleep_for(50ms);
    }
    return status;
}

std::vector<std::string> UpdaterE2E::LogMessages() const {
    std::vector<std::string> out;
    std::istringstream in(app.read("Update_Log.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The cut is made in cp936 bytes, before the conversion changes lengths. A line shorter
        // than 21 bytes is kept whole.
        out.push_back(platform::Cp936ToUtf8(line.size() >= 21 ? line.substr(21) : line));
    }
    return out;
}

int UpdaterE2E::Starts() const {
    const std::string s = app.read("starts.txt");
    // Counts line ends, so a line still being written is not yet a start.
    return int(std::count(s.begin(), s.end(), '\n'));
}

// Returns the count itself, so a start too many shows as well. With expected at 0 it does not wait
// at all.
int UpdaterE2E::WaitForStarts(int expected, std::chrono::milliseconds limit) const {
    WaitUntil([&] { return Starts() >= expected; }, limit);
    return Starts();
}

std::vector<std::string> UpdaterE2E::FilesEndingIn(const std::string& suffix) const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(app.path())) {
        const std::string name = e.path().filename().string();
        // The size test comes first because the subtraction would wrap for a shorter name. For
        // "a.dll.tmp" and ".tmp" the comparison starts at 9 - 4 = 5. Folders are matched as well
        // as files.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(fs::relative(e.path(), app.path()).generic_string());
    }
    return out;
}

std::vector<std::string> UpdaterE2E::FilesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    // rfind from position 0 can match at the start alone, so this tests for a prefix without
    // searching the rest of the name.
    for (const auto& e : fs::recursive_directory_iterator(app.path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(fs::relative(e.path(), app.path()).generic_string());
    return out;
}

} // namespace e2e
