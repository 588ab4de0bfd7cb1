// A log-off held off while the files are swapped or rolled back, and for no longer. Here the window
// gets the system's own WM_QUERYENDSESSION and answers it; the Linux build has no session manager to
// ask (Qt's offscreen platform sends no such request), so there the answer would only read back the
// count the hold itself keeps: this test runs in the Windows build alone.
#include <string>
#include <vector>
#include "tests/app/run_fixture.h"

using namespace runtest;

namespace {
class SystemHoldTest : public RunTest {};
} // namespace

// Asked at every turn of the message loop between the confirmation and the end of the swap (and of its
// rollback), the window refuses the session's end; once the files are in place again it agrees.
TEST_F(SystemHoldTest, TheSessionEndWaitsForTheSwapAndItsRollback) {
    struct Case {
        const char* name;
        Files before;
        std::vector<std::string> keys;
        const char* blocker; // a folder in a backup's place that makes that entry's move fail, or nullptr
        std::vector<std::string> log; // UTF-8, from the swap on
        const char* lastLine;         // UTF-8: the swap's or the rollback's last log line
    };
    const Case cases[] = {
        {"the swap succeeds",
         {{"a.dll", "old a"}, {"a.dll.tmp", "new a"}, {"b.dll.tmp", "new b"}, {"c.dll.tmp", "new c"},
          {"d.dll.tmp", "new d"}, {"e.dll.tmp", "new e"}},
         {"a.dll", "b.dll", "c.dll", "d.dll", "e.dll"},
         nullptr,
         {"更新了5个文件！", "升级成功！"},
         "更新了5个文件！"},
        {"the swap fails at the fourth entry and is rolled back",
         {{"a.dll.tmp", "new a"}, {"b.dll.tmp", "new b"}, {"c.dll.tmp", "new c"}, {"d.dll", "old d"},
          {"d.dll.tmp", "new d"}, {"Old_d.dll/keep", "x"}},
         {"a.dll", "b.dll", "c.dll", "d.dll"},
         "Old_d.dll",
         {"<dir>d.dll移动文件失败！", "移动文件失败！", "更新了3个文件！", "共还原3个文件！", "升级失败！"},
         "共还原3个文件！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const auto& [rel, content] : c.before)
            dir.write(rel, content);
        Open();
        *UpdateList = c.keys;
        DoneDownloads = static_cast<int32_t>(c.keys.size());
        form->FDownIndex = DoneDownloads;
        answers = {platform::IDYES_ANSWER};
        ASSERT_TRUE(platform::SimulateSessionEndQuery(*form));

        // The swap, its rollback and the removal of the downloads turn the message loop once per entry;
        // the probe asks at each turn it gets, and notes whether the swap's or rollback's last line was
        // written by then.
        std::vector<bool> during, after; // the answers
        platform::Timer probe(nullptr, "probe");
        probe.SetInterval(1);
        probe.OnTimer = [&](platform::Object*) {
            const bool over = dir.read("Update_Log.txt").find(C(c.lastLine)) != std::string::npos;
            (over ? after : during).push_back(platform::SimulateSessionEndQuery(*form));
        };
        probe.SetEnabled(true);

        form->tmr_threadTimer(nullptr);
        probe.SetEnabled(false);

        EXPECT_FALSE(during.empty()) << "the probe ran during the swap";
        EXPECT_EQ(during, std::vector<bool>(during.size(), false));
        EXPECT_EQ(after, std::vector<bool>(after.size(), true)) << "the removal of the downloads holds nothing";
        EXPECT_TRUE(platform::SimulateSessionEndQuery(*form));
        std::vector<std::string> log = LogMessages();
        ASSERT_FALSE(log.empty());
        log.erase(log.begin()); // the download count
        EXPECT_EQ(log, Cp936(c.log));
        TearDown();
    }
}
