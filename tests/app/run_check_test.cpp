// The check run against a real loopback server: every state's log line, box and next step, the
// updater's own entry, the popup's first place, and a close while the worker runs.
#include <string>
#include <utility>
#include <vector>
#include "engine/Log.h"
#include "tests/app/run_fixture.h"

using namespace runtest;
using Entries = std::vector<std::pair<std::string, std::string>>;

namespace {

// The server is running before a test opens its window, so its address is there when the
// configuration is written.
class CheckRunTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        StartServer();
    }
};

// Called while the table below is built, at program start, so a "fresh" stamp is as old as the
// program by the time its case runs.
std::string FreshStamp() { return platform::DateTimeToStr(platform::Now()); }

// The four ways a check can leave the program. The test tells them apart by the terminated flag,
// the download timer and the popup with its timer; StaysOpen is the state in which none of these
// is set.
enum class Next { Closed, Downloads, Popup, StaysOpen };

// One run of the check: what the server offers, what the folder already holds and how the program
// was started, then what must come of it. The rows fill the members by position, so a new member
// needs a value at the same place in every row.
struct CheckCase {
    const char* name;
    bool manual;
    bool quiet;
    // The time of the last self-update attempt. "0" stands for one long past, which makes a
    // self-update due again.
    std::string selfStamp; // "" = absent
    Entries server;        // published, in manifest order
    Entries local;         // files already in the application folder
    bool manifestMissing;  // the server answers 404 for its manifest
    std::string serverPath;
    // Expected:
    std::vector<std::string> log; // UTF-8
    std::vector<std::string> boxes; // texts, UTF-8
    // Compared only where downloads or the popup follow, together with selfUpdate; in the other
    // rows both are just placeholders.
    std::vector<std::string> list;
    bool selfUpdate;
    Next next;
};

// Has to stay above the table: objects of one source file are initialized in the order of their
// definitions, and the rows copy this one.
const Entries kNone;

const CheckCase kCases[] = {
    {"automatic, quiet: the downloads start at once", false, true, "",
     {{"a.dll", "new a"}, {"b.dll", "same b"}, {"c.dll", "new c"}}, {{"a.dll", "old a"}, {"b.dll", "same b"}}, false, "upd",
     {"有2个文件可以更新！"}, {}, {"a.dll", "c.dll"}, false, Next::Downloads},
    {"automatic: the popup announces the updates", false, false, "",
     {{"a.dll", "new a"}}, kNone, false, "upd",
     {"有1个文件可以更新！"}, {}, {"a.dll"}, false, Next::Popup},
    {"automatic, own entry and others, Self stamp expired: the updater alone", false, false, "0",
     {{"QZ_Update.exe", "new self"}, {"a.dll", "new a"}}, {{"QZ_Update.exe", "old self"}}, false, "upd",
     {"检测到自动升级系统有更新！"}, {}, {"QZ_Update.exe"}, true, Next::Downloads},
    {"automatic, own entry and others, Self stamp fresh: an ordinary run", false, true, FreshStamp(),
     {{"QZ_Update.exe", "new self"}, {"a.dll", "new a"}}, kNone, false, "upd",
     {"有1个文件可以更新！"}, {}, {"a.dll"}, false, Next::Downloads},
    // A run with nothing to apply ends as a check that found nothing: no popup, no swap, no stamp.
    {"only the own entry, Self stamp fresh: nothing to apply", false, false, FreshStamp(),
     {{"QZ_Update.exe", "new self"}}, kNone, false, "upd",
     {"系统没有发现更新"}, {}, {}, false, Next::Closed},
    {"the top-level own entry taken out, one in a sub-folder left: nothing to apply", false, false, FreshStamp(),
     {{"QZ_Update.exe", "new self"}, {"sub\\QZ_Update.exe", "other"}}, kNone, false, "upd",
     {"系统没有发现更新"}, {}, {}, false, Next::Closed},
    {"an own entry only in a sub-folder, self-update due: nothing to apply", false, true, "0",
     {{"A\\QZ_Update.exe", "other"}}, kNone, false, "upd",
     {"系统没有发现更新"}, {}, {}, false, Next::Closed},
    {"two own entries, not due: only the first goes", false, true, FreshStamp(),
     {{"QZ_Update.exe", "new self"}, {"sub\\QZ_Update.exe", "other"}, {"a.dll", "new a"}}, kNone, false, "upd",
     {"有2个文件可以更新！"}, {}, {"sub\\QZ_Update.exe", "a.dll"}, false, Next::Downloads},
    {"two own entries, the top-level one second, not due: the top-level one goes", false, true, FreshStamp(),
     {{"sub\\QZ_Update.exe", "other"}, {"QZ_Update.exe", "new self"}, {"a.dll", "new a"}}, kNone, false, "upd",
     {"有2个文件可以更新！"}, {}, {"sub\\QZ_Update.exe", "a.dll"}, false, Next::Downloads},
    {"a name that differs in letter case is no own entry", false, true, FreshStamp(),
     {{"qz_update.exe", "x"}, {"a.dll", "new a"}}, kNone, false, "upd",
     {"有2个文件可以更新！"}, {}, {"qz_update.exe", "a.dll"}, false, Next::Downloads},
    // The replacing script takes the new executable from beside the running one only: the top-level
    // own entry is the one a self-update takes, and an own entry only in a sub-folder makes an
    // ordinary run.
    {"the first own entry lies in a sub-folder, the top-level one follows, self-update due: the top-level one",
     false, true, "0",
     {{"A\\QZ_Update.exe", "other"}, {"QZ_Update.exe", "new self"}, {"b.dll", "new b"}}, kNone, false, "upd",
     {"检测到自动升级系统有更新！"}, {}, {"QZ_Update.exe"}, true, Next::Downloads},
    {"an own entry only in a sub-folder, self-update due: an ordinary run", false, true, "0",
     {{"A\\QZ_Update.exe", "other"}, {"b.dll", "new b"}}, kNone, false, "upd",
     {"有1个文件可以更新！"}, {}, {"b.dll"}, false, Next::Downloads},
    {"manual: the download page", true, false, "",
     {{"QZ_Update.exe", "new self"}, {"a.dll", "new a"}}, kNone, false, "upd",
     {"有1个文件可以更新！"}, {}, {"a.dll"}, false, Next::Downloads},
    {"manual, nothing to update: the box, then the end", true, false, "",
     {{"a.dll", "same"}}, {{"a.dll", "same"}}, false, "upd",
     {"系统没有发现更新"}, {"系统没有发现更新！"}, {}, false, Next::Closed},
    {"automatic, nothing to update: the end without a box", false, false, "",
     {{"a.dll", "same"}}, {{"a.dll", "same"}}, false, "upd",
     {"系统没有发现更新"}, {}, {}, false, Next::Closed},
    {"manual, the check fails: the box, and the page stays for another try", true, false, "",
     kNone, kNone, true, "upd",
     {"下载校验文件失败，更新失败！"}, {"下载校验文件失败，更新失败！"}, {}, false, Next::StaysOpen},
    {"automatic, the check fails: the end", false, false, "",
     kNone, kNone, true, "upd",
     {"下载校验文件失败，更新失败！"}, {}, {}, false, Next::Closed},
    {"manual, no server folder: the settings box", true, false, "",
     kNone, kNone, false, "",
     {"配置文件信息不全，无法检测更新！"}, {"配置文件信息不全，请进行“系统设置”！"}, {}, false, Next::StaysOpen},
    {"automatic, no server folder: the end", false, false, "",
     kNone, kNone, false, "",
     {"配置文件信息不全，无法检测更新！"}, {}, {}, false, Next::Closed},
};

} // namespace

// Calls RunCheck directly, without the button, and then reads the outcome from the log, the boxes,
// the timers and the globals. Each row has its own SetUp and TearDown, so a window, a list or a
// stamp of one row does not reach the next.
TEST_F(CheckRunTest, EachStateByCase) {
    for (const CheckCase& c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A fixed screen makes the popup's place computable. The work area is 40 lower than the
        // screen is high, so the expected place shows which of the two heights was used.
        platform::SetScreenForTesting(1280, 800, platform::Rect{0, 0, 1280, 760});
        for (const auto& [rel, content] : c.local)
            dir.write(rel, content);
        PublishInOrder(c.server);
        if (c.manifestMissing)
            server->setStatus("/upd/SerValueMD5.ini", 404);
        serverPath = c.serverPath;
        // Manual mode is IsSelfOpen=0. The Self stamp goes into the same file, and without one its
        // section is left out altogether.
        std::string temp = std::string("[SetInfo]\r\nIsSelfOpen=") + (c.manual ? "0" : "1") + "\r\n";
        if (!c.selfStamp.empty())
            temp += "[TimeInf]\r\nSelf=" + c.selfStamp + "\r\n";
        Open(c.quiet ? "QuiteUpdate=1\r\n" : "", temp);
        // The button would have set this text before the check. It is set here by hand so that the
        // rows that stay open can show whether the check changed it.
        form->Label12.SetCaption(C("正在检查更新..."));

        form->RunCheck();

        EXPECT_EQ(LogMessages(), Cp936(c.log));
        EXPECT_EQ(DialogTexts(), Cp936(c.boxes));
        // The caption follows the outcome: a box before a normal end is information, one that
        // leaves the window open reports an error. Rows without a box skip the loop.
        for (const auto& d : dialogs)
            EXPECT_EQ(d.Caption, c.next == Next::Closed ? "Information" : "Error");
        // Holds for every outcome: the button and the settings link, which are off during a check,
        // are given back even when the program is about to end.
        EXPECT_TRUE(form->FCanCheck);
        EXPECT_TRUE(form->LabelSet.Enabled());
        EXPECT_EQ(platform::Application::Terminated(), c.next == Next::Closed);
        // The three expectations from here on are equalities, so they also prove that the steps
        // belonging to the other outcomes were not taken.
        EXPECT_EQ(form->tmr_thread.Enabled(), c.next == Next::Downloads);
        EXPECT_EQ(form->tmr_form.Enabled(), c.next == Next::Popup);
        EXPECT_EQ(FInit != nullptr, c.next == Next::Popup);
        EXPECT_FALSE(form->Visible());
        if (c.next == Next::Downloads || c.next == Next::Popup) {
            ASSERT_TRUE(UpdateList);
            EXPECT_EQ(*UpdateList, c.list);
            EXPECT_EQ(SelfUpdate, c.selfUpdate);
            // The bar is prepared with one part per listed file, 2 for a.dll and c.dll, and none
            // complete yet.
            EXPECT_EQ(form->RzProgressBar1.TotalParts(), static_cast<int>(c.list.size()));
            EXPECT_EQ(form->RzProgressBar1.PartsComplete(), 0);
            EXPECT_EQ(form->LabelMax.Caption(), "2.0.0.1");
            EXPECT_EQ(form->LabelNow.Caption(), "2.0.0.1");
            // In manual mode the user is watching, so the window turns to the download page and
            // its dots run. An automatic run prepares the same downloads but leaves page and dots
            // alone.
            EXPECT_EQ(form->RzPageControl1.ActivePage() == &form->RzTab_Dec, c.manual);
            EXPECT_EQ(form->tmr_font.Enabled(), c.manual);
        }
        if (c.next == Next::Popup) {
            // The popup is 5 from the right edge: 1280 - 220 - 5 = 1055. Its top is at 800, the
            // full height of the screen and not the 760 of the work area, so it is visible as a
            // window but still lies just below the screen.
            EXPECT_EQ(FInit->Left(), 1280 - 220 - 5);
            EXPECT_EQ(FInit->Top(), 800);
            EXPECT_TRUE(FInit->Visible());
            ASSERT_TRUE(FInit->HasRegion());
            const platform::Rect r = FInit->RegionBounds();
            EXPECT_EQ((std::vector<int>{r.Left, r.Top, r.Right, r.Bottom}), (std::vector<int>{2, 2, 219, 119}));
        }
        // Two kinds of rows stay open. Here the check had begun and failed, so the label says so
        // and the dots stop; in the other kind the settings were incomplete and the label is not
        // touched.
        if (c.next == Next::StaysOpen && c.manifestMissing) {
            EXPECT_EQ(form->Label12.Caption(), C("检查更新失败"));
            EXPECT_FALSE(form->tmr_font.Enabled());
        }
        if (c.next == Next::StaysOpen && !c.manifestMissing) {
            EXPECT_EQ(form->Label12.Caption(), C("正在检查更新...")) << "the status line stays as the button left it";
        }
        TearDown();
    }
}

TEST_F(CheckRunTest, ACloseDuringTheCheckActsOnNothing) {
    PublishInOrder({{"a.dll", "new a"}});
    // The answer is held back for 1500 ms and the close comes after about 200, so it falls while
    // the worker is still waiting. The entry is one that would be an update, so a check that acted
    // on its result would start downloads.
    server->setStalled("/upd/SerValueMD5.ini", "[FileMD5Value]\r\na.dll=0123\r\n", 1500, 3);
    // After a failed self-update too: a check that acts on nothing is no one's turn.
    Open("QuiteUpdate=1\r\n", "[SetInfo]\r\nIsSelfOpen=1\r\n[SelfUpdate]\r\nFailed=1\r\n");
    // The timer fires inside RunCheck, which handles messages while it waits for its worker.
    platform::Timer closer(nullptr, "closer");
    closer.SetInterval(200);
    int closes = 0;
    closer.OnTimer = [&](platform::Object*) {
        // Stops itself before closing, so that the close happens once even if the wait goes on for
        // several intervals.
        closer.SetEnabled(false);
        ++closes;
        form->Close();
        // The window's close leaves the log and the lists to the check while its worker runs.
        EXPECT_TRUE(::LogStream);
        EXPECT_TRUE(UpdateList);
    };
    closer.SetEnabled(true);

    form->RunCheck();

    // Proves that the close really came during the check; without it the expectations below would
    // say nothing about that case.
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(CheckDone);
    // Inside the close both were still there, so it is the end of the check that released the log
    // and the list.
    EXPECT_FALSE(::LogStream);
    EXPECT_FALSE(UpdateList);
    EXPECT_FALSE(form->FMovedList);
    // Neither a result nor an error is logged, although the server did answer in the end.
    EXPECT_EQ(dir.read("Update_Log.txt"), "");
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(FInit, nullptr);
    EXPECT_FALSE(form->tmr_thread.Enabled());
    EXPECT_TRUE(platform::Application::Terminated());
    EXPECT_TRUE(form->FCanCheck);
    EXPECT_EQ(server->requestCount("/upd/SerValueMD5.ini"), 1);
    const platform::IniFile temp(dir.file("update_temp.ini"));
    // The note of the failed self-update stays as it was, and no turn is recorded for the rest of
    // the release, so the next start finds the same state as this one did.
    EXPECT_EQ(temp.ReadString("SelfUpdate", "Failed", ""), "1");
    EXPECT_EQ(temp.ReadString("SelfUpdate", "RestHadTurn", ""), "");
}
