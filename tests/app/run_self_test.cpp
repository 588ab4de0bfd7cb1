// The self-update across starts of the updater: one that cannot run holds off no other update, and a
// new updater that its batch could not put in place is found at the next start.
//
// No case here may let a batch or script start: it would name this test program as the running
// updater. Each self-update below fails before its start.
#include <filesystem>
#include <string>
#include <vector>
#include "tests/app/run_fixture.h"

using namespace runtest;

namespace {

class SelfRunTest : public RunTest {
  protected:
    // A release with a new updater and one other file, the folder as it was before it.
    void Release() {
        StartServer();
        Publish({{"QZ_Update.exe", "new updater"}, {"a.dll", "new a"}});
        dir.write("QZ_Update.exe", "old updater");
        dir.write("a.dll", "old a");
        MakeRecordingProgram("zv.exe");
    }

    // One automatic, quiet start on the folder as it is (its update_temp.ini kept when `tempIni` is
    // empty), run to the window's close.
    void AutomaticStart(const std::string& tempIni = "") {
        CloseForm();
        apptest::MainWindowTest::ResetRunState();
        Open("QuiteUpdate=1\r\n", tempIni);
        form->tmr_mainTimer(nullptr);
        EXPECT_TRUE(platform::Application::ProcessMessagesUntil([] { return platform::Application::Terminated(); }, 60000))
            << "the run did not end";
    }

    std::string BatchPath() const { return dir.appDir() + "QZ_Update.bat"; }

    // The read-only mark (on Windows the attribute; on Linux no write permission).
    void ReadOnly(const std::string& rel, bool on) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(fs::path(dir.file(rel)), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        on ? fs::perm_options::remove : fs::perm_options::add, ec);
        ASSERT_FALSE(ec) << rel << ": " << ec.message();
    }
};

} // namespace

// The batch's name is taken by a read-only folder: the first start logs why, naming the batch, and
// fails; its "Self" stamp lets the next start apply the rest of the release.
TEST_F(SelfRunTest, ASelfUpdateThatCannotRunHoldsOffNoOtherUpdate) {
    Release();
    dir.write("QZ_Update.bat/keep", "");
    ReadOnly("QZ_Update.bat", true);

    AutomaticStart("[SetInfo]\r\nIsSelfOpen=1\r\n");
    const std::vector<std::string> first = {"检测到自动升级系统有更新！", "共下载1个文件！"};
    std::vector<std::string> log = Cp936(first);
    log.push_back(C("无法写入批处理文件，自动升级系统不能更新：") + BatchPath());
    log.push_back(C("升级失败！"));
    EXPECT_EQ(LogMessages(), log);
    EXPECT_TRUE(StampIsNow("Self")) << Stamp("Self");
    EXPECT_EQ(dir.read("QZ_Update.exe"), "old updater");
    EXPECT_FALSE(dir.exists("QZ_Update.exe.tmp"));
    EXPECT_EQ(dir.read("a.dll"), "old a");
    EXPECT_TRUE(dir.exists("QZ_Update.bat/keep"));

    AutomaticStart();
    for (const char* line : {"有1个文件可以更新！", "共下载1个文件！", "更新了1个文件！", "升级成功！"})
        log.push_back(C(line));
    EXPECT_EQ(LogMessages(), log);
    EXPECT_EQ(dir.read("a.dll"), "new a");
    EXPECT_EQ(dir.read("QZ_Update.exe"), "old updater");
    EXPECT_TRUE(StampIsNow("Client"));
    ReadOnly("QZ_Update.bat", false);
}

// A new updater still beside the old one at start: the replacement did not happen. It is said and the
// leftover removed; the stamp in the file is emptied, so the next start tries the self-update again at
// once. The start that finds it (the batch's own start after a failed swap among them) goes on with the
// rest of the release, so that a failure that stays never turns into a round of self-updates.
TEST_F(SelfRunTest, AnUpdaterLeftBesideTheOldOneIsDroppedAndTriedAgainAtTheNextStart) {
    Release();
    dir.write("QZ_Update.exe.tmp", "new updater");
    ReadOnly("QZ_Update.exe.tmp", true);
    dir.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n");
    platform::IniFile(dir.file("update_temp.ini")).WriteString("TimeInf", "Self", platform::DateTimeToStr(platform::Now()));

    AutomaticStart();
    std::vector<std::string> log = {C("自动升级系统未能替换，已删除未替换的新版本：") + dir.appDir() + "QZ_Update.exe.tmp"};
    for (const char* line : {"有1个文件可以更新！", "共下载1个文件！", "更新了1个文件！", "升级成功！"})
        log.push_back(C(line));
    EXPECT_EQ(LogMessages(), log);
    EXPECT_FALSE(dir.exists("QZ_Update.exe.tmp"));
    EXPECT_EQ(Stamp("Self"), "");
    EXPECT_EQ(dir.read("a.dll"), "new a");

    // The next start's check takes the updater's own entry at once.
    CloseForm();
    apptest::MainWindowTest::ResetRunState();
    Open("QuiteUpdate=1\r\n", "");
    form->RunCheck();
    log.push_back(C("检测到自动升级系统有更新！"));
    EXPECT_EQ(LogMessages(), log);
    EXPECT_TRUE(SelfUpdate);
    ASSERT_TRUE(UpdateList);
    EXPECT_EQ(*UpdateList, std::vector<std::string>{"QZ_Update.exe"});
}
