// The self-replacing batch run for real under the command interpreter: the running updater (a copy
// of the test helper) is ended, replaced by the downloaded copy and started again, and the batch
// deletes itself; when a loop's bound is reached the old executable is put back and started.
//
// The batch ends EVERY process named QZ_Update.exe that the system shows: these tests must not run
// beside anything else that starts one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "engine/SelfReplace.h"
#include "engine/Shared.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimeFactor.h"
#include "tests/support/win32/Child.h"
#include "tests/support/win32/Drives.h"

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

bool Exists(const std::string& path) { return std::filesystem::exists(std::filesystem::path(testsupport::Wide(path))); }

// Polls until done() holds, at most `limit` (times the tests' time factor).
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class SelfReplaceBatchRun : public ::testing::Test {
  protected:
    void SetUp() override { UseFolder("my app & co"); }

    // The application folder, a sub-folder of the temporary one with this UTF-8 name.
    void UseFolder(const std::string& name) {
        folder = name;
        std::filesystem::create_directories(std::filesystem::path(testsupport::Wide(File("UpdateTmp"))));
        exePath = td.appDir() + T(folder) + "\\QZ_Update.exe";
    }

    std::string File(const std::string& name) const { return td.file(folder + "/" + name); }

    void RunBatch() {
        const std::string batch = td.appDir() + T(folder) + "\\QZ_Update.bat";
        ASSERT_TRUE(platform::WriteFileBytes(batch, SelfReplaceBatchFor(exePath)));
        ASSERT_TRUE(platform::StartDetachedScript(batch));
    }

    // Waits until the batch has deleted itself (at most `limit`).
    bool BatchGone(std::chrono::seconds limit) const {
        return WaitFor([&] { return !Exists(File("QZ_Update.bat")); }, limit);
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
    std::string folder;
    std::string exePath;
};

TEST_F(SelfReplaceBatchRun, EndsTheUpdaterSwapsInTheNewFileAndStartsIt) {
    // Every folder must reach the commands as the one name the file system knows, whatever the
    // console's code page: blanks and an ampersand; Chinese characters, which a Western system's
    // code page lacks; an accent, which it holds at another byte than cp936; a "%", which the
    // command interpreter expands, also around a variable's name; a caret, brackets and "!".
    for (const char* name : {"my app & co", "发票 系统", "Café", "Soft 100%", "%PATH% 100%", "a^b (1)!"}) {
        SCOPED_TRACE(name);
        UseFolder(name);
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
        EXPECT_FALSE(Exists(File("QZ_Update.exe.tmp")));
        EXPECT_NE(ReadAll(File("UpdateTmp/QZ_Update.exe")).find("QZWORD=old"), std::string::npos);
    }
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

// An updater copied from a disc is read-only: the batch replaces it all the same, and the new one
// stands without the mark.
TEST_F(SelfReplaceBatchRun, ReplacesAReadOnlyUpdater) {
    testsupport::CopyHelper(File("QZ_Update.exe"), "old");
    testsupport::CopyHelper(File("QZ_Update.exe.tmp"), "new");
    testsupport::CopyHelper(File("UpdateTmp/QZ_Update.exe"), "old");
    const std::string newImage = ReadAll(File("QZ_Update.exe.tmp"));
    ASSERT_TRUE(platform::SetReadOnly(exePath, true));
    // No updater runs: the mark alone is in the way, and the batch's taskkill finds nothing to end
    // (so this runs in the emulated 32-bit build too, whose taskkill cannot find a process).
    RunBatch();

    ASSERT_TRUE(BatchGone(120s));
    EXPECT_EQ(Starts(20s), "new ");
    EXPECT_TRUE(ReadAll(File("QZ_Update.exe")) == newImage) << "the old executable stayed";
    EXPECT_FALSE(Exists(File("QZ_Update.exe.tmp")));
    const DWORD attributes = ::GetFileAttributesW(testsupport::Wide(File("QZ_Update.exe")).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
    platform::SetReadOnly(exePath, false);
}

TEST_F(SelfReplaceBatchRun, DeletionBoundReachedStartsTheOldExecutableAgain) {
    // Another program holds the executable open without letting it be deleted.
    testsupport::CopyHelper(File("QZ_Update.exe"), "old");
    testsupport::CopyHelper(File("QZ_Update.exe.tmp"), "new");
    testsupport::CopyHelper(File("UpdateTmp/QZ_Update.exe"), "old");
    const HANDLE held = ::CreateFileW(testsupport::Wide(File("QZ_Update.exe")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunBatch();

    const bool gone = BatchGone(120s);
    ::CloseHandle(held);
    ASSERT_TRUE(gone);
    EXPECT_EQ(Starts(20s), "old ");
    EXPECT_NE(ReadAll(File("QZ_Update.exe.tmp")).find("QZWORD=new"), std::string::npos);
}

// A folder reached through a network path: the command interpreter cannot work there and takes the
// Windows folder, yet it finds the batch, named by its full path. A network folder whose path holds a
// "%" cannot be given to it either way: no batch is started there.
TEST_F(SelfReplaceBatchRun, RunsFromAFolderReachedThroughANetworkPath) {
    const testsupport::NetworkFolder share;
    if (share.unc().empty()) GTEST_SKIP() << "no network path to a folder of the test's own here";
    // A folder below the share: Wine's command interpreter does not find a batch at a share's top.
    const std::string local = share.local() + "my app\\", unc = share.unc() + "my app\\", record = File("starts.txt");
    std::filesystem::create_directories(std::filesystem::path(testsupport::Wide(local + "UpdateTmp")));
    testsupport::CopyHelper(local + "QZ_Update.exe", "old", record);
    testsupport::CopyHelper(local + "QZ_Update.exe.tmp", "new", record);
    testsupport::CopyHelper(local + "UpdateTmp\\QZ_Update.exe", "old", record);
    const std::string newImage = ReadAll(local + "QZ_Update.exe.tmp");
    const std::string batch = T(unc) + "QZ_Update.bat";
    ASSERT_TRUE(platform::WriteFileBytes(batch, SelfReplaceBatchFor(T(unc) + "QZ_Update.exe")));
    ASSERT_TRUE(platform::ScriptStartable(batch));
    ASSERT_TRUE(platform::StartDetachedScript(batch));

    ASSERT_TRUE(WaitFor([&] { return !Exists(local + "QZ_Update.bat"); }, 60s)) << "the batch did not run";
    EXPECT_TRUE(WaitFor([&] { return !ReadAll(record).empty(); }, 20s));
    EXPECT_EQ(ReadAll(record), "new\n");
    EXPECT_TRUE(ReadAll(local + "QZ_Update.exe") == newImage);
    EXPECT_FALSE(Exists(local + "QZ_Update.exe.tmp"));

    std::filesystem::create_directories(std::filesystem::path(testsupport::Wide(local + "100% %PATH%")));
    const std::string percent = T(unc) + "100% %PATH%\\QZ_Update.bat";
    ASSERT_TRUE(platform::WriteFileBytes(percent, "@echo off\r\n"));
    EXPECT_FALSE(platform::ScriptStartable(percent));
    EXPECT_FALSE(platform::StartDetachedScript(percent));
    EXPECT_TRUE(platform::ScriptStartable(File("QZ_Update.bat"))) << "a folder on a drive";
}

} // namespace

namespace {

// A folder that the console's code page cannot hold is named by its short name; one that has none
// (here: a folder that is gone, as on a volume without short names) cannot be named, and no batch is
// made for it. A Chinese system's console holds every such name as it is.
TEST(SelfReplaceBatchText, NamesTheFolderAsTheConsoleReadsIt) {
    TempDir td;
    const std::string present = "发票 系统", missing = "缺少 文件夹";
    std::filesystem::create_directories(std::filesystem::path(testsupport::Wide(td.file(present))));
    const bool chinese = ::GetOEMCP() == 936;
    for (const std::string& folder : {present, missing}) {
        SCOPED_TRACE(folder);
        const std::string exe = td.appDir() + T(folder) + "\\QZ_Update.exe";
        if (!chinese && folder == missing) {
            EXPECT_THROW(SelfReplaceBatchFor(exe), SelfReplaceUnnamed);
            continue;
        }
        const std::string text = SelfReplaceBatchFor(exe);
        const bool asItIs = text.find(T(folder)) != std::string::npos;
        EXPECT_EQ(asItIs, chinese);
        if (!chinese) {
            EXPECT_EQ(std::count_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }), 0);
            EXPECT_NE(text.find("~"), std::string::npos);
        }
        EXPECT_NE(text.find("\\QZ_Update.exe\"\r\n"), std::string::npos);
    }
}

} // namespace
