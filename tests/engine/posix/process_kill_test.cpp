// Termination by executable name on real processes, and the file version text of PE files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/ProcessKill.h"
#include "engine/Shared.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

class ProcessKillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AppDir = td.appDir();
        // Every child reads this pipe: a script that waits for a line waits with no child of its own.
        ASSERT_EQ(::pipe2(input_, O_CLOEXEC), 0);
    }
    void TearDown() override {
        EndAll();
        ::close(input_[0]);
        ::close(input_[1]);
    }

    void EndAll() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            int status;
            ::waitpid(pid, &status, 0);
        }
        pids_.clear();
    }

    // A copy of sleep as `rel` in the test's folder.
    std::string Program(const std::string& rel) {
        const std::string path = td.file(rel);
        if (!fs::exists(path)) {
            fs::create_directories(fs::path(path).parent_path());
            fs::copy_file("/bin/sleep", path);
            fs::permissions(path, fs::perms::owner_all);
        }
        return path;
    }
    // A script as `rel` in the test's folder that waits for a line of input.
    std::string Script(const std::string& rel, const std::string& firstLine = "#!/bin/sh") {
        td.write(rel, firstLine + "\nread line\n");
        fs::permissions(td.file(rel), fs::perms::owner_all);
        return td.file(rel);
    }

    // Starts `file` (named as `run`, from the folder `cwd` when given) with `args`, as the user `uid`
    // when given; gives its pid once it runs the program.
    pid_t Start(const std::string& file, std::vector<std::string> args = {}, const std::string& run = "",
                const std::string& cwd = "", int uid = -1) {
        const std::string name = run.empty() ? file : run;
        std::vector<char*> argv{const_cast<char*>(name.c_str())};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(input_[0], 0);
            const int out = ::open("/dev/null", O_WRONLY);
            if (out >= 0) ::dup2(out, 1);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
            if (uid >= 0 &&
                (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0))
                ::_exit(126);
            ::execv(name.c_str(), argv.data());
            ::_exit(127);
        }
        EXPECT_GT(pid, 0);
        pids_.push_back(pid);
        // Running the program once the kernel names the process after it (its first 15 bytes).
        const std::string comm = fs::path(file).filename().string().substr(0, 15);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
            std::string seen;
            std::getline(in, seen);
            if (seen == comm && Running(pid)) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "process did not start: " << file;
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        return pid;
    }
    pid_t StartNamed(const std::string& name) { return Start(Program(name), {"300"}); }
    // A program name of this test's own: nothing else on the machine that ends programs by name meets it.
    std::string Unique(const std::string& stem) const {
        return stem + "-" + fs::path(td.path()).filename().string().substr(7) + ".exe";
    }

    // True when the child ended by SIGKILL within a few seconds; reaps it.
    bool Killed(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        std::erase(pids_, pid);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    static bool Running(pid_t pid) {
        int status;
        return ::waitpid(pid, &status, WNOHANG) == 0;
    }

    TempDir td;
    std::vector<pid_t> pids_;
    int input_[2] = {-1, -1};
};

TEST_F(ProcessKillTest, EndsEveryMatchAndKeepsOthers) {
    // The folder's random part makes the names unique to this test and mixes the letters' case.
    const std::string tag = fs::path(td.path()).filename().string();
    const std::string name = "QzK-" + tag + ".exe";
    const std::string other = "QzK-" + tag + "-other.exe";
    const std::string fullPath = td.appDir() + name;

    const struct {
        const char* label;
        std::string given;
        bool ends;
    } cases[] = {
        {"exact name", name, true},
        {"capitals", platform::AsciiUpper(name), true},
        {"full path", fullPath, true},
        {"full path, other case", platform::AsciiUpper(fullPath), true},
        {"full path in another folder", "\\elsewhere\\" + name, false},
        {"name without extension", "QzK-" + tag, false},
        {"empty name", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const pid_t a1 = StartNamed(name);
        const pid_t a2 = StartNamed(name);
        const pid_t b = StartNamed(other);

        KillProcessByName(c.given);

        if (c.ends) {
            EXPECT_TRUE(Killed(a1));
            EXPECT_TRUE(Killed(a2));
        } else {
            std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(Running(a1));
            EXPECT_TRUE(Running(a2));
        }
        EXPECT_TRUE(Running(b));
        EndAll();
    }
}

TEST_F(ProcessKillTest, SmallLettersMatchCapitalisedFileName) {
    const std::string tag = fs::path(td.path()).filename().string();
    const std::string name = "QZK-" + platform::AsciiUpper(tag) + ".EXE";
    const pid_t pid = StartNamed(name);
    std::string lower = name;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    KillProcessByName(lower);
    EXPECT_TRUE(Killed(pid));
}

// Another installation's copy of the program, under the same name, is no process of this folder.
TEST_F(ProcessKillTest, EndsOnlyTheApplicationFoldersOwnFile) {
    AppDir = td.appDir() + "app\\";
    const std::string name = Unique("zv");
    const pid_t own = Start(Program("app/" + name), {"300"});
    const pid_t ownByRelativeName = Start(Program("app/" + name), {"300"}, "./" + name, td.file("app"));
    const pid_t elsewhere = Start(Program("other/" + name), {"300"});
    const pid_t above = Start(Program(name), {"300"});

    KillProcessByName(name);

    EXPECT_TRUE(Killed(own));
    EXPECT_TRUE(Killed(ownByRelativeName));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(Running(elsewhere));
    EXPECT_TRUE(Running(above));
}

// The swap follows the call at once: each ended process has exited (and let go of its files) by the
// time the call returns, so that it can be reaped without waiting. Several rounds of several.
TEST_F(ProcessKillTest, ReturnsOnceTheEndedProcessesHaveExited) {
    const std::string name = Unique("zv");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<pid_t> started;
        for (int i = 0; i < 4; ++i)
            started.push_back(StartNamed(name));
        KillProcessByName(name);
        for (pid_t pid : started) {
            int status = 0;
            const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
            EXPECT_EQ(reaped, pid) << "still running when the call returned";
            if (reaped == pid) std::erase(pids_, pid); // its number is free again: never signalled
        }
        EndAll();
    }
}

// A script runs under its interpreter's image; it is found by its own file all the same.
TEST_F(ProcessKillTest, EndsAProgramThatRunsThroughAnInterpreter) {
    const struct {
        const char* label;
        std::string folder;
        std::string name;
        std::string firstLine;
        bool relative; // started by a name relative to its folder
    } cases[] = {
        {"shell script", "a", Unique("zv"), "#!/bin/sh", false},
        {"started by a relative name", "b", Unique("zv"), "#!/bin/sh", true},
        {"an argument on the first line", "c", Unique("zv"), "#!/bin/sh -e", false},
        {"a name longer than the kernel keeps", "d", Unique("Tavlo-invoicing-client"), "#!/bin/sh", false},
        {"blanks in the folder and the name", "e f", Unique("zv 2"), "#!/bin/sh", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string& folder = c.folder;
        AppDir = td.appDir() + folder + "\\";
        const std::string file = Script(folder + "/" + c.name, c.firstLine);
        const pid_t own = c.relative ? Start(file, {}, "./" + c.name, td.file(folder)) : Start(file);
        // The same script in another folder, and a program that has the folder's file open by name.
        const pid_t elsewhere = Start(Script(folder + "-other/" + c.name, c.firstLine));
        const pid_t reader = Start("/usr/bin/tail", {"-f", file});

        KillProcessByName(c.name);

        EXPECT_TRUE(Killed(own));
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(Running(elsewhere));
        EXPECT_TRUE(Running(reader));
        EndAll();
    }
}

// Run as the superuser, the updater could end anyone's program: another user's process of the very
// same file stays.
TEST_F(ProcessKillTest, LeavesOtherUsersProcessesAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to start another user's process";
    fs::permissions(td.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    const std::string program = Program(Unique("zv"));
    fs::permissions(program, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    const std::string script = Script(Unique("run"));
    fs::permissions(script, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    const int nobody = 65534;
    const pid_t others = Start(program, {"300"}, "", "", nobody);
    const pid_t othersScript = Start(script, {}, "", "", nobody);
    const pid_t own = Start(program, {"300"});
    const pid_t ownScript = Start(script);

    KillProcessByName(fs::path(program).filename().string());
    KillProcessByName(fs::path(script).filename().string());

    EXPECT_TRUE(Killed(own));
    EXPECT_TRUE(Killed(ownScript));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(Running(others));
    EXPECT_TRUE(Running(othersScript));
}

// ---- file version text

void Put16(std::string& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, std::size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// A minimal 32-bit PE image whose only section holds a resource tree with one resource of `type`;
// for RT_VERSION (16) it is a VS_VERSIONINFO block with the given fixed file version.
std::string PeImage(uint32_t type, uint32_t versionMS, uint32_t versionLS) {
    const std::size_t peOff = 0x40, opt = peOff + 24, sections = opt + 224, raw = 0x200;
    const uint32_t rva = 0x1000;
    const std::size_t block = 0x58, blockLen = 40 + 52, rsrcSize = block + blockLen;
    std::string b(raw + 0x200, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, peOff);
    std::memcpy(&b[peOff], "PE\0\0", 4);
    Put16(b, peOff + 4, 0x14C);   // i386
    Put16(b, peOff + 6, 1);       // one section
    Put16(b, peOff + 20, 224);    // optional header size
    Put16(b, peOff + 22, 0x0102); // executable, 32-bit
    Put16(b, opt, 0x10B);         // PE32
    Put32(b, opt + 92, 16);       // data directories
    Put32(b, opt + 96 + 16, rva); // resource directory
    Put32(b, opt + 96 + 20, static_cast<uint32_t>(rsrcSize));
    std::memcpy(&b[sections], ".rsrc", 5);
    Put32(b, sections + 8, static_cast<uint32_t>(rsrcSize));
    Put32(b, sections + 12, rva);
    Put32(b, sections + 16, 0x200);
    Put32(b, sections + 20, raw);
    // Resource tree: type -> name 1 -> language 0x409 -> data entry.
    const std::size_t r = raw;
    Put16(b, r + 14, 1);
    Put32(b, r + 16, type);
    Put32(b, r + 20, 0x80000000u | 0x18);
    Put16(b, r + 0x18 + 14, 1);
    Put32(b, r + 0x18 + 16, 1);
    Put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
    Put16(b, r + 0x30 + 14, 1);
    Put32(b, r + 0x30 + 16, 0x409);
    Put32(b, r + 0x30 + 20, 0x48);
    Put32(b, r + 0x48, rva + static_cast<uint32_t>(block));
    Put32(b, r + 0x48 + 4, static_cast<uint32_t>(blockLen));
    // VS_VERSIONINFO: lengths, type, the key in UTF-16, padding, the fixed record.
    const std::size_t v = r + block;
    Put16(b, v, static_cast<uint16_t>(blockLen));
    Put16(b, v + 2, 52);
    const char key[] = "VS_VERSION_INFO";
    for (std::size_t i = 0; i < sizeof key; ++i)
        Put16(b, v + 6 + 2 * i, static_cast<uint16_t>(key[i]));
    Put32(b, v + 40, 0xFEEF04BD);
    Put32(b, v + 44, 0x00010000);
    Put32(b, v + 48, versionMS);
    Put32(b, v + 52, versionLS);
    return b;
}

TEST(FileVersionText, FixedVersionOrZeros) {
    TempDir td;
    const struct {
        const char* label;
        std::string bytes; // empty: no file
        std::string text;
    } cases[] = {
        {"version 2.10.0.3", PeImage(16, 0x0002000A, 0x00000003), "2.10.0.3"},
        {"largest parts", PeImage(16, 0xFFFFFFFF, 0xFFFFFFFF), "65535.65535.65535.65535"},
        {"fixed version 0.0.0.0", PeImage(16, 0, 0), "0.0.0.0"},
        {"no version resource", PeImage(3, 0x0002000A, 0x00000003), "0.0.0.0"},
        {"not a PE file", "just some text", "0.0.0.0"},
        {"missing file", "", "0.0.0.0"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string rel = "f" + std::to_string(n++) + ".exe";
        if (!c.bytes.empty()) td.write(rel, c.bytes);
        EXPECT_EQ(GetFileVersionText(td.appDir() + rel), c.text);
    }
}

} // namespace
