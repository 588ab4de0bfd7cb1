// The POSIX self-replacing script run for real on a dummy updater in a temporary folder.
//
// The script ends EVERY process named QZ_Update.exe on the machine: these tests must not run beside
// anything else that starts one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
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
        if (dummy > 0) {
            ::kill(dummy, SIGKILL);
            int status;
            ::waitpid(dummy, &status, 0);
        }
    }

    std::string File(const std::string& name) const { return td.file(folder + "/" + name); }
    // A program that records which copy ran.
    std::string Program(const std::string& word) const {
        return "#!/bin/sh\nprintf " + word + " > '" + marker + "'\n";
    }

    // The running updater: a copy of sleep named QZ_Update.exe.
    void StartDummy() {
        std::filesystem::copy_file("/bin/sleep", File("QZ_Update.exe"));
        std::filesystem::permissions(File("QZ_Update.exe"), std::filesystem::perms::owner_all);
        const std::string path = File("QZ_Update.exe");
        char arg[] = "300";
        char* argv[] = {const_cast<char*>(path.c_str()), arg, nullptr};
        ASSERT_EQ(posix_spawn(&dummy, path.c_str(), nullptr, nullptr, argv, environ), 0);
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
};

TEST_F(SelfReplaceScript, EndsTheUpdaterSwapsInTheNewFileAndStartsIt) {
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
