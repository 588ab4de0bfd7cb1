/*
 * Exercises process listing, termination and launching with real processes. The tests copy
 * /bin/sleep under chosen names or write small shell scripts, start them, and check what waitpid
 * and /proc say or what the scripts leave in files. Sleepers from SpawnSleeper are children of the
 * test and have to be reaped by EndedByKill or EndChild, while programs started through the
 * platform functions report back through a file that WaitForLine polls. Polling loops give up
 * after ten seconds, so a failure does not hang the run.
 */
#include "platform/Process.h"

#include "platform/Text.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

using namespace std::chrono_literals;
using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

// A sleeping child of the test under the given executable file (a copy of /bin/sleep).
pid_t SpawnSleeper(const std::string& exe) {
    // 30 seconds outlast the quick checks, yet a sleeper that a failed assertion leaves behind
    // ends by itself.
    std::string seconds = "30";
    char* argv[] = {const_cast<char*>(exe.c_str()), seconds.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// Waits (bounded) for a child to end; true when SIGKILL ended it.
bool EndedByKill(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        // WNOHANG gives 0 while the child runs. The call that returns the pid also reaps the
        // child, so a second wait for it cannot succeed.
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

void EndChild(pid_t pid) {
    // A failed spawn gives -1, and kill(-1) would signal every process the user may signal; 0
    // would hit the test's own process group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::vector<platform::ProcessEntry> EntriesOf(pid_t pid) {
    std::vector<platform::ProcessEntry> found;
    for (auto& e : platform::SnapshotProcesses())
        if (e.pid == pid) found.push_back(e);
    return found;
}

void CopyExecutable(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
}

// Waits (bounded) until a file holds a complete last line.
std::string WaitForLine(const TempDir& dir, const std::string& rel) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        std::string text = dir.read(rel);
        // The newline marks the end: the script may have created the file without having finished
        // writing it. A timeout gives an empty string.
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(10ms);
    }
    return std::string();
}

} // namespace

TEST(ProcessTest, SnapshotNamesEveryCopyAndTerminateEndsOnlyThose) {
    TempDir dir;
    CopyExecutable("/bin/sleep", dir.file("zv.exe"));
    CopyExecutable("/bin/sleep", dir.file("other.exe"));
    const pid_t a = SpawnSleeper(dir.file("zv.exe"));
    const pid_t b = SpawnSleeper(dir.file("zv.exe"));
    const pid_t keep = SpawnSleeper(dir.file("other.exe"));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(keep, 0);

    // Full paths in cp936 with "\" separators, as the name-matching code expects them.
    std::vector<int> matches;
    for (const auto& e : platform::SnapshotProcesses())
        if (e.exeFile == dir.appDir() + "zv.exe") matches.push_back(e.pid);
    // Neither the snapshot's order nor which pid is lower is certain, so both sides are put in
    // ascending order.
    std::sort(matches.begin(), matches.end());
    EXPECT_EQ(matches, (std::vector<int>{std::min(a, b), std::max(a, b)}));
    ASSERT_EQ(EntriesOf(keep).size(), 1u);
    EXPECT_EQ(EntriesOf(keep)[0].exeFile, dir.appDir() + "other.exe");

    for (int pid : matches)
        EXPECT_TRUE(platform::TerminateProcess(pid));
    // Besides checking the signal, this reaps the child. Until then it would be a zombie, which
    // still accepts signals, and the last TerminateProcess could not be expected to fail.
    EXPECT_TRUE(EndedByKill(a));
    EXPECT_TRUE(EndedByKill(b));
    EXPECT_EQ(::waitpid(keep, nullptr, WNOHANG), 0) << "the other program must keep running";
    // A process that is gone (reaped) cannot be signalled.
    EXPECT_FALSE(platform::TerminateProcess(a));
    EndChild(keep);
}

TEST(ProcessTest, SnapshotNamesOfReplacedAndNonAsciiExecutables) {
    struct Case {
        const char* name;
        std::string fileUtf8;
        bool replaceWhileRunning;
    } cases[] = {
        {"plain", "zv.exe", false},
        {"replaced file: no \" (deleted)\" mark", "zv.exe", true},
        {"non-ASCII name in cp936", "\xE5\x8F\x91\xE7\xA5\xA8.exe", false}, // 发票.exe
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string exe = dir.path() + "/" + c.fileUtf8;
        CopyExecutable("/bin/sleep", exe);
        const pid_t pid = SpawnSleeper(exe);
        ASSERT_GT(pid, 0);
        if (c.replaceWhileRunning) {
            // Renaming a new file over the old one leaves the running process with an unlinked
            // inode, for which /proc shows the path with " (deleted)" added. Writing into the
            // running file itself would fail with ETXTBSY.
            CopyExecutable("/bin/sleep", exe + ".new");
            fs::rename(exe + ".new", exe);
        }
        const auto entries = EntriesOf(pid);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].exeFile, dir.appDir() + platform::Utf8ToCp936(c.fileUtf8));
        EndChild(pid);
    }
}

TEST(ProcessTest, StartProgramRunsTheFileItselfHiddenInItsFolder) {
    TempDir dir;
    // A name that a shell would take apart; started without one, it is just a file name.
    const std::string name = "a b;$(touch pwned).exe";
    // Reports pid, argument count, working folder and standard input on one line, such as "1234 0
    // /tmp/x/bin /dev/null". The output name is relative, so the file lands in bin only if the
    // program was started there.
    dir.write("bin/" + name, "#!/bin/sh\n"
                             "echo \"$$ $# $(pwd) $(readlink /proc/$$/fd/0)\" > started.txt\n");
    fs::permissions(dir.file("bin/" + name), fs::perms::owner_all);
    ASSERT_TRUE(platform::StartProgram(dir.appDir() + "bin\\" + name, true));

    const std::string line = WaitForLine(dir, "bin/started.txt");
    ASSERT_FALSE(line.empty());
    std::istringstream in(line);
    int pid = 0, argc = -1;
    std::string cwd, stdinTarget;
    in >> pid >> argc >> cwd >> stdinTarget;
    EXPECT_EQ(argc, 0);
    // Both sides are resolved because the temporary folder may be reached through a symbolic link.
    EXPECT_EQ(fs::canonical(cwd), fs::canonical(dir.file("bin")));
    EXPECT_EQ(stdinTarget, "/dev/null");
    EXPECT_FALSE(dir.exists("bin/pwned"));
    EXPECT_FALSE(dir.exists("pwned"));

    // Nobody waits for it, yet it leaves no zombie: its /proc entry goes away.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // A dead child that nobody has reaped keeps its /proc entry, so the entry vanishing shows that
    // it was reaped.
    while (fs::exists("/proc/" + std::to_string(pid)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

TEST(ProcessTest, StartProgramAndShellOpenFailForWhatCannotRun) {
    TempDir dir;
    dir.write("data.txt", "not a program");
    // Without any execute bit even the superuser cannot run it.
    fs::permissions(dir.file("data.txt"), fs::perms::owner_read | fs::perms::owner_write);
    dir.write("pe.exe", "MZ\x90"); // executable bit, but no format this system runs
    fs::permissions(dir.file("pe.exe"), fs::perms::owner_all);
    for (const std::string rel : {"missing.exe", "data.txt", "pe.exe"}) {
        SCOPED_TRACE(rel);
        EXPECT_FALSE(platform::StartProgram(dir.appDir() + rel, true));
        EXPECT_FALSE(platform::ShellOpen(dir.appDir() + rel));
    }
}

TEST(ProcessTest, ShellOpenStartsTheProgram) {
    TempDir dir;
    dir.write("zv.exe", "#!/bin/sh\necho started > opened.txt\n");
    fs::permissions(dir.file("zv.exe"), fs::perms::owner_all);
    ASSERT_TRUE(platform::ShellOpen(dir.appDir() + "zv.exe"));
    // opened.txt is relative in the script, so this also checks the working folder.
    EXPECT_EQ(WaitForLine(dir, "opened.txt"), "started\n");
}

TEST(ProcessTest, DetachedScriptRunsInItsOwnSession) {
    TempDir dir;
    const std::string name = "it's a b.sh"; // run by /bin/sh as an argument, never parsed
    dir.write(name, "cat /proc/$$/stat > stat.txt\necho >> stat.txt\n");
    ASSERT_TRUE(platform::StartDetachedScript(dir.appDir() + name));
    const std::string stat = WaitForLine(dir, "stat.txt");
    ASSERT_FALSE(stat.empty());
    // pid (comm) state ppid pgrp session ...
    const int pid = std::stoi(stat);
    // The name in parentheses may itself hold spaces or ")", so the fields are counted from the
    // last one.
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    std::string state;
    int ppid = 0, pgrp = 0, session = 0;
    rest >> state >> ppid >> pgrp >> session;
    // A session leader's session id and process group id equal its own pid.
    EXPECT_EQ(session, pid);
    EXPECT_EQ(pgrp, pid);
    EXPECT_NE(session, ::getsid(0));
    EXPECT_FALSE(platform::StartDetachedScript(dir.appDir() + "missing dir\\x.sh"));
}
