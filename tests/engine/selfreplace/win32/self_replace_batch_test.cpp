// The self-replacing batch run for real under the command interpreter: the running updater (a copy
// of the test helper) is ended, replaced by the downloaded copy and started again, and the batch
// deletes itself; when a loop's bound is reached the old executable is put back and started.
//
// The batch ends EVERY process named QZ_Update.exe that the system shows: these tests must not run
// beside anything else that starts one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/SelfReplace.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimeFactor.h"
#include "tests/support/win32/Child.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::TempDir;

std::string ReadAll(const std::string& path) {
    std::ifstream in(std::filesystem::path(testsupport::Wide(path)), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class SelfReplaceBatchRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // Blanks and an ampersand in the folder: every path must reach the commands as one name.
        std::filesystem::create_directories(td.file(folder + "/UpdateTmp"));
        exePath = td.appDir() + folder + "\\QZ_Update.exe";
    }

    std::string File(const std::string& name) const { return td.file(folder + "/" + name); }

    void RunBatch() {
        const std::string batch = td.appDir() + folder + "\\QZ_Update.bat";
        ASSERT_TRUE(platform::WriteFileBytes(batch, BuildSelfReplaceBatch(exePath)));
        ASSERT_TRUE(platform::StartDetachedScript(batch));
    }

    // Waits until the batch has deleted itself (at most `limit`).
    bool BatchGone(std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(limit);
        while (std::filesystem::exists(File("QZ_Update.bat"))) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // The words of the copies started so far, after the batch has ended.
    std::string Starts(std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(limit);
        while (ReadAll(File("starts.txt")).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(300ms); // a second start would show by now
        std::string words;
        std::istringstream lines(ReadAll(File("starts.txt")));
        for (std::string word, show; lines >> word >> show;) words += word + " ";
        return words;
    }

    TempDir td;
    const std::string folder = "my app & co";
    std::string exePath;
};

TEST_F(SelfReplaceBatchRun, EndsTheUpdaterSwapsInTheNewFileAndStartsIt) {
    testsupport::CopyHelper(File("QZ_Update.exe"), "old");
    testsupport::CopyHelper(File("QZ_Update.exe.tmp"), "new");
    testsupport::CopyHelper(File("UpdateTmp/QZ_Update.exe"), "old");
    const std::string newImage = ReadAll(File("QZ_Update.exe.tmp"));
    Child running(File("QZ_Update.exe"), {"sleep", "600000"});
    ASSERT_TRUE(running.started());
    RunBatch();

    EXPECT_TRUE(running.Ended(30000));
    ASSERT_TRUE(BatchGone(60s));
    EXPECT_EQ(Starts(20s), "new ");
    EXPECT_EQ(ReadAll(File("QZ_Update.exe")), newImage);
    EXPECT_FALSE(std::filesystem::exists(File("QZ_Update.exe.tmp")));
    EXPECT_NE(ReadAll(File("UpdateTmp/QZ_Update.exe")).find("QZWORD=old"), std::string::npos);
}

TEST_F(SelfReplaceBatchRun, RenameBoundReachedPutsTheOldExecutableBack) {
    testsupport::CopyHelper(File("QZ_Update.exe"), "old");
    testsupport::CopyHelper(File("UpdateTmp/QZ_Update.exe"), "old"); // no new file was downloaded
    Child running(File("QZ_Update.exe"), {"sleep", "600000"});
    ASSERT_TRUE(running.started());
    RunBatch();

    EXPECT_TRUE(running.Ended(30000));
    ASSERT_TRUE(BatchGone(120s));
    EXPECT_EQ(Starts(20s), "old ");
    EXPECT_NE(ReadAll(File("QZ_Update.exe")).find("QZWORD=old"), std::string::npos);
}

TEST_F(SelfReplaceBatchRun, DeletionBoundReachedStartsTheOldExecutableAgain) {
    // A read-only executable is never deleted by the batch's del.
    testsupport::CopyHelper(File("QZ_Update.exe"), "old");
    testsupport::CopyHelper(File("QZ_Update.exe.tmp"), "new");
    testsupport::CopyHelper(File("UpdateTmp/QZ_Update.exe"), "old");
    ASSERT_TRUE(platform::SetReadOnly(exePath, true));
    RunBatch();

    ASSERT_TRUE(BatchGone(120s));
    EXPECT_EQ(Starts(20s), "old ");
    EXPECT_NE(ReadAll(File("QZ_Update.exe.tmp")).find("QZWORD=new"), std::string::npos);
    platform::SetReadOnly(exePath, false);
}

} // namespace
