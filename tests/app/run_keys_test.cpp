// Whole update runs against a real loopback server whose manifest names files in odd ways: one file
// under several keys, keys that land on one another's names, keys in other capitals than the installed
// files, and a list that the filter of the updater's own entry leaves with nothing to apply.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include "tests/app/run_fixture.h"

using namespace runtest;
namespace fs = std::filesystem;
using Lines = std::vector<std::pair<std::string, std::string>>; // manifest key, value as written
using Files = RunTest::Files;

namespace {

class KeysRunTest : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        StartServer();
        // A run ends its managed program by name, wherever it runs: a name that nothing else uses.
        exeFileName = "keys-run.exe";
    }

    // The bodies served under "upd", and a manifest of exactly these lines, there and as the check
    // would have fetched it.
    void PublishLines(const Lines& lines, const Files& bodies) {
        std::string manifest = "[UpdateDec]\r\nFileVer=2.0.0.1\r\n[FileMD5Value]\r\n";
        for (const auto& [key, value] : lines)
            manifest += key + "=" + value + "\r\n";
        for (const auto& [rel, body] : bodies)
            server->setBody("/upd/" + rel, body);
        server->setBody("/upd/SerValueMD5.ini", manifest);
    }

    // A quiet automatic run from its check to its end, every box answered as `answers` says (Yes when
    // they have run out). False when it has not ended in time.
    bool RunWhole(const std::string& tempIni = "[SetInfo]\r\nIsSelfOpen=1\r\n") {
        Open("QuiteUpdate=1\r\n", tempIni);
        form->RunCheck();
        return platform::Application::ProcessMessagesUntil([] { return platform::Application::Terminated(); }, 60000);
    }

};

const std::string kNul("readme.txt\0x", 12); // the file system reads it as readme.txt

} // namespace

// Two downloads into one ".tmp", and a second swap that deleted the first one's backup, once lost the
// user's file. Now the first key that names a file is its one entry, and a key with a NUL is refused.
TEST_F(KeysRunTest, AFileListedTwiceIsUpdatedOnceAndKeepsItsBackup) {
    const std::string fresh = Md5Hex("new"), other = Md5Hex("other");
    const struct {
        const char* name;
        Lines lines;
    } cases[] = {
        {"the same key twice", {{"readme.txt", fresh}, {"readme.txt", other}}},
        {"a \".\" part beside the plain key", {{"readme.txt", fresh}, {".\\readme.txt", other}}},
        {"the \".\" part first", {{".\\readme.txt", fresh}, {"readme.txt", other}}},
        {"other capitals beside the plain key", {{"readme.txt", fresh}, {"README.TXT", other}}},
        {"a NUL after the name", {{"readme.txt", fresh}, {kNul, other}}},
        {"a NUL after the name, first", {{kNul, other}, {"readme.txt", fresh}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Lay({{"readme.txt", "old"}, {"notes.txt", "the user's"}});
        // A key with a "." part is fetched as written, as any web server serves it.
        PublishLines(c.lines, {{"readme.txt", "new"}, {"./readme.txt", "new"}});

        ASSERT_TRUE(RunWhole());

        EXPECT_EQ(Snapshot(), (Files{{"readme.txt", "new"}, {"Old_readme.txt", "old"}, {"notes.txt", "the user's"}}));
        EXPECT_EQ(LogMessages(), Cp936({"有1个文件可以更新！", "共下载1个文件！", "更新了1个文件！", "升级成功！"}));
        EXPECT_TRUE(StampIsNow("Client"));
        EXPECT_EQ(server->totalRequests(), 2) << "the manifest and one download";
        TearDown();
    }
}

// A release that carried a client's "Update_Log.txt" failed every run for good under Windows, where the
// open log cannot be renamed; on Linux the swap moved the open log aside and the run's own lines ended in
// "Old_Update_Log.txt". An entry naming the log at the top of the folder, in any capitals, is now left out
// of the run, and the count and log lines are about the other files; below the top it is an ordinary file.
TEST_F(KeysRunTest, AnEntryNamingTheRunsLogIsLeftOut) {
    for (const std::string key : {"Update_Log.txt", "UPDATE_LOG.TXT", ".\\update_log.txt"}) {
        SCOPED_TRACE(key);
        SetUp();
        Lay({{"readme.txt", "old"}});
        PublishLines({{key, Md5Hex("a release's log")}, {"readme.txt", Md5Hex("new")},
                      {"sub\\Update_Log.txt", Md5Hex("an ordinary file")}},
                     {{key, "a release's log"}, {"readme.txt", "new"}, {"sub/Update_Log.txt", "an ordinary file"}});

        ASSERT_TRUE(RunWhole());

        EXPECT_EQ(Snapshot(), (Files{{"readme.txt", "new"},
                                     {"Old_readme.txt", "old"},
                                     {"sub/Update_Log.txt", "an ordinary file"}}));
        EXPECT_EQ(LogMessages(), Cp936({"有2个文件可以更新！", "共下载2个文件！", "更新了2个文件！", "升级成功！"}));
        EXPECT_TRUE(StampIsNow("Client"));
        EXPECT_EQ(server->totalRequests(), 3) << "the manifest and two downloads";
        TearDown();
    }
}

// With "x.dll.tmp" listed before "x.dll", x.dll once took x.dll.tmp's new content and x.dll.tmp was
// gone, under "升级成功！". No run may land on another entry's name: such a manifest fails the check,
// before anything is downloaded or moved.
TEST_F(KeysRunTest, KeysThatLandOnOneAnothersNamesFailTheRunBeforeAnyDownload) {
    const struct {
        const char* name;
        Files installed;
        Files served; // published in this order of keys below
        std::vector<std::string> keys;
    } cases[] = {
        {"a key beside its own \".tmp\" name",
         {{"x.dll", "old x"}, {"x.dll.tmp", "old tmp"}},
         {{"x.dll.tmp", "new tmp"}, {"x.dll", "new x"}},
         {"x.dll.tmp", "x.dll"}},
        {"a key beside its own backup's name",
         {{"a.txt", "old a"}, {"Old_a.txt", "old backup-named file"}},
         {{"a.txt", "new a"}, {"Old_a.txt", "new backup-named file"}},
         {"a.txt", "Old_a.txt"}},
        {"a key where another needs a folder",
         {{"lib", "old lib"}},
         {{"lib", "new lib"}, {"LIB/a.dll", "new a"}},
         {"lib", "LIB\\a.dll"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Lay(c.installed);
        Lines lines;
        for (const auto& key : c.keys) {
            std::string rel = key;
            for (char& ch : rel)
                if (ch == '\\')
                    ch = '/';
            lines.emplace_back(key, Md5Hex(c.served.at(rel)));
        }
        PublishLines(lines, c.served);

        ASSERT_TRUE(RunWhole());

        EXPECT_EQ(Snapshot(), c.installed);
        EXPECT_EQ(LogMessages(), Cp936({"下载校验文件失败，更新失败！"}));
        EXPECT_TRUE(dialogs.empty());
        EXPECT_EQ(Stamp("Client"), "");
        EXPECT_EQ(server->totalRequests(), 1) << "the manifest alone";
        TearDown();
    }
}

// The server key "DATA\PRICES.TXT" for the installed "data/prices.txt" once made a second file and left
// the installed one old, and the next check took both for one. Every step now names the installed file.
TEST_F(KeysRunTest, AKeyInOtherCapitalsUpdatesTheInstalledFile) {
    Lay({{"data/prices.txt", "old prices"}, {"data/OLD_PRICES.TXT", "an earlier backup"}});
    PublishLines({{"DATA\\PRICES.TXT", Md5Hex("new prices")}, {"data\\NEW\\Rates.txt", Md5Hex("rates")}},
                 {{"DATA/PRICES.TXT", "new prices"}, {"data/NEW/Rates.txt", "rates"}});

    ASSERT_TRUE(RunWhole());

    EXPECT_EQ(Snapshot(), (Files{{"data/prices.txt", "new prices"},
                                 {"data/OLD_PRICES.TXT", "old prices"},
                                 {"data/NEW/Rates.txt", "rates"}}));
    EXPECT_EQ(LogMessages(), Cp936({"有2个文件可以更新！", "共下载2个文件！", "更新了2个文件！", "升级成功！"}));

    // The next check finds the folder current.
    UpdateList = std::make_unique<TStringList>();
    CheckDone = false;
    new CheckUpThread(AppDir);
    ASSERT_TRUE(platform::Application::ProcessMessagesUntil([] { return CheckDone.load(); }, 30000));
    EXPECT_EQ(CheckState.load(), csNoUpdates);
    EXPECT_TRUE(UpdateList->empty());
}

// A refused or failed run in other capitals removes its ".tmp" files and puts the installed file back,
// leaving no folder of the key's spelling behind.
TEST_F(KeysRunTest, AFailedRunInOtherCapitalsLeavesTheInstalledFiles) {
    const struct {
        const char* name;
        int answer;
        std::vector<std::string> log; // UTF-8; "<dir>" stands for the application folder
    } cases[] = {
        {"the swap refused", platform::IDNO_ANSWER,
         {"有2个文件可以更新！", "共下载2个文件！", "取消系统更新！", "升级失败！"}},
        {"the swap fails at the second entry", platform::IDYES_ANSWER,
         {"有2个文件可以更新！", "共下载2个文件！", "<dir>zz.dll.tmp移动文件失败！", "移动文件失败！", "更新了1个文件！",
          "共还原1个文件！", "升级失败！"}},
    };
    const Files installed = {{"data/prices.txt", "old prices"}, {"zz.dll/keep", "a folder where a file must go"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Lay(installed);
        PublishLines({{"DATA\\PRICES.TXT", Md5Hex("new prices")}, {"zz.dll", Md5Hex("zz")}},
                     {{"DATA/PRICES.TXT", "new prices"}, {"zz.dll", "zz"}});
        answers = {c.answer};

        ASSERT_TRUE(RunWhole());

        EXPECT_EQ(Snapshot(), installed);
        // By the names the folder lists: where capitals do not matter "DATA" would find "data".
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_NE(e.path().filename().string(), "DATA");
        std::vector<std::string> log = Cp936(c.log);
        EXPECT_EQ(LogMessages(), log);
        TearDown();
    }
}

// When the filter of the updater's own entry left nothing to apply, the run still asked for the swap,
// logged "升级成功！", stamped Client and started the managed program. It now ends as a check that
// found nothing.
TEST_F(KeysRunTest, NothingLeftToApplyEndsAsACheckThatFoundNothing) {
    const struct {
        const char* name;
        Files served;
    } cases[] = {
        {"the own entry alone", {{"QZ_Update.exe", "new updater"}}},
        {"the own entry and a copy in a sub-folder", {{"QZ_Update.exe", "new updater"}, {"tools/QZ_Update.exe", "copy"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        MakeRecordingProgram(exeFileName);
        Lay({{"QZ_Update.exe", "old updater"}});
        Lines lines;
        for (const auto& [rel, body] : c.served) {
            std::string key = rel;
            for (char& ch : key)
                if (ch == '/')
                    ch = '\\';
            lines.emplace_back(key, Md5Hex(body));
        }
        PublishLines(lines, c.served);

        ASSERT_TRUE(RunWhole("[SetInfo]\r\nIsSelfOpen=1\r\n[TimeInf]\r\nSelf=" +
                             platform::DateTimeToStr(platform::Now()) + "\r\n"));

        EXPECT_EQ(LogMessages(), Cp936({"系统没有发现更新"}));
        EXPECT_TRUE(dialogs.empty()) << dialogs.front().Text;
        EXPECT_EQ(Stamp("Client"), "");
        EXPECT_EQ(server->totalRequests(), 1) << "the manifest alone";
        EXPECT_EQ(dir.read("QZ_Update.exe"), "old updater");
        EXPECT_EQ(WaitForStarts(1, "starts.txt", 300), 0) << "the managed program is not started";
        TearDown();
    }
}
