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
#include "platform/ProgramImage.h"
#include "platform/SystemError.h"
#include "tests/app/run_fixture.h"
#include "tests/support/Programs.h"
#include "tests/support/Stamps.h"

using namespace runtest;

namespace {

class SelfRunTest : public RunTest {
  protected:
    // A release with a new updater and one other file, the folder as it was before it.
    void Release() {
        StartServer();
        Publish({{"QZ_Update.exe", newUpdater}, {"a.dll", "new a"}});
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

    // A program that this system starts, so that the self-update gets as far as its batch.
    const std::string newUpdater = testsupport::ProgramForThisSystem();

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
    EXPECT_TRUE(ReadRestHadTurn());
    EXPECT_FALSE(ReadSelfHandedOver());
    EXPECT_EQ(server->requestCount("/upd/QZ_Update.exe"), 0) << "the old updater, started again, tried again at once";
}

// The old updater that the batch starts again where it could not swap does not try again at once, also
// where nothing else of the release is left to go first: its six hours hold it back.
TEST_F(SelfRunTest, TheOldUpdaterStartedAgainByTheBatchWaitsForItsHours) {
    Release();
    dir.write("a.dll", "new a");
    dir.write("QZ_Update.exe.tmp", "new updater");
    HandedOver();

    AutomaticStart();
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{C("自动升级系统未能替换，已删除未替换的新版本：") + Leftover(),
                                                       C("系统没有发现更新")}));
    EXPECT_EQ(server->requestCount("/upd/QZ_Update.exe"), 0);
    EXPECT_TRUE(ReadSelfFailed());
    EXPECT_FALSE(ReadRestHadTurn());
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

namespace {

enum class Mode { Quiet, Popup, Manual };
// What the server answers for its manifest: the release, a page of no entries with status 200 (a
// portal's login page), no manifest at all, or the release with the updater listed in a sub-folder alone.
enum class Manifest { Release, EmptyPage, Missing, SubFolderOnly };

struct TurnCase {
    const char* name;
    bool failed, restHadTurn; // the run state the start finds
    bool selfFresh;           // the "Self" stamp from this hour, else a day old
    bool updaterDiffers, restDiffers;
    Mode mode;
    Manifest manifest;
    // Expected: the check's line, and the run state after it.
    const char* line;
    bool failedAfter, restHadTurnAfter;
};

const char kUpdater[] = "检测到自动升级系统有更新！";
const char kRest[] = "有1个文件可以更新！";
const char kNobody[] = "系统没有发现更新";

const TurnCase kTurns[] = {
    {"no failure, Self expired: the updater first", false, false, false, true, true, Mode::Quiet, Manifest::Release,
     kUpdater, false, false},
    {"no failure, Self fresh: the rest, and no turn is kept", false, false, true, true, true, Mode::Quiet,
     Manifest::Release, kRest, false, false},
    {"failed: the rest goes, and has had its turn", true, false, false, true, true, Mode::Quiet, Manifest::Release,
     kRest, true, true},
    {"failed, the rest has had its turn: the updater", true, true, false, true, true, Mode::Quiet, Manifest::Release,
     kUpdater, true, true},
    {"failed, nothing else differs: the updater at once", true, false, false, true, false, Mode::Quiet,
     Manifest::Release, kUpdater, true, false},
    {"failed, Self fresh: the rest, and has had its turn", true, false, true, true, true, Mode::Quiet,
     Manifest::Release, kRest, true, true},
    {"failed, the rest has had its turn, Self fresh: the rest again", true, true, true, true, true, Mode::Quiet,
     Manifest::Release, kRest, true, true},
    {"failed, Self fresh, nothing else differs: nobody", true, false, true, true, false, Mode::Quiet,
     Manifest::Release, kNobody, true, false},
    {"failed: the popup offers the rest, which is its turn", true, false, false, true, true, Mode::Popup,
     Manifest::Release, kRest, true, true},
    {"failed, manual: the download page offers the rest, which is its turn", true, false, false, true, true,
     Mode::Manual, Manifest::Release, kRest, true, true},
    {"failed, manual, the updater in step: the failure stays", true, true, false, false, true, Mode::Manual,
     Manifest::Release, kRest, true, true},
    {"failed, automatic, the updater in step: the failure is forgotten", true, true, false, false, true, Mode::Quiet,
     Manifest::Release, kRest, false, false},
    {"failed, automatic, the updater in step, nothing else: the failure is forgotten", true, true, false, false,
     false, Mode::Quiet, Manifest::Release, kNobody, false, false},
    {"failed, a page of no entries for the manifest: nothing changes", true, true, false, false, false, Mode::Quiet,
     Manifest::EmptyPage, kNobody, true, true},
    {"failed, the updater listed in a sub-folder alone: the failure stays", true, false, false, false, true,
     Mode::Quiet, Manifest::SubFolderOnly, kRest, true, true},
    {"failed, the updater listed in a sub-folder alone, nothing else: nothing changes", true, false, false, false,
     false, Mode::Quiet, Manifest::SubFolderOnly, kNobody, true, false},
    {"failed, the manifest cannot be fetched: nothing changes", true, false, false, true, true, Mode::Quiet,
     Manifest::Missing, "下载校验文件失败，更新失败！", true, false},
};

} // namespace

// After a failed self-update the updater and the rest of the release take turns, one check each, and
// only a manifest that lists the updater's own file in step tells that it is in step again.
TEST_F(SelfRunTest, WhoGoesAfterAFailedSelfUpdate) {
    for (const TurnCase& c : kTurns) {
        SCOPED_TRACE(c.name);
        SetUp();
        StartServer();
        platform::SetScreenForTesting(1280, 800, platform::Rect{0, 0, 1280, 760});
        dir.write("QZ_Update.exe", "old updater");
        dir.write("a.dll", "old a");
        dir.write("QZ_Update.bat/keep", ""); // nothing here may start a batch
        if (c.manifest == Manifest::SubFolderOnly) {
            dir.write("tools/QZ_Update.exe", "old updater");
            Publish({{"tools\\QZ_Update.exe", "old updater"}, {"a.dll", c.restDiffers ? "new a" : "old a"}});
        } else {
            Publish({{"QZ_Update.exe", c.updaterDiffers ? "new updater" : "old updater"},
                     {"a.dll", c.restDiffers ? "new a" : "old a"}});
        }
        if (c.manifest == Manifest::EmptyPage)
            server->setBody("/upd/SerValueMD5.ini", "<html><body>Please sign in</body></html>");
        if (c.manifest == Manifest::Missing) server->setStatus("/upd/SerValueMD5.ini", 404);
        const std::string self = platform::DateTimeToStr(platform::Now() - (c.selfFresh ? 0.0 : 1.0));
        Open(c.mode == Mode::Quiet ? "QuiteUpdate=1\r\n" : "",
             std::string("[SetInfo]\r\nIsSelfOpen=") + (c.mode == Mode::Manual ? "0" : "1") + "\r\n[TimeInf]\r\nSelf=" +
                 self + "\r\n[SelfUpdate]\r\nFailed=" + (c.failed ? "1" : "0") + "\r\nRestHadTurn=" +
                 (c.restHadTurn ? "1" : "0") + "\r\n");

        form->RunCheck();

        const auto log = LogMessages();
        EXPECT_EQ(log.empty() ? std::string() : log.front(), C(c.line));
        EXPECT_EQ(ReadSelfFailed(), c.failedAfter);
        EXPECT_EQ(ReadRestHadTurn(), c.restHadTurnAfter);
        // The turn is kept before anything is fetched or shown: a popup nobody answers counts.
        EXPECT_EQ(server->requestCount("/upd/QZ_Update.exe") + server->requestCount("/upd/a.dll"), 0);
        EXPECT_EQ(FInit != nullptr, c.mode == Mode::Popup && std::string(c.line) == kRest);
        TearDown();
    }
}

// A popup that nobody answers still was the rest's turn: the next morning the updater tries itself.
TEST_F(SelfRunTest, APopupNobodyAnsweredWasTheRestsTurn) {
    Release();
    dir.write("QZ_Update.bat/keep", "");
    platform::SetScreenForTesting(1280, 800, platform::Rect{0, 0, 1280, 760});
    Open("", "[SetInfo]\r\nIsSelfOpen=1\r\n[SelfUpdate]\r\nFailed=1\r\n");
    form->RunCheck();
    ASSERT_NE(FInit, nullptr);
    EXPECT_TRUE(FInit->Visible());
    CloseForm(); // the machine goes off with the popup still up
    EXPECT_TRUE(ReadRestHadTurn());

    NextMorning();
    const std::size_t at = LogMessages().size();
    AutomaticStart();
    const auto log = LogFrom(at);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), C("检测到自动升级系统有更新！"));
    EXPECT_EQ(log.back(), C("升级失败！"));
    EXPECT_EQ(server->requestCount("/upd/QZ_Update.exe"), 1);
    EXPECT_EQ(server->requestCount("/upd/a.dll"), 0);
    EXPECT_TRUE(ReadSelfFailed());
    EXPECT_FALSE(ReadRestHadTurn()) << "a failed try gives the rest the next turn";
}

namespace {

uint16_t Get16(const std::string& bytes, std::size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
}
void Put16(std::string& bytes, std::size_t at, uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

// A program of this system whose header names another processor of the same word size, and that
// processor's name: as a release built for other machines would carry it.
std::pair<std::string, std::string> ForAnotherProcessor(std::string program) {
    if (program.rfind("\x7f" "ELF", 0) == 0) { // e_machine, little-endian here
        const bool wide = program[4] == 2;
        Put16(program, 18, wide ? 243 : 40);
        return {program, wide ? "RISC-V 64" : "ARM"};
    }
    const std::size_t pe = Get16(program, 0x3C); // far below 64 KiB in the tests' programs
    const bool wide = Get16(program, pe + 24) == 0x20B;
    Put16(program, pe + 4, wide ? 0xAA64 : 0x01C4);
    return {program, wide ? "ARM64" : "ARM"};
}

} // namespace

// A new updater that this system cannot start is refused before the batch is written, saying why, and
// the try counts as failed: the old updater stays, and the rest of the release goes next.
TEST_F(SelfRunTest, ANewUpdaterThisSystemCannotStartIsRefused) {
    std::string runs;
    for (const auto& machine : platform::CheckProgramFitsHere(platform::ExecutablePath()).runs)
        runs += (runs.empty() ? "" : C("、")) + machine;
    const auto [other, otherName] = ForAnotherProcessor(newUpdater);
    const struct {
        const char* name;
        std::string served;
        std::string why;
    } cases[] = {
        {"no program at all", "new updater", C("新的自动升级系统不是可执行程序，自动升级系统不能更新：")},
        {"a program for another processor", other,
         C("新的自动升级系统是") + otherName + C("程序，本系统只能运行") + runs + C("程序，自动升级系统不能更新：")},
    };
    // No managed program: one still ending would keep the next case from its folder.
    exeFileName.clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        StartServer();
        Publish({{"QZ_Update.exe", c.served}, {"a.dll", "new a"}});
        dir.write("QZ_Update.exe", "old updater");
        dir.write("a.dll", "old a");

        AutomaticStart("[SetInfo]\r\nIsSelfOpen=1\r\n");
        EXPECT_EQ(LogMessages(), (std::vector<std::string>{C("检测到自动升级系统有更新！"), C("共下载1个文件！"),
                                                           c.why + Leftover(), C("升级失败！")}));
        EXPECT_EQ(dir.read("QZ_Update.exe"), "old updater");
        EXPECT_FALSE(dir.exists("QZ_Update.exe.tmp"));
        EXPECT_FALSE(dir.exists("QZ_Update.bat"));
        EXPECT_FALSE(dir.exists("UpdateTmp"));
        EXPECT_TRUE(ReadSelfFailed());
        EXPECT_TRUE(StampIsNow("Self"));

        NextMorning();
        AutomaticStart();
        EXPECT_EQ(dir.read("a.dll"), "new a");
        EXPECT_EQ(server->requestCount("/upd/QZ_Update.exe"), 1);
        TearDown();
    }
}
