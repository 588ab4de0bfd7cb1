// The updater in a folder reached through a network path, where the command interpreter cannot work.
// Where the path also holds a "%", it cannot be given the path either, so the batch cannot run there: the
// self-update fails before anything is written, saying why, and counts as failed. Where the batch runs,
// the updater that it starts works in its application folder all the same.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "platform/Text.h"
#include "tests/app/run_fixture.h"
#include "tests/support/Programs.h"
#include "tests/support/win32/Child.h"
#include "tests/support/win32/Drives.h"

using namespace runtest;

namespace {

class NetworkFolderRunTest : public RunTest {};

std::string ReadAll(const std::string& utf8) {
    std::ifstream in(std::filesystem::path(testsupport::Wide(utf8)), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& utf8, const std::string& bytes) {
    std::ofstream(std::filesystem::path(testsupport::Wide(utf8)), std::ios::binary) << bytes;
}

} // namespace

TEST_F(NetworkFolderRunTest, ASelfUpdateThatTheBatchCannotRunFromThereFailsWithTheReason) {
    const testsupport::NetworkFolder share;
    if (share.unc().empty()) GTEST_SKIP() << "no network path to a folder of the test's own here";
    const std::string local = share.local() + "Soft 100%\\", unc = C(share.unc()) + "Soft 100%\\";
    std::filesystem::create_directories(std::filesystem::path(testsupport::Wide(local)));
    WriteAll(local + "system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=1\r\nServerPath=upd\r\nExeFileName=\r\n");
    WriteAll(local + "update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n");
    WriteAll(local + "Update_Log.txt", "");
    WriteAll(local + "QZ_Update.exe", "old updater");
    form = std::make_unique<TFMain>(unc);
    form->tmr_main.SetEnabled(false);
    // The run's download of the new updater is in.
    WriteAll(local + "QZ_Update.exe.tmp", testsupport::ProgramForThisSystem());
    *UpdateList = {"QZ_Update.exe"};
    SelfUpdate = true;
    DoneDownloads = 1;
    form->FDownIndex = 1;

    form->tmr_threadTimer(nullptr);

    EXPECT_EQ(LogMessagesOf(ReadAll(local + "Update_Log.txt")), (std::vector<std::string>{C("共下载1个文件！"),
                                             C("程序所在的网络文件夹路径中含有“%”，批处理无法运行，自动升级系统不能更新：") + unc +
                                                 "QZ_Update.bat",
                                             C("升级失败！")}));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(testsupport::Wide(local + "QZ_Update.bat"))));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(testsupport::Wide(local + "QZ_Update.exe.tmp"))));
    EXPECT_EQ(ReadAll(local + "QZ_Update.exe"), "old updater");
    const platform::IniFile temp(unc + "update_temp.ini");
    EXPECT_EQ(temp.ReadString("SelfUpdate", "Failed", ""), "1");
    EXPECT_FALSE(temp.ReadString("TimeInf", "Self", "").empty());
    CloseForm();
}

// Started by its batch, the updater works in its application folder, from a folder on a drive and from
// one reached through a network path, where the command interpreter that starts it works in the Windows
// folder. So does the managed program that it starts with no folder of its own.
TEST_F(NetworkFolderRunTest, AStartAfterAHandoverWorksInTheApplicationFolder) {
    const testsupport::NetworkFolder share;
    struct Folder {
        const char* label;
        std::string local, program; // UTF-8, with a trailing backslash; the updater's spelling in cp936
    };
    // Names that the command interpreter reads apart where they are not quoted, and Chinese characters.
    const std::string odd = "发票 系统 (1)&^ 100%", net = "网络 软件 & (2)";
    std::vector<Folder> folders = {{"a folder on a drive", dir.path() + "\\" + odd + "\\", dir.appDir() + C(odd) + "\\"}};
    if (!share.unc().empty())
        folders.push_back({"a network folder", share.local() + net + "\\", C(share.unc() + net) + "\\"});
    wchar_t windows[MAX_PATH];
    ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    for (const Folder& f : folders) {
        SCOPED_TRACE(f.label);
        SetUp();
        std::filesystem::create_directories(std::filesystem::path(testsupport::Wide(f.local)));
        WriteAll(f.local + "system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=1\r\nServerPath=upd\r\n");
        WriteAll(f.local + "update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n[SelfUpdate]\r\nHandedOver=1\r\n");
        WriteAll(f.local + "Update_Log.txt", "");
        const std::string record = dir.file("cwd.txt");
        testsupport::CopyHelper(f.local + "zv.exe", "started", dir.file("starts.txt"), record);
        // Where the command interpreter leaves the updater that its batch starts from a network folder.
        ASSERT_TRUE(::SetCurrentDirectoryW(windows));

        form = std::make_unique<TFMain>(f.program);
        form->tmr_main.SetEnabled(false);
        // The system names a working folder without its last backslash.
        const std::string folder = platform::Cp936ToUtf8(f.program.substr(0, f.program.size() - 1));
        wchar_t cwd[MAX_PATH];
        const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
        EXPECT_EQ(std::wstring(cwd, n), testsupport::Wide(folder));

        // A run with nothing to move still starts the managed program at its end.
        form->FinishUpdate();
        EXPECT_EQ(WaitForStarts(1), 1);
        EXPECT_EQ(ReadAll(record), folder + "\n");
        TearDown();
    }
}

// A batch that the system refuses to start, once everything for it is ready, makes the self-update a
// failed try after all: said in the log, the handover undone, the batch and the download removed, and
// the rest of the release has the next turn. Here the refusal is the command interpreter's, for a network
// folder whose path holds a "%" (which the finish finds before it writes anything: the run is taken up
// where the batch would start).
TEST_F(NetworkFolderRunTest, ABatchTheSystemRefusesToStartIsAFailedTry) {
    const testsupport::NetworkFolder share;
    if (share.unc().empty()) GTEST_SKIP() << "no network path to a folder of the test's own here";
    const std::string local = share.local() + "Soft 100%\\", unc = C(share.unc()) + "Soft 100%\\";
    std::filesystem::create_directories(std::filesystem::path(testsupport::Wide(local + "UpdateTmp")));
    WriteAll(local + "system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=1\r\nServerPath=upd\r\n");
    WriteAll(local + "update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n[SelfUpdate]\r\nFailed=1\r\nRestHadTurn=1\r\n");
    WriteAll(local + "Update_Log.txt", "");
    WriteAll(local + "QZ_Update.exe", "old updater");
    WriteAll(local + "UpdateTmp\\QZ_Update.exe", "old updater");
    testsupport::CopyHelper(local + "zv.exe", "started", dir.file("starts.txt"));
    form = std::make_unique<TFMain>(unc);
    form->tmr_main.SetEnabled(false);
    // The run's download is in; the batch and the copy are written.
    WriteAll(local + "QZ_Update.exe.tmp", testsupport::ProgramForThisSystem());
    WriteAll(local + "QZ_Update.bat", "@echo off\r\n");
    *UpdateList = {"QZ_Update.exe"};
    SelfUpdate = true;
    DoneDownloads = 1;

    form->AfterUpdate();

    EXPECT_EQ(LogMessagesOf(ReadAll(local + "Update_Log.txt")),
              (std::vector<std::string>{C("系统未能启动批处理文件，自动升级系统不能更新：") + unc + "QZ_Update.bat",
                                        C("升级失败！")}));
    for (const char* gone : {"QZ_Update.bat", "QZ_Update.exe.tmp"})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(testsupport::Wide(local + gone)))) << gone;
    EXPECT_EQ(ReadAll(local + "QZ_Update.exe"), "old updater");
    const platform::IniFile temp(unc + "update_temp.ini");
    EXPECT_EQ(temp.ReadString("SelfUpdate", "Failed", ""), "1");
    EXPECT_EQ(temp.ReadString("SelfUpdate", "RestHadTurn", ""), "0");
    EXPECT_EQ(temp.ReadString("SelfUpdate", "HandedOver", ""), "0");
    platform::TDateTime when = 0;
    EXPECT_TRUE(platform::TryStrToDateTime(temp.ReadString("TimeInf", "Self", ""), when) &&
                platform::MinutesBetween(when, platform::Now()) < 2);
    EXPECT_TRUE(platform::Application::Terminated());
    EXPECT_EQ(WaitForStarts(0, "starts.txt", 300), 0) << "a self-update starts no managed program";
    CloseForm();
}
