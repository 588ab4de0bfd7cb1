// The self-update across starts of the updater: one that fails holds off no other update, a new
// updater that its batch could not put in place is told once at the next start, and an updater found
// in step again goes first with its next version.
//
// No case here may let a batch or script start: it would name this test program as the running
// updater. Each self-update below fails before its start, most of them on a folder that has the
// batch's name.
#include <filesystem>
#include <string>
#include <vector>
#include "platform/Files.h"
#include "platform/SystemError.h"
#include "tests/app/run_fixture.h"
#include "tests/support/Stamps.h"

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

    // The stamps as the next morning's start finds them.
    void NextMorning() { testsupport::AgeStamps(dir.file("update_temp.ini"), 24); }

    // The state a start finds after it handed a batch the new updater, at the time it did.
    void HandedOver() {
        dir.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n");
        platform::IniFile ini(dir.file("update_temp.ini"));
        ini.WriteString("TimeInf", "Self", platform::DateTimeToStr(platform::Now()));
        ini.WriteString("SelfUpdate", "HandedOver", "1");
    }

    // The log's lines from the `from`-th on.
    std::vector<std::string> LogFrom(std::size_t from) const {
        const auto all = LogMessages();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    }

    std::string BatchPath() const { return dir.appDir() + "QZ_Update.bat"; }
    std::string Leftover() const { return dir.appDir() + "QZ_Update.exe.tmp"; }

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
// fails; the failure is noted with the "Self" stamp, so the next start applies the rest of the release.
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
    EXPECT_TRUE(ReadSelfFailed());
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

// A new updater still beside the old one after a batch was handed it: the batch could not put it in
// place. The start says so, with the leftover removed, counts the self-update as failed and goes on
// with the rest of the release; the "Self" stamp of the handover stays.
TEST_F(SelfRunTest, ALeftoverRemovedAfterTheBatchIsSaidSoAndTheRestGoesFirst) {
    Release();
    dir.write("QZ_Update.exe.tmp", "new updater");
    ReadOnly("QZ_Update.exe.tmp", true);
    HandedOver();
    const std::string handedAt = Stamp("Self");

    AutomaticStart();
    std::vector<std::string> log = {C("自动升级系统未能替换，已删除未替换的新版本：") + Leftover()};
    for (const char* line : {"有1个文件可以更新！", "共下载1个文件！", "更新了1个文件！", "升级成功！"})
        log.push_back(C(line));
    EXPECT_EQ(LogMessages(), log);
    EXPECT_FALSE(dir.exists("QZ_Update.exe.tmp"));
    EXPECT_EQ(dir.read("a.dll"), "new a");
    EXPECT_EQ(Stamp("Self"), handedAt);
    EXPECT_TRUE(ReadSelfFailed());
    EXPECT_FALSE(ReadSelfHandedOver());
}

// A leftover that cannot be removed: the start after the batch says so with the system's reason; the
// next starts, which find it again with no batch since, do not say it again. Its removal, once it can
// be done, is said.
TEST_F(SelfRunTest, ALeftoverThatCannotBeRemovedIsToldOnceWithTheReason) {
    Release();
    dir.write("QZ_Update.bat/keep", ""); // no self-update here may start a batch
    dir.write("QZ_Update.exe.tmp", "new updater");
    HandedOver();
    auto held = std::make_unique<Immutable>(dir.file("QZ_Update.exe.tmp"));
    if (!held->ok()) GTEST_SKIP() << "a file cannot be made to stay here";
    platform::SetLastSystemError(0);
    ASSERT_FALSE(platform::DeleteFile(Leftover()));
    const std::string reason = platform::SystemErrorText(platform::LastSystemError());
    ASSERT_FALSE(reason.empty());

    AutomaticStart();
    std::vector<std::string> log = {C("自动升级系统未能替换，无法删除未替换的新版本：") + Leftover() + C("（") + reason + C("）")};
    for (const char* line : {"有1个文件可以更新！", "共下载1个文件！", "更新了1个文件！", "升级成功！"})
        log.push_back(C(line));
    EXPECT_EQ(LogMessages(), log);
    EXPECT_TRUE(ReadSelfFailed());
    EXPECT_FALSE(ReadSelfHandedOver());

    // The next morning the updater is all that is left: it tries itself, and its download cannot take
    // the leftover's place. Nothing is said of the leftover again.
    NextMorning();
    std::size_t at = LogMessages().size();
    AutomaticStart();
    EXPECT_EQ(LogFrom(at), Cp936({"检测到自动升级系统有更新！", "共下载0个文件！", "升级失败！"}));
    EXPECT_TRUE(StampIsNow("Self"));
    EXPECT_TRUE(dir.exists("QZ_Update.exe.tmp"));

    // Once it can go, it goes, and the morning's try gets as far as the batch.
    held.reset();
    NextMorning();
    at = LogMessages().size();
    AutomaticStart();
    log = {C("已删除遗留的自动升级系统新版本：") + Leftover()};
    for (const char* line : {"检测到自动升级系统有更新！", "共下载1个文件！"})
        log.push_back(C(line));
    log.push_back(C("无法写入批处理文件，自动升级系统不能更新：") + BatchPath());
    log.push_back(C("升级失败！"));
    EXPECT_EQ(LogFrom(at), log);
    EXPECT_FALSE(dir.exists("QZ_Update.exe.tmp"));
}

// A failed self-update is forgotten once a check finds the updater in step, whatever put it there: the
// next new updater goes first again, before the other files of its release.
TEST_F(SelfRunTest, AnUpdaterInStepAgainGoesFirstWithItsNextVersion) {
    StartServer();
    Publish({{"QZ_Update.exe", "updater 2"}, {"a.dll", "new a"}});
    dir.write("QZ_Update.exe", "updater 2");
    dir.write("a.dll", "old a");
    MakeRecordingProgram("zv.exe");
    dir.write("QZ_Update.bat/keep", "");
    dir.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n[SelfUpdate]\r\nFailed=1\r\n");

    AutomaticStart();
    EXPECT_EQ(dir.read("a.dll"), "new a");
    EXPECT_FALSE(ReadSelfFailed());

    Publish({{"QZ_Update.exe", "updater 3"}, {"a.dll", "newer a"}});
    NextMorning();
    CloseForm();
    apptest::MainWindowTest::ResetRunState();
    Open("QuiteUpdate=1\r\n", "");
    const std::size_t at = LogMessages().size();
    form->RunCheck();
    EXPECT_EQ(LogFrom(at), Cp936({"检测到自动升级系统有更新！"}));
    EXPECT_TRUE(SelfUpdate);
    ASSERT_TRUE(UpdateList);
    EXPECT_EQ(*UpdateList, std::vector<std::string>{"QZ_Update.exe"});
    form->tmr_thread.SetEnabled(false);
}
