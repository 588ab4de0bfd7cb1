// The updater in a folder reached through a network path whose name holds a "%": the command
// interpreter can neither work in the folder nor be given its path, so the batch cannot run there. The
// self-update fails before anything is written, saying why, and counts as failed.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/app/run_fixture.h"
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
    WriteAll(local + "QZ_Update.exe.tmp", "new updater");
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
