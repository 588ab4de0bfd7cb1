// The finish of a run, row by row of its outcomes: the box, the swap or rollback, the log, the stamp,
// the window, the post-update file and the managed program.
#include <map>
#include <string>
#include <vector>
#include "tests/app/run_fixture.h"

using namespace runtest;
using Files = std::map<std::string, std::string>;

namespace {

struct Row {
    const char* name;
    bool quiet;
    bool self;
    bool stopped; // the run was stopped before every entry was in
    int answer;   // to the confirmation box
    bool tray;    // the tray icon had been added
    std::vector<std::string> keys;
    Files before;
    int done;
    const char* immutable; // a file that no rename may touch, or nullptr
    // Expected:
    bool box;
    std::vector<std::string> log; // UTF-8; "<dir>" stands for the application folder
    const char* stamp;            // "Client", "Self" or nullptr
    bool visible;
    bool donePage;
    int managedStarts;
    int postStarts;
    Files after; // every file of these names as it must be ("" = absent)
    const char* errorBoxStart; // an error box whose text starts so, or nullptr
};

const Files kTwo = {{"a.dll", "old a"}, {"a.dll.tmp", "new a"}, {"sub/b.dll.tmp", "new b"}};
const Files kTwoUnchanged = {{"a.dll", "old a"}, {"a.dll.tmp", ""}, {"sub/b.dll", ""}, {"sub/b.dll.tmp", ""},
                             {"Old_a.dll", ""}};
// The new updater a real program of this system, so that it gets as far as the batch.
const Files kSelf = {{"QZ_Update.exe", "old updater"}, {"QZ_Update.exe.tmp", testsupport::ProgramForThisSystem()}};

const Row kRows[] = {
    {"every entry in, Yes, the swap succeeds", false, false, false, platform::IDYES_ANSWER, false,
     {"a.dll", "sub\\b.dll"}, kTwo, 2, nullptr,
     true, {"共下载2个文件！", "更新了2个文件！", "升级成功！"}, "Client", true, true, 1, 1,
     {{"a.dll", "new a"}, {"Old_a.dll", "old a"}, {"sub/b.dll", "new b"}, {"a.dll.tmp", ""}, {"sub/b.dll.tmp", ""}},
     nullptr},
    {"every entry in, Yes, the swap fails at the second entry", false, false, false, platform::IDYES_ANSWER, false,
     {"a.dll", "c.dll", "d.dll"},
     {{"a.dll", "old a"}, {"a.dll.tmp", "new a"}, {"c.dll", "old c"}, {"c.dll.tmp", "new c"}, {"d.dll.tmp", "new d"}},
     3, "c.dll",
     true, {"共下载3个文件！", "<dir>c.dll移动文件失败！", "移动文件失败！", "更新了1个文件！", "共还原1个文件！", "升级失败！"}, nullptr, true, false, 1, 0,
     {{"a.dll", "old a"}, {"c.dll", "old c"}, {"d.dll", ""}, {"a.dll.tmp", ""}, {"c.dll.tmp", ""}, {"d.dll.tmp", ""},
      {"Old_a.dll", ""}},
     nullptr},
    {"every entry in, No", false, false, false, platform::IDNO_ANSWER, true,
     {"a.dll", "sub\\b.dll"}, kTwo, 2, nullptr,
     true, {"共下载2个文件！", "取消系统更新！", "升级失败！"}, nullptr, true, false, 1, 0, kTwoUnchanged, nullptr},
    {"a stopped run", false, false, true, platform::IDYES_ANSWER, false,
     {"a.dll", "sub\\b.dll"}, kTwo, 1, nullptr,
     false, {"共下载1个文件！", "升级失败！"}, nullptr, true, false, 1, 0, kTwoUnchanged, nullptr},
    {"quiet, every entry in, No: the window stays hidden", true, false, false, platform::IDNO_ANSWER, false,
     {"a.dll", "sub\\b.dll"}, kTwo, 2, nullptr,
     true, {"共下载2个文件！", "取消系统更新！", "升级失败！"}, nullptr, false, false, 1, 0, kTwoUnchanged, nullptr},
    {"quiet, every entry in, Yes: the done page shows", true, false, false, platform::IDYES_ANSWER, true,
     {"a.dll"}, {{"a.dll.tmp", "new a"}}, 1, nullptr,
     true, {"共下载1个文件！", "更新了1个文件！", "升级成功！"}, "Client", true, true, 1, 1, {{"a.dll", "new a"}}, nullptr},
    // The replacing script cannot be written here (a folder has its name): a self-update that cannot
    // run is a failed run that says why, naming the script, with its download removed and nothing
    // started in its place. A failed self-update, stopped or not, stamps "Self" and is noted, so that
    // the next starts take the rest of the release first.
    {"a self-update whose download is done", false, true, false, platform::IDYES_ANSWER, false,
     {"QZ_Update.exe"}, kSelf, 1, nullptr,
     false, {"共下载1个文件！", "无法写入批处理文件，自动升级系统不能更新：<batch>", "升级失败！"}, "Self", false, false, 0, 0,
     {{"QZ_Update.exe", "old updater"}, {"QZ_Update.exe.tmp", ""}, {"UpdateTmp/QZ_Update.exe", ""}},
     nullptr},
    {"a stopped self-update", false, true, true, platform::IDYES_ANSWER, false,
     {"QZ_Update.exe"}, kSelf, 0, nullptr,
     false, {"共下载0个文件！", "升级失败！"}, "Self", false, false, 0, 0,
     {{"QZ_Update.exe", "old updater"}, {"QZ_Update.exe.tmp", ""}, {"UpdateTmp/QZ_Update.exe", ""}}, nullptr},
};

class FinishTest : public RunTest {};

} // namespace

TEST_F(FinishTest, OutcomeByRow) {
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        SetUp();
        MakeRecordingProgram("zv.exe");
        MakeRecordingProgram("post\\after.sh", "post.txt");
        dir.write("QZ_Update.bat/keep", "");
        Open(r.quiet ? "QuiteUpdate=1\r\n" : "");
        // The run's downloads come in after its start.
        for (const auto& [rel, content] : r.before)
            dir.write(rel, content);
        JBFileName = "post\\after.sh";
        *UpdateList = r.keys;
        SelfUpdate = r.self;
        DoneDownloads = r.done;
        form->FDownIndex = static_cast<int32_t>(r.keys.size()); // every start was tried
        if (r.stopped) {
            UpdateOk = false;
            StopUpdate = true;
        }
        form->RzPageControl1.SetActivePage(&form->RzTab_Dec);
        if (r.tray)
            form->ShowTrayIcon();
        const int deletesBefore = platform::CurrentTrayState().Deletes;
        answers = {r.answer};
        std::unique_ptr<Immutable> hold;
        if (r.immutable) {
            hold = std::make_unique<Immutable>(dir.file(r.immutable));
            if (!hold->ok()) {
                TearDown();
                GTEST_SKIP() << "chattr is not available here";
            }
        }

        form->tmr_threadTimer(nullptr);
        hold.reset();

        const bool boxShown = !dialogs.empty() && dialogs[0].Caption == C("下载完成");
        EXPECT_EQ(boxShown, r.box);
        std::vector<std::string> log = Cp936(r.log);
        for (std::string& line : log)
            if (const auto at = line.find("<batch>"); at != std::string::npos)
                line.replace(at, 7, dir.appDir() + "QZ_Update.bat");
        EXPECT_EQ(LogMessages(), log);
        EXPECT_EQ(StampIsNow("Client"), r.stamp && std::string(r.stamp) == "Client");
        EXPECT_EQ(StampIsNow("Self"), r.stamp && std::string(r.stamp) == "Self");
        EXPECT_EQ(ReadSelfFailed(), r.self) << "every self-update here fails";
        EXPECT_EQ(form->Visible(), r.visible);
        EXPECT_EQ(form->RzPageControl1.ActivePage() == &form->RzTab_Note, r.donePage);
        EXPECT_TRUE(platform::Application::Terminated()) << "the window closes at the end";
        EXPECT_FALSE(form->tmr_thread.Enabled());
        if (r.tray) {
            EXPECT_EQ(platform::CurrentTrayState().Deletes, deletesBefore + 1);
            EXPECT_FALSE(platform::CurrentTrayState().Shown);
        }
        EXPECT_EQ(WaitForStarts(r.managedStarts), r.managedStarts);
        EXPECT_EQ(WaitForStarts(r.postStarts, "post.txt"), r.postStarts);
        for (const auto& [rel, content] : r.after) {
            SCOPED_TRACE(rel);
            EXPECT_EQ(dir.exists(rel), !content.empty());
            EXPECT_EQ(dir.read(rel), content);
        }
        const platform::DialogRequest* error = nullptr;
        for (const auto& d : dialogs)
            if (d.Caption == "Error")
                error = &d;
        if (r.errorBoxStart) {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->Text.rfind(r.errorBoxStart, 0), 0u) << error->Text;
        } else {
            EXPECT_EQ(error, nullptr) << error->Text;
        }
        // Nothing is started a moment later either.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(WaitForStarts(r.managedStarts + 1, "starts.txt", 0), r.managedStarts);
        TearDown();
    }
}

// The post-update file starts only as a plain file under the application folder.
TEST_F(FinishTest, PostUpdateFileOnlyWhenSafeAndAFile) {
    struct Case {
        const char* name;
        std::string jb;
    };
    MakeRecordingProgram("elsewhere.sh", "post.txt");
    const Case cases[] = {
        {"empty", ""},
        {"a parent part", "sub\\..\\post.sh"},
        {"an absolute name", "\\" + dir.appDir().substr(1) + "post.sh"},
        {"a drive-like name", "c:post.sh"},
        {"a folder", "sub"},
        {"a missing file", "missing.sh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        MakeRecordingProgram("post.sh", "post.txt");
        MakeRecordingProgram("sub\\post.sh", "post.txt");
        Open("ExeFileName=\r\n");
        JBFileName = c.jb;
        *UpdateList = {};
        form->tmr_threadTimer(nullptr);
        EXPECT_EQ(LogMessages(), Cp936({"共下载0个文件！", "升级成功！"}));
        EXPECT_TRUE(platform::Application::Terminated());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(WaitForStarts(1, "post.txt", 0), 0);
        TearDown();
    }
}

// The download page's cancel box is open when the run ends by itself: a download fails, or every file
// comes in and the swap is confirmed. The run's close ends the box at once (as if closed without an
// answer), so the program ends with the run, and the box's late answer neither cancels nor stamps.
TEST_F(FinishTest, TheRunsCloseEndsAnOpenCancelBox) {
    struct Case {
        const char* name;
        bool fails;
        std::vector<std::string> log; // UTF-8; "<dir>" stands for the application folder
        const char* aDll;
    };
    const Case cases[] = {
        {"a download fails", true, {"共下载0个文件！", "升级失败！"}, "old a"},
        {"the swap is confirmed", false, {"共下载1个文件！", "更新了1个文件！", "升级成功！"}, "new a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        StartServer();
        Publish({{"a.dll", "new a"}});
        if (c.fails)
            server->setStatus("/upd/a.dll", 404);
        dir.write("a.dll", "old a");
        MakeRecordingProgram("zv.exe");
        Open("", "[SetInfo]\r\nIsSelfOpen=0\r\n");
        platform::SetDialogHook(nullptr); // the real boxes
        *UpdateList = {"a.dll"};
        form->RzPageControl1.SetActivePage(&form->RzTab_Dec);
        form->SetVisible(true);
        // The user at the screen: answers Yes to the swap's confirmation, never to the cancel box;
        // a box still open at the end is answered No, and counted.
        platform::Timer user(nullptr, "User"); // outlives the window, which the case ends by freeing
        int cancelBoxesLeft = 0;
        const auto start = std::chrono::steady_clock::now();
        user.SetInterval(50);
        user.OnTimer = [&](platform::Object*) {
            platform::OpenDialogInfo box;
            if (!platform::FindOpenDialog(box))
                return;
            if (box.Caption == C("下载完成"))
                platform::PressDialogButton("&Yes");
            else if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20) &&
                     platform::PressDialogButton("&No"))
                ++cancelBoxesLeft;
        };
        user.SetEnabled(true);
        form->tmr_thread.SetEnabled(true);
        platform::SimulateClick(form->RzBmpButton3); // returns when the box has ended
        user.SetEnabled(false);

        EXPECT_EQ(cancelBoxesLeft, 0) << "the cancel box stayed open after the window had closed";
        EXPECT_TRUE(platform::Application::Terminated());
        platform::OpenDialogInfo box;
        EXPECT_FALSE(platform::FindOpenDialog(box)) << box.Text;
        EXPECT_EQ(LogMessages(), Cp936(c.log));
        EXPECT_EQ(StampIsNow("Client"), !c.fails);
        EXPECT_EQ(dir.read("a.dll"), c.aDll);
        EXPECT_FALSE(dir.exists("a.dll.tmp"));
        EXPECT_EQ(WaitForStarts(1), 1);
        TearDown();
    }
}
