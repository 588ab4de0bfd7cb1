#pragma once
// End-to-end runs of the real QZ_Update.exe: a prepared application folder, a loopback update server
// in this process, a managed program that records its starts, and a virtual display of its own on
// which the test finds, answers, clicks and photographs the windows as a user would (xdotool).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "tests/support/HttpTestServer.h"
#include "tests/support/TempDir.h"

namespace e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A place in a window, in its client coordinates.
struct At {
    int x, y;
};
// Controls of the main window that the runs on both systems press.
constexpr At kCheckButton{140 + 46, 196 + 17};
constexpr At kSettingsLink{304 + 24, 248 + 6};

// A text as the program holds it (code page 936), from UTF-8.
std::string Gbk(const std::string& utf8);

// A child process started without a shell, with a given environment; ended when still running at the end.
class Child {
  public:
    // `fdOut`, when given, becomes the child's descriptor `fdAs`.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int fdOut = -1, int fdAs = -1);
    ~Child() { Terminate(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    int pid() const { return pid_; }
    // The exit status once the process has ended within the time; nothing otherwise.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL when it does not end in time.
    void Terminate();
    // SIGKILL at once, as a crash or a power cut would end it.
    void Kill();

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// PATH, LANG and the sanitizers' options of this process: the rest is set per run.
std::vector<std::string> BaseEnv();

// The waits here (Child::Wait, WaitUntil) take the tests' time factor (tests/support/TimeFactor.h).

#ifdef QZ_WINE_PREFIX
// The build whose program the runs take: the x86_64 one, or the i686 one under 32-bit Wine
// (scripts/win32-run) with QZ_WINE_SYSTEM=win32, which may name the locale too: win32/zh_CN.UTF-8. One
// variable, since a discovered test takes one: the x86_64 runs name their locale in QZ_WINE_LOCALE.
bool Win32Run();
// Spreads QZ_WINE_SYSTEM into the variables that the runs read: its locale into QZ_WINE_LOCALE, and
// for the emulated build win32-run's time factor into QZ_TIME_FACTOR, unless one was chosen.
void TakeWineSystem();
// The Wine prefix of the Windows program's runs: one for each system the tests imitate (QZ_WINE_LOCALE,
// the locale that scripts/wine-run gives Wine; a Western system when unset) and each of the two builds.
std::string WinePrefix();
// The script that runs a program of that build under its Wine: wine-run or win32-run.
std::string WineRun();
// A Linux path as the Windows programs name it, on the drive that maps the root.
std::string WindowsPath(const std::string& native);
// Pids of the Windows programs of the file at `native` that run under Wine, children of ours or not: a
// Windows program's first word is its Windows path, in any case; the script that started it is no such
// program.
std::vector<int> WindowsProcessesOf(const std::string& native);
#endif
// The program under test and the managed program of the tests, of the build the run takes.
std::string UpdateExe();
#ifdef QZ_MANAGED_EXE
std::string ManagedExe();
#endif

// Output of a command run without a shell (bounded in time).
std::string Capture(const std::vector<std::string>& argv, const std::vector<std::string>& env);

// A virtual display on a free number, for one test.
class VirtualDisplay {
  public:
    VirtualDisplay();
    ~VirtualDisplay();
    const std::string& name() const { return name_; }

  private:
    std::unique_ptr<Child> xvfb_;
    std::string name_;
};

struct Geometry {
    int x = -1, y = -1, w = -1, h = -1;
    bool operator==(const Geometry&) const = default;
};

// Polls until done() holds or the time is up; returns done().
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Pids of the processes whose executable is `exe` (native path), children of ours or not.
std::vector<int> ProcessesOf(const std::string& exe);

// MD5 of a file as 32 lower-case hexadecimal characters (coreutils).
std::string Md5Of(const std::string& path);

// Whether `want` appears in `seq` in order (other lines may lie between).
bool InOrder(const std::vector<std::string>& seq, const std::vector<std::string>& want);
std::string Join(const std::vector<std::string>& lines);

// The X side of one display: windows, their places, mouse, keys and screenshots.
class Screen {
  public:
    Screen(std::vector<std::string> env, std::string display) : env_(std::move(env)), display_(std::move(display)) {}

    std::string X(const std::vector<std::string>& argv) const { return Capture(argv, env_); }

    std::vector<std::string> VisibleWindows(int pid) const;
    // A shown window of the process other than `except` ("" when none).
    std::string OtherWindow(int pid, const std::string& except) const;
    // A shown window whose name is `name` (UTF-8), by any process ("" when none).
    std::string WindowNamed(const std::string& name) const;
    bool Visible(const std::string& id) const;
    Geometry Where(const std::string& id) const;

    // Waits for the window that find() names to stay the same, at the same place and size, for about half
    // a second: under load the first window shown can be replaced a moment later. `accept` may ask more
    // of the place. Returns "" when none settled in time; `last` then tells what was seen last.
    std::string WaitForSteadyWindow(const std::function<std::string()>& find, std::chrono::milliseconds limit,
                                    const std::function<bool(const Geometry&)>& accept = nullptr,
                                    Geometry* last = nullptr) const;

    // A left click at a position inside a window, as the user's mouse gives it.
    void Click(const std::string& id, int x, int y) const;
    // Keys to a window after giving it the input focus (there is no window manager to do it).
    void Keys(const std::string& id, const std::vector<std::string>& keys) const;
    void Type(const std::string& id, const std::string& text) const;
    // Answers a box as a user at the keyboard would: focus it, press a key; again while it stays.
    // Whether it went away.
    bool Answer(const std::string& id, const std::string& key) const;
    // The part of the screen that holds the windows, saved as <build>/screenshots/<name>.png.
    std::string Shot(const std::string& name, const std::vector<std::string>& ids) const;

  private:
    std::vector<std::string> env_;
    std::string display_;
};

// The real QZ_Update.exe copied into a temporary application folder, run on a display of the test's own
// with a runtime folder of its own. The updater's error output is shown when a test fails.
class UpdaterE2E : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // system.ini pointing at 127.0.0.1:`port`/`serverPath` with `extraSetInfo` lines, and update_temp.ini.
    void WriteSettings(int port, const std::string& extraSetInfo, const std::string& tempIni);
    // Files in the server's folder under `serverPath` (relative names with "\"), and the manifest that
    // lists them in this order.
    void Publish(const std::vector<std::pair<std::string, std::string>>& files);
    // The managed program zv.exe: records each start as a line of starts.txt.
    void MakeRecordingProgram();

    // Another start of the updater in the application folder.
    std::unique_ptr<Child> StartUpdater();
    // A program of the desktop (a window manager, a tray) on the test's display; ended with the object.
    std::unique_ptr<Child> StartOnDisplay(const std::vector<std::string>& argv) const;
    // Another installation's updater, a copy of the same build in `folder` (in manual mode, on the same
    // display, with a runtime folder of its own as another session would have), running once its window
    // shows.
    std::unique_ptr<Child> StartOtherInstallation(const testsupport::TempDir& folder);
    // The run under test, as `updater`.
    void Start();
    std::string UpdaterOutput() const;
    // Waits for the process to end, noting whether it showed a window meanwhile.
    std::optional<int> WaitNotingWindows(Child& child, std::chrono::milliseconds limit, bool& shown) const;

    std::string X(const std::vector<std::string>& argv) const { return screen->X(argv); }

    // The messages of the log, as UTF-8, without their time stamps.
    std::vector<std::string> LogMessages() const;
    int Starts() const;
    int WaitForStarts(int expected, std::chrono::milliseconds limit = 5s) const;
    // Relative names of every file under the application folder whose name ends in / starts with this.
    std::vector<std::string> FilesEndingIn(const std::string& suffix) const;
    std::vector<std::string> FilesStartingWith(const std::string& prefix) const;

    VirtualDisplay display;
    testsupport::TempDir app;  // the application folder
    testsupport::TempDir site; // the server's folder
    std::string serverPath = "upd";
    std::string releaseVersion = "3.1.0.0";
    std::string runtime;
    std::vector<std::string> env;
    std::unique_ptr<Screen> screen;
    std::unique_ptr<testsupport::HttpTestServer> server; // for fixtures that keep one for every test
    std::unique_ptr<Child> updater;
    int launches = 0;
};

} // namespace e2e
