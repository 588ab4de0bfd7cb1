// The self-replacing script: the Windows batch text byte for byte, and the POSIX script run for real
// on a dummy updater in a temporary folder, beside another installation's copy that must keep running.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/SelfReplace.h"
#include "engine/Shared.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"

extern char** environ;

using namespace std::chrono_literals;
using testsupport::TempDir;

namespace {

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The batch for an executable at F + "QZ_Update.exe", F standing for its folder.
const char* const kBatchTemplate =
    "@echo off\r\n"
    "taskkill /f /im QZ_Update.exe\r\n"
    " ping -n 1 127.1>nul \r\n"
    "set n=0\r\n"
    ":try\r\n"
    "if %n% geq 20 goto back\r\n"
    "set /a n+=1\r\n"
    "if %n% gtr 1 ping -n 2 127.1>nul\r\n"
    "del \"<F>QZ_Update.exe\"\r\n"
    "if exist \"<F>QZ_Update.exe\" goto try\r\n"
    "set n=0\r\n"
    ":loop\r\n"
    "if %n% geq 20 goto back\r\n"
    "set /a n+=1\r\n"
    "if %n% gtr 1 ping -n 2 127.1>nul\r\n"
    "ren \"<F>QZ_Update.exe.tmp\" \"QZ_Update.exe\"\r\n"
    "if not exist \"<F>QZ_Update.exe\" goto loop\r\n"
    ":back\r\n"
    "if not exist \"<F>QZ_Update.exe\" copy \"<F>UpdateTmp\\QZ_Update.exe\" \"<F>QZ_Update.exe\">nul\r\n"
    "start \"\" \"<F>QZ_Update.exe\"\r\n"
    "del %0\r\n";

TEST(SelfReplaceBatch, BoundedTextByteForByte) {
    for (const std::string& folder :
         {std::string("D:\\Fp\\"), std::string("C:\\Program Files\\Tavlo Fp\\"), T("E:\\发票 系统\\")}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(BuildSelfReplaceBatch(folder + "QZ_Update.exe"), Replace(kBatchTemplate, "<F>", folder));
    }
}

TEST(SelfReplaceBatch, KeepsTheElevenStepsInOrder) {
    // The unbounded steps, unchanged, each still in the text and in this order.
    const char* const steps[] = {"@echo off",
                                 "taskkill /f /im QZ_Update.exe",
                                 " ping -n 1 127.1>nul ",
                                 ":try",
                                 "del \"D:\\Fp\\QZ_Update.exe\"",
                                 "if exist \"D:\\Fp\\QZ_Update.exe\" goto try",
                                 ":loop",
                                 "ren \"D:\\Fp\\QZ_Update.exe.tmp\" \"QZ_Update.exe\"",
                                 "if not exist \"D:\\Fp\\QZ_Update.exe\" goto loop",
                                 "start \"\" \"D:\\Fp\\QZ_Update.exe\"",
                                 "del %0"};
    const std::string text = "\r\n" + BuildSelfReplaceBatch("D:\\Fp\\QZ_Update.exe");
    std::size_t at = 0;
    for (const char* step : steps) {
        at = text.find("\r\n" + std::string(step) + "\r\n", at);
        ASSERT_NE(at, std::string::npos) << step;
        ++at;
    }
    EXPECT_EQ(text.substr(text.size() - 8), "del %0\r\n");
}

TEST(SelfReplaceBatch, OtherExecutableNameInLinesThatNameTheRunningOne) {
    const std::string text = BuildSelfReplaceBatch("D:\\Fp\\Up2.exe");
    EXPECT_NE(text.find("\r\ntaskkill /f /im Up2.exe\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\ndel \"D:\\Fp\\Up2.exe\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nren \"D:\\Fp\\QZ_Update.exe.tmp\" \"QZ_Update.exe\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nstart \"\" \"D:\\Fp\\Up2.exe\"\r\n"), std::string::npos);
}

TEST(SelfReplaceStart, ThrowsWhenTheScriptCannotBeWritten) {
    TempDir td;
    AppDir = td.appDir();
    // A folder stands where the script must be written.
    td.write("QZ_Update.bat\\keep.txt", "x");
    ASSERT_TRUE(std::filesystem::is_directory(td.file("QZ_Update.bat")));
    EXPECT_THROW(StartSelfReplace(), std::exception);
    EXPECT_EQ(td.read("QZ_Update.bat\\keep.txt"), "x");
}

// ---- the POSIX script, for real

class SelfReplaceScript : public ::testing::Test {
  protected:
    void SetUp() override {
        // Blanks, quotes and shell syntax in the folder: every path must reach the commands unchanged.
        folder = "it's a \"app\" $(dir) `x`";
        std::filesystem::create_directories(td.file(folder));
        exePath = td.appDir() + folder + "\\QZ_Update.exe";
        marker = td.file("marker");
    }
    void TearDown() override {
        for (pid_t pid : {dummy, other}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGKILL);
            int status;
            ::waitpid(pid, &status, 0);
        }
    }

    std::string File(const std::string& name) const { return td.file(folder + "/" + name); }
    // A program that records which copy ran.
    std::string Program(const std::string& word) const {
        return "#!/bin/sh\nprintf " + word + " > '" + marker + "'\n";
    }

    // A running copy of sleep at `path`, or a script that waits; waits until it runs as that file.
    pid_t StartSleeper(const std::string& path, bool script = false) {
        if (script) {
            // It waits to open a pipe that nobody writes: no child of its own outlives it.
            const std::string fifo = td.file("never written");
            EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            std::ofstream(path) << "#!/bin/sh\nread line < '" + fifo + "'\n";
        } else {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::filesystem::copy_file("/bin/sleep", path);
        }
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        char arg[] = "300";
        char* argv[] = {const_cast<char*>(path.c_str()), arg, nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        // The kernel names the process after its file once it runs it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string comm;
        while (comm != "QZ_Update.exe" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
            std::getline(in, comm);
        }
        EXPECT_EQ(comm, "QZ_Update.exe");
        return pid;
    }
    // The running updater: a copy of sleep named QZ_Update.exe, or a script of that name.
    void StartDummy(bool script = false) { dummy = StartSleeper(File("QZ_Update.exe"), script); }
    // Another installation's updater, in a folder beside this one.
    void StartOther() { other = StartSleeper(td.file("another installation/QZ_Update.exe")); }
    bool OtherRuns() const {
        int status;
        return ::waitpid(other, &status, WNOHANG) == 0;
    }

    void RunScript() {
        const std::string script = td.appDir() + folder + "\\QZ_Update.bat";
        ASSERT_TRUE(platform::WriteFileBytes(script, BuildSelfReplaceScript(exePath)));
        ASSERT_TRUE(platform::StartDetachedScript(script));
    }

    bool DummyKilled() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        int status = 0;
        while (::waitpid(dummy, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        dummy = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // Waits for the started copy to leave its mark and the script to delete itself.
    std::string WaitForRun(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (td.read("marker").size() == 3 && !std::filesystem::exists(File("QZ_Update.bat"))) break;
            std::this_thread::sleep_for(20ms);
        }
        return td.read("marker");
    }

    TempDir td;
    std::string folder, exePath, marker;
    pid_t dummy = -1;
    pid_t other = -1;
};

TEST_F(SelfReplaceScript, EndsTheUpdaterSwapsInTheNewFileAndStartsIt) {
    StartOther();
    StartDummy();
    td.write(folder + "/QZ_Update.exe.tmp", Program("new")); // saved without the execute bit
    td.write(folder + "/UpdateTmp/QZ_Update.exe", Program("old"));
    RunScript();

    EXPECT_TRUE(DummyKilled());
    EXPECT_EQ(WaitForRun(20s), "new");
    EXPECT_EQ(td.read(folder + "/QZ_Update.exe"), Program("new"));
    EXPECT_FALSE(std::filesystem::exists(File("QZ_Update.exe.tmp")));
    EXPECT_FALSE(std::filesystem::exists(File("QZ_Update.bat")));
    EXPECT_EQ(td.read(folder + "/UpdateTmp/QZ_Update.exe"), Program("old"));
    EXPECT_TRUE(OtherRuns()) << "another installation's updater was ended";
}

// An updater that runs through an interpreter is found by its own file, as termination by name finds it.
TEST_F(SelfReplaceScript, EndsAnUpdaterThatRunsThroughAnInterpreter) {
    StartOther();
    StartDummy(true);
    td.write(folder + "/QZ_Update.exe.tmp", Program("new"));
    RunScript();

    EXPECT_TRUE(DummyKilled());
    EXPECT_EQ(WaitForRun(20s), "new");
    EXPECT_TRUE(OtherRuns()) << "another installation's updater was ended";
}

TEST_F(SelfReplaceScript, RenameBoundReachedPutsTheOldExecutableBack) {
    StartDummy();
    td.write(folder + "/UpdateTmp/QZ_Update.exe", Program("old")); // no new file was downloaded
    RunScript();

    EXPECT_TRUE(DummyKilled());
    EXPECT_EQ(WaitForRun(40s), "old");
    EXPECT_EQ(td.read(folder + "/QZ_Update.exe"), Program("old"));
    EXPECT_FALSE(std::filesystem::exists(File("QZ_Update.bat")));
}

TEST_F(SelfReplaceScript, DeletionBoundReachedLeavesTheNewFileAndEnds) {
    // Nothing can delete a folder that stands at the executable's path with a file in it.
    td.write(folder + "/QZ_Update.exe/inside", "x");
    td.write(folder + "/QZ_Update.exe.tmp", Program("new"));
    RunScript();

    const auto deadline = std::chrono::steady_clock::now() + 40s;
    while (std::filesystem::exists(File("QZ_Update.bat")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(std::filesystem::exists(File("QZ_Update.bat")));
    EXPECT_TRUE(std::filesystem::is_directory(File("QZ_Update.exe")));
    EXPECT_EQ(td.read(folder + "/QZ_Update.exe.tmp"), Program("new"));
    EXPECT_EQ(td.read("marker"), "");
}

} // namespace
