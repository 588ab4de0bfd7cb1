// The check worker on real folders against a real loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "engine/CheckUpThread.h"
#include "engine/Settings.h"
#include "engine/Shared.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Text.h"
#include "tests/engine/workers/WorkerTestUtil.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/OddNames.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unreadable.h"
#include "tests/support/WireForm.h"

using namespace std::chrono_literals;
using testsupport::HttpTestServer;
using testsupport::TempDir;
using workertest::Md5Hex;
using workertest::WaitFor;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Entries are written in the order given and duplicates are kept, because the tests depend on
// both. updateDec comes first and must bring its own line ends; an empty one leaves the section
// out.
std::string ManifestText(const Entries& entries,
                         const std::string& updateDec = "[UpdateDec]\r\nFileVer=1.0\r\n") {
    std::string text = updateDec + "[FileMD5Value]\r\n";
    for (const auto& [key, value] : entries)
        text += key + "=" + value + "\r\n";
    return text;
}

// Makes a temporary folder the application folder and lets a loopback server publish the manifest.
// The worker takes its input from globals and leaves its results there, so SetUp gives each of
// them a known value before a test changes some.
class CheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AppDir = td.appDir();
        UpdateList = std::make_unique<TStringList>();
        UpdateOk = true;
        StopUpdate = false;
        CheckDone = false;
        SelfUpdate = false;
        FileVer.clear();
        JBFileName.clear();
        IsSelfOpen = true;
        CheckState = csNone;
        // Set directly and not through LoadSettings, so no "system.ini" appears in the folder and
        // in the listings.
        BaseUrl = server.url("/rel/");
        // Counted after the server member has been built, so threads it may have started belong to
        // the baseline that TearDown waits for.
        threads = workertest::ThreadCount();
    }
    void TearDown() override {
        // The wait comes before the reset: a worker still ending must not find the list gone.
        workertest::WaitForThreadsToEnd(threads);
        UpdateList.reset();
    }

    // The path is BaseUrl's "/rel/" followed by the file name the check asks for.
    void Publish(const std::string& manifest) { server.setBody("/rel/SerValueMD5.ini", manifest); }

    // One check as the check run starts and awaits it.
    int32_t RunCheck() {
        // Cleared before the worker starts; otherwise a second check in one test would see the
        // first one's flag and read its results too early.
        CheckDone.store(false);
        new CheckUpThread(AppDir);
        // The results are plain globals, so they may be read only after this flag is seen. The
        // acquire load keeps those reads behind it, provided the worker sets the flag with release
        // order.
        EXPECT_TRUE(WaitFor([] { return CheckDone.load(std::memory_order_acquire); }, 60s));
        return CheckState.load();
    }

    // Returns a set, so callers compare which files were listed and not their order, which the
    // file system decides. Each path must begin with AppDir, which is then cut off.
    std::set<std::string> ListedRelative(const std::string& dir, const std::string& ext) {
        std::set<std::string> names;
        for (const auto& path : ListFiles(dir, ext)) {
            EXPECT_EQ(path.compare(0, AppDir.size(), AppDir), 0) << path;
            names.insert(path.substr(AppDir.size()));
        }
        return names;
    }

    TempDir td;
    HttpTestServer server;
    int threads = 0;
};

// Every file below a native folder, depth first in the order the file system gives (the directory
// iterator reads the folder as the system lists it), "\"-separated.
void ReaddirOrder(const std::string& native, const std::string& prefix, std::vector<std::string>& out) {
    // A folder's contents are put out at the point where the folder is met, not after its
    // siblings.
    for (const auto& e : std::filesystem::directory_iterator(native)) {
        const std::string name = e.path().filename().string();
        if (e.is_directory())
            ReaddirOrder(native + "/" + name, prefix + name + "\\", out);
        else
            out.push_back(prefix + name);
    }
}

// A "~" or "$" anywhere in a name leaves the file out, and in a folder's name it leaves out what
// lies below: "sub\d$\e.txt" goes while "sub\b.dll" stays. A leading dot hides nothing.
TEST_F(CheckTest, ListingPassesOverTildeAndDollarNamesWithTheirFolders) {
    for (const char* f : {"ok.txt", "a~b.txt", "x$y.dll", "~$report.doc", "~tmp\\in.txt", "$Recycle\\in.txt",
                          "sub\\b.dll", "sub\\~skip\\c.txt", "sub\\d$\\e.txt", ".hidden"})
        td.write(f, "x");
    EXPECT_EQ(ListedRelative(AppDir, ".*"), (std::set<std::string>{"ok.txt", "sub\\b.dll", ".hidden"}));
}

TEST_F(CheckTest, ListingIsDepthFirstInFileSystemOrder) {
    for (const char* f : {"a.dll", "z.dll", "m.dll", "sub\\1.txt", "sub\\2.txt", "sub\\deeper\\3.txt",
                          "sub\\4.txt", "other\\5.txt", "k.dll"})
        td.write(f, "x");
    std::vector<std::string> expected;
    // The order is read from the same folder at run time, since it differs between file systems.
    // AppDir as the prefix makes full paths, the form ListFiles returns.
    ReaddirOrder(td.path(), AppDir, expected);
    EXPECT_EQ(ListFiles(AppDir, ".*"), expected);
}

// The folder text is trimmed of blanks and tabs and may lack its last "\". ".*" takes every
// extension, while "" takes only names without one. Other extensions are compared without regard
// to case and against the last part only, so ".TXT" passes over "c.txt.bak". A folder that does
// not exist gives an empty list.
TEST_F(CheckTest, ListingFolderTextAndExtensionRule) {
    for (const char* f : {"a.txt", "b.Txt", "c.txt.bak", "README", "d.TXT"})
        td.write(f, "x");
    const std::string bare = AppDir.substr(0, AppDir.size() - 1);
    const struct {
        std::string dir, ext;
        std::set<std::string> expected;
    } cases[] = {
        {" \t" + bare + "  ", ".*", {"a.txt", "b.Txt", "c.txt.bak", "README", "d.TXT"}},
        {AppDir, ".TXT", {"a.txt", "b.Txt", "d.TXT"}},
        {AppDir, ".bak", {"c.txt.bak"}},
        {AppDir, "", {"README"}},
        {AppDir + "missing\\", ".*", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListedRelative(c.dir, c.ext), c.expected) << "[" << c.dir << "] " << c.ext;
}

TEST_F(CheckTest, LocalManifestHoldsEveryFileAndAFailedFetchLeavesState1) {
    td.write("a.dll", "abc");
    td.write("sub\\b.dll", "hello");
    td.write("deep\\er\\c.bin", "");
    // Both manifests are leftovers with wrong contents. The local one must be built anew, without
    // "gone.dll", and the server's must be gone after the failed fetch, so that its old digests
    // cannot pass for the current release's.
    td.write("ValueMD5.ini", "[FileMD5Value]\r\ngone.dll=0123\r\n");
    td.write("SerValueMD5.ini", "[FileMD5Value]\r\na.dll=0123\r\n");
    // Values of an earlier check, which a failed fetch must leave as they are.
    FileVer = "old";
    JBFileName = "old.exe";
    server.setStatus("/rel/SerValueMD5.ini", 404);

    EXPECT_EQ(RunCheck(), csManifestFailed);

    const platform::IniFile local(AppDir + "ValueMD5.ini");
    const auto keys = local.ReadSectionKeys("FileMD5Value");
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
              (std::set<std::string>{"a.dll", "sub\\b.dll", "deep\\er\\c.bin"}));
    const std::string text = td.read("ValueMD5.ini");
    EXPECT_NE(text.find("sub\\b.dll=" + Md5Hex("hello")), std::string::npos) << text;
    EXPECT_NE(text.find("a.dll=" + Md5Hex("abc")), std::string::npos) << text;
    // An empty file still gets an entry, with the digest of empty input.
    EXPECT_NE(text.find("deep\\er\\c.bin=" + Md5Hex("")), std::string::npos) << text;
    EXPECT_FALSE(td.exists("SerValueMD5.ini"));
    // One request: the 404 answer is not followed by another try within the check.
    EXPECT_EQ(server.requestCount("/rel/SerValueMD5.ini"), 1);
    EXPECT_EQ(FileVer, "old");
    EXPECT_EQ(JBFileName, "old.exe");
    EXPECT_TRUE(UpdateList->empty());
    // A failed fetch shows in CheckState alone; UpdateOk stays true.
    EXPECT_TRUE(UpdateOk);
}

TEST_F(CheckTest, RefusedConnectionLeavesState1) {
    testsupport::RefusingPort refusing;
    BaseUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/rel/";
    td.write("a.dll", "abc");
    EXPECT_EQ(RunCheck(), csManifestFailed);
    // The local manifest is written before the fetch, so it exists although no server answered.
    EXPECT_TRUE(td.exists("ValueMD5.ini"));
    EXPECT_FALSE(td.exists("SerValueMD5.ini"));
}

// A manifest fetch ended midway (the updater killed, the machine shut down) leaves its temporary file
// beside the manifest; later checks must not take it for a file of the program.
TEST_F(CheckTest, LeftoverOfAKilledManifestFetchIsNotListed) {
    td.write("a.dll", "abc");
    const std::string manifest = ManifestText({{"a.dll", Md5Hex("abc")}});
    server.setStalled("/slow/SerValueMD5.ini", manifest, 120000, 10);
    // The fetch runs as a program of its own, so it can be killed midway without ending the test.
    testsupport::RunningProgram fetch(QZ_URL_FETCH, {server.url("/slow/SerValueMD5.ini"), td.file("SerValueMD5.ini")});
    ASSERT_TRUE(fetch.started());
    // Under way once the server has the request and what came so far has been saved: beside the target
    // on Linux; Windows' service keeps it in the system's cache, and leaves nothing in the folder.
    std::string leftover;
    const bool midway = WaitFor(
        [&] {
            if (server.requestCount("/slow/SerValueMD5.ini") == 0) return false;
            // The test wrote only "a.dll" here, so another name in the folder must come from the
            // fetch.
            for (const auto& entry : platform::ListDirectory(AppDir))
                if (entry.name != "." && entry.name != ".." && entry.name != "a.dll") leftover = entry.name;
            return !leftover.empty() || !testsupport::FetchLeavesAPartFile();
        },
        20s);
    std::this_thread::sleep_for(300ms);
    fetch.Kill();
    ASSERT_TRUE(midway) << "the fetch never got under way";
    if (testsupport::FetchLeavesAPartFile()) {
        ASSERT_TRUE(td.exists(leftover));
    }
    EXPECT_FALSE(td.exists("SerValueMD5.ini"));

    Publish(manifest);
    EXPECT_EQ(RunCheck(), csNoUpdates);
    const platform::IniFile local(AppDir + "ValueMD5.ini");
    // This is the check that counts: a leftover listed by mistake would not change the state,
    // because only the server's keys are compared.
    EXPECT_EQ(local.ReadSectionKeys("FileMD5Value"), std::vector<std::string>{"a.dll"}) << leftover;
    EXPECT_TRUE(UpdateList->empty());
    server.stop(); // ends the stalled answer, whose client is gone
}

TEST_F(CheckTest, UnwritableLocalManifestEndsWithState1AndCheckDone) {
    // A folder where the manifest must be written cannot be deleted, and its file is listed.
    td.write("ValueMD5.ini\\inside.txt", "x");
    td.write("a.dll", "abc");
    // This manifest would list "a.dll" if it were fetched, so the empty list shows that the check
    // stopped before that.
    Publish(ManifestText({{"a.dll", Md5Hex("new")}}));
    EXPECT_EQ(RunCheck(), csManifestFailed);
    // The flag is set on the failing path as well; a caller waiting for it would otherwise be
    // stuck.
    EXPECT_TRUE(CheckDone.load());
    EXPECT_EQ(server.requestCount("/rel/SerValueMD5.ini"), 0);
    EXPECT_TRUE(UpdateList->empty());
}

// A value "=text" in a case stands for the digest of text, "^text" for that digest in capitals.
std::string Value(const std::string& code) {
    if (!code.empty() && code[0] == '=') return Md5Hex(code.substr(1));
    if (!code.empty() && code[0] == '^') return platform::AsciiUpper(Md5Hex(code.substr(1)));
    // Without a mark the text is the value itself, such as the empty value of "d.dll" in the first
    // case.
    return code;
}

// One row: the files put into the folder, the manifest published, the mode, and what the check
// must leave in UpdateList, SelfUpdate and CheckState.
struct CompareCase {
    const char* name;
    Entries localFiles; // key, content
    Entries server;     // key, value code
    bool automatic;
    // Compared element by element, so it must follow the order of the server's keys.
    std::vector<std::string> expectedList;
    bool expectedSelf;
    int32_t expectedState;
};

// GoogleTest finds this overload through the argument's type and then prints the case's name
// instead of the bytes of the struct.
void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << c.name;
}

// Each row runs in a fixture object of its own, with a new folder and newly set globals, so rows
// cannot influence one another.
class CompareTest : public CheckTest, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(CompareTest, ServerKeysDriveTheList) {
    const CompareCase& c = GetParam();
    for (const auto& [key, content] : c.localFiles)
        td.write(key, content);
    // Within this body the name hides the fixture's HTTP server; Publish, a member of the fixture,
    // still reaches that one.
    Entries server;
    for (const auto& [key, code] : c.server)
        server.emplace_back(key, Value(code));
    Publish(ManifestText(server));
    // Must come after SetUp, which sets automatic mode, and before the worker starts and reads it.
    IsSelfOpen = c.automatic;

    EXPECT_EQ(RunCheck(), c.expectedState);
    EXPECT_EQ(*UpdateList, c.expectedList);
    EXPECT_EQ(SelfUpdate, c.expectedSelf);
    // Holds for the rows ending in csManifestFailed too: a refused manifest is told by the state,
    // not by this flag.
    EXPECT_TRUE(UpdateOk);
    // A manifest that was fetched stays in the folder even when its entries are refused, unlike
    // after a failed fetch.
    EXPECT_TRUE(td.exists("SerValueMD5.ini"));
}

// The third name differs from the updater's only in capitals, and IsSelfEntry compares exactly. It
// is therefore an ordinary file, listed in both modes, while the first two are left out in manual
// mode and set SelfUpdate in automatic mode.
const Entries kSelfServer = {
    {"QZ_Update.exe", "=new"}, {"tools\\QZ_Update.exe", "=new"}, {"other\\qz_update.exe", "=new"}};

// In the first row "b.dll" differs and "c.dll" is missing locally, so both are listed; "d.dll" is
// missing too, but its empty value keeps it out. A digest in capitals counts as different. The key
// with an embedded zero byte needs its length, 12, given, or the string would end at "readme.txt".
// In the clash rows "x.dll" would be downloaded as "x.dll.tmp" and "a.txt" backed up as
// "Old_a.txt", names that other entries hold. The last row has no clash, because "x.dll" is
// current and is not downloaded.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareTest,
    ::testing::Values(
        CompareCase{"ChangedNewAndEmpty",
                    {{"a.dll", "abc"}, {"b.dll", "xyz"}},
                    {{"a.dll", "=abc"}, {"b.dll", "=xyz2"}, {"c.dll", "=c"}, {"d.dll", ""}},
                    true,
                    {"b.dll", "c.dll"},
                    false,
                    csUpdatesFound},
        CompareCase{"KeysCaseBlindDigestsExact",
                    {{"sub\\b.dll", "abc"}, {"a.dll", "a"}},
                    {{"Sub\\B.DLL", "=abc"}, {"a.dll", "^a"}},
                    true,
                    {"a.dll"},
                    false,
                    csUpdatesFound},
        CompareCase{"NothingDiffers",
                    {{"a.dll", "abc"}, {"only-local.dll", "x"}},
                    {{"a.dll", "=abc"}},
                    true,
                    {},
                    false,
                    csNoUpdates},
        CompareCase{"UnsafeKeysNeverListed",
                    {{"x.dll", "x"}},
                    {{"..\\x.dll", "=x"},
                     {"sub\\..\\..\\x.dll", "=x"},
                     {"a/../b.dll", "=x"},
                     {"\\x.dll", "=x"},
                     {"/x.dll", "=x"},
                     {"C:\\x.dll", "=x"},
                     {"C:x.dll", "=x"},
                     {"..x.dll", "=x"},
                     {"a..b\\c.dll", "=x"}},
                    true,
                    {"..x.dll", "a..b\\c.dll"},
                    false,
                    csUpdatesFound},
        CompareCase{"SelfEntryManualMode",
                    {{"QZ_Update.exe", "old"}},
                    kSelfServer,
                    false,
                    {"other\\qz_update.exe"},
                    false,
                    csUpdatesFound},
        CompareCase{"SelfEntryAutomaticMode",
                    {{"QZ_Update.exe", "old"}},
                    kSelfServer,
                    true,
                    {"QZ_Update.exe", "tools\\QZ_Update.exe", "other\\qz_update.exe"},
                    true,
                    csUpdatesFound},
        CompareCase{
            "OnlySelfEntryInManualMode", {}, {{"QZ_Update.exe", "=new"}}, false, {}, false, csNoUpdates},
        // The run's own log is open for the whole run: an entry naming it at the top of the folder, in
        // any capitals, is left out in either mode; one in a sub-folder is an ordinary file.
        CompareCase{"LogEntryLeftOutAutomaticMode",
                    {{"Update_Log.txt", "this run's log"}, {"a.dll", "old"}},
                    {{"UPDATE_LOG.TXT", "=a release's log"}, {"sub\\Update_Log.txt", "=x"}, {"a.dll", "=new"}},
                    true,
                    {"sub\\Update_Log.txt", "a.dll"},
                    false,
                    csUpdatesFound},
        CompareCase{"LogEntryLeftOutManualMode",
                    {{"Update_Log.txt", "this run's log"}},
                    {{".\\Update_Log.txt", "=a release's log"}, {"a.dll", "=new"}},
                    false,
                    {"a.dll"},
                    false,
                    csUpdatesFound},
        CompareCase{"OnlyTheLogEntryDiffers",
                    {{"Update_Log.txt", "this run's log"}, {"a.dll", "a"}},
                    {{"Update_Log.txt", "=a release's log"}, {"a.dll", "=a"}},
                    true,
                    {},
                    false,
                    csNoUpdates},
        // The run's state and the check's own manifests are never swapped in from a release (a server copy
        // of the state would set every later start's mode): entries naming them at the top of the folder,
        // in any capitals or spelling, are left out in either mode. Below the top, and "system.ini", they are
        // ordinary files.
        CompareCase{"RunFilesLeftOutAutomaticMode",
                    {{"update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n"},
                     {"system.ini", "[SetInfo]\r\nServerIp=old\r\n"},
                     {"a.dll", "old"}},
                    {{"update_temp.ini", "=[SetInfo]\r\nIsSelfOpen=0\r\n"},
                     {"VALUEMD5.INI", "=a release's manifest"},
                     {".\\SerValueMD5.ini", "=an older tool's manifest"},
                     {"sub\\update_temp.ini", "=x"},
                     {"sub\\ValueMD5.ini", "=x"},
                     {"system.ini", "=[SetInfo]\r\nServerIp=new\r\n"},
                     {"a.dll", "=new"}},
                    true,
                    {"sub\\update_temp.ini", "sub\\ValueMD5.ini", "system.ini", "a.dll"},
                    false,
                    csUpdatesFound},
        CompareCase{"OnlyRunFilesDifferManualMode",
                    {{"update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n"}, {"a.dll", "a"}},
                    {{"Update_Temp.INI", "=[SetInfo]\r\nIsSelfOpen=0\r\n"},
                     {"valuemd5.ini", "=x"},
                     {"serValueMD5.ini", "=x"},
                     {"a.dll", "=a"}},
                    false,
                    {},
                    false,
                    csNoUpdates},
        // One entry per file: the first key that names it decides, also when its file is current.
        CompareCase{"OneEntryPerFileTheFirstWins",
                    {{"readme.txt", "old"}, {"same.txt", "same"}},
                    {{"readme.txt", "=new"},
                     {".\\readme.txt", "=other"},
                     {"README.TXT", "=x"},
                     {"readme.txt", "=again"},
                     {"same.txt", "=same"},
                     {".\\SAME.txt", "=changed"},
                     {"sub/../same.txt", "=unsafe, never an entry"}},
                    true,
                    {"readme.txt"},
                    false,
                    csUpdatesFound},
        CompareCase{"KeysTheFileSystemReadsOtherwiseNeverListed",
                    {{"readme.txt", "old"}},
                    {{std::string("readme.txt\0x", 12), "=new"},
                     {"readme.txt.", "=new"},
                     {"nul.txt", "=new"},
                     {"sub\\con", "=new"},
                     {"sub\\", "=new"},
                     {"a.\\b.txt", "=new"},
                     {"[odd.txt", "=new"},
                     {"nul .txt", "=new"},
                     {"CON .log", "=new"},
                     {"sub\\com1 .x", "=new"},
                     {"ok.txt", "=new"}},
                    true,
                    {"ok.txt"},
                    false,
                    csUpdatesFound},
        // No run may land on another entry's name: such a manifest fails the check before any download.
        CompareCase{"ADownloadWouldLandOnAnotherEntry",
                    {{"x.dll", "old x"}, {"x.dll.tmp", "old tmp"}},
                    {{"x.dll.tmp", "=new tmp"}, {"x.dll", "=new x"}},
                    true,
                    {},
                    false,
                    csManifestFailed},
        CompareCase{"ABackupWouldLandOnAnotherEntry",
                    {{"a.txt", "old"}, {"Old_a.txt", "current"}},
                    {{"a.txt", "=new"}, {"OLD_A.TXT", "=current"}},
                    true,
                    {},
                    false,
                    csManifestFailed},
        CompareCase{"AFileWhereARunNeedsAFolder",
                    {{"lib", "a file"}},
                    {{"lib", "=a file"}, {"LIB\\a.dll", "=new"}},
                    true,
                    {},
                    false,
                    csManifestFailed},
        CompareCase{"ALongerNameRunsAloneBesideACurrentShorterOne",
                    {{"x.dll", "current"}},
                    {{"x.dll.tmp", "=new"}, {"x.dll", "=current"}},
                    true,
                    {"x.dll.tmp"},
                    false,
                    csUpdatesFound}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

// The local manifest holds one entry per file that a key can name, each with that file's digest.
TEST_F(CheckTest, LocalManifestHoldsOnlyNamesThatCanBeKeys) {
    td.write("ok.txt", "ok");
    td.write("a=b.txt", "would be read back as the key a");
    td.write(" lead.txt", "the blank would be dropped");
    // Names only some file systems hold (on Linux "readme.txt." and "nul.txt", which Windows would read
    // as readme.txt and as a device), and two names of one file where case keeps them apart.
    for (const auto& odd : testsupport::PlatformOnlyUnkeyableNames()) td.write(odd.file, "odd");
    // True only where the file system keeps both names apart; elsewhere the second write would
    // replace the first file.
    const bool twoNames = !testsupport::PlatformOnlyNamesDifferingInCase().empty();
    if (twoNames) {
        td.write("d.txt", "small");
        td.write("D.TXT", "capital");
    }
    server.setStatus("/rel/SerValueMD5.ini", 404);

    EXPECT_EQ(RunCheck(), csManifestFailed);

    const platform::IniFile local(AppDir + "ValueMD5.ini");
    const auto keys = local.ReadSectionKeys("FileMD5Value");
    const std::set<std::string> named(keys.begin(), keys.end());
    // Counts the keys as read, not the set, so a key written twice would show. Expected are
    // "ok.txt" and, where two names exist, one of "d.txt" and "D.TXT".
    EXPECT_EQ(keys.size(), twoNames ? 2u : 1u) << td.read("ValueMD5.ini");
    EXPECT_EQ(named.count("ok.txt"), 1u);
    if (twoNames) {
        // Either name may be the one kept, so the test accepts both.
        EXPECT_EQ(named.count("d.txt") + named.count("D.TXT"), 1u) << "one entry for the two names of one file";
    }
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        // Reads the file by the key's own spelling. The two names hold different contents, so an
        // entry pairing one name with the other's digest would fail.
        EXPECT_EQ(local.ReadString("FileMD5Value", key, ""), Md5Hex(td.read(key)));
    }
}

// A local file that cannot be read (held by another program without sharing; on Linux, without read
// right) counts as changed: its entry holds the digest of empty input, so a release lists it for download.
TEST_F(CheckTest, UnreadableLocalFileGetsTheEmptyDigest) {
    td.write("held.dll", "installed");
    td.write("ok.dll", "installed");
    // Both files hold what the release holds, so only the failed reading can put "held.dll" on the
    // list.
    Publish(ManifestText({{"held.dll", Md5Hex("installed")}, {"ok.dll", Md5Hex("installed")}}));
    int32_t state = 0;
    {
        // The file is unreadable only within this block, hence the state declared outside it; the
        // results are compared after the file has been released.
        const testsupport::UnreadableFile held(td.file("held.dll"));
        ASSERT_TRUE(held.ok());
        state = RunCheck();
    }
    EXPECT_EQ(state, csUpdatesFound);
    EXPECT_EQ(*UpdateList, std::vector<std::string>{"held.dll"});
    const platform::IniFile local(AppDir + "ValueMD5.ini");
    EXPECT_EQ(local.ReadString("FileMD5Value", "held.dll", ""), Md5Hex(""));
}

// Keys name files without regard to case, the capitals of other alphabets included.
TEST_F(CheckTest, ServerKeysFindLocalFilesInOtherCapitals) {
    td.write("data/prices.txt", "prices");
    td.write("ω/Жук.txt", "words");
    td.write("sub/a.dll", "library");
    // The keys differ from the local names in capitals, Greek and Cyrillic ones among them, and
    // the last also in its leading ".\" and doubled slash. Manifest keys are cp936, so the UTF-8
    // literal is converted first.
    Publish(ManifestText({{"DATA\\PRICES.TXT", Md5Hex("prices")},
                          {platform::Utf8ToCp936("Ω\\жУК.TXT"), Md5Hex("words")},
                          {".\\SUB//A.DLL", Md5Hex("library")}}));
    // A key that found no local file would count as new and be listed, so this state proves that
    // all three were matched.
    EXPECT_EQ(RunCheck(), csNoUpdates);
    EXPECT_TRUE(UpdateList->empty());
}

// The value "=x" is not passed through Value here: it stands in the manifest as it is, equals no
// digest, and so gets "a.dll" listed. An absent or empty FileVer is replaced by a fixed text and
// an absent JBFileName becomes empty, but a manifest without keys sets neither.
TEST_F(CheckTest, VersionTextAndPostUpdateFile) {
    const struct {
        const char* name;
        std::string manifest;
        int32_t state;
        std::string fileVer, jbFileName;
    } cases[] = {
        {"both given",
         ManifestText({{"a.dll", "=x"}}, "[UpdateDec]\r\nFileVer=2.5.1\r\nJBFileName=tools\\after.exe\r\n"),
         csUpdatesFound, "2.5.1", "tools\\after.exe"},
        {"no UpdateDec", ManifestText({{"a.dll", "=x"}}, ""), csUpdatesFound, T("未获得版本信息"), ""},
        {"empty FileVer", ManifestText({{"a.dll", "=x"}}, "[UpdateDec]\r\nFileVer=\r\n"), csUpdatesFound,
         T("未获得版本信息"), ""},
        {"no keys", ManifestText({}, "[UpdateDec]\r\nFileVer=9\r\nJBFileName=x.exe\r\n"), csNoUpdates, "old",
         "old.exe"},
    };
    td.write("b.dll", "a local file, so that there is a local manifest");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateList->clear();
        // The cases share one fixture, so the last results are overwritten first. The values also
        // show, in the case without keys, that the check left both alone.
        FileVer = "old";
        JBFileName = "old.exe";
        Publish(c.manifest);
        EXPECT_EQ(RunCheck(), c.state);
        EXPECT_EQ(FileVer, c.fileVer);
        EXPECT_EQ(JBFileName, c.jbFileName);
    }
}

TEST_F(CheckTest, KeyListOver16KBIsComparedWhole) {
    Entries server;
    std::vector<std::string> expected;
    std::size_t keyBytes = 0;
    for (int i = 0; i < 1200; ++i) {
        char key[64];
        // A key takes 46 characters, which fit the buffer with the ending zero.
        std::snprintf(key, sizeof key, "a_folder_with_a_long_name\\file_number_%04d.dat", i);
        server.emplace_back(key, Md5Hex(key));
        // One more byte per key for what separates it from the next: 47 bytes each, 56400 for all
        // 1200, well above the 32768 asked for below.
        keyBytes += std::string(key).size() + 1;
    }
    ASSERT_GT(keyBytes, 16384u * 2);
    // The last key is unchanged locally, the one before it changed: both lie far past 16 KB.
    td.write(server.back().first, server.back().first);
    td.write(server[server.size() - 2].first, "changed");
    // All keys but the last are expected: 1198 have no local file and one has other contents. A
    // key list cut at 16384 bytes would end near the 349th key and lose the rest.
    for (std::size_t i = 0; i + 1 < server.size(); ++i)
        expected.push_back(server[i].first);
    Publish(ManifestText(server));

    EXPECT_EQ(RunCheck(), csUpdatesFound);
    EXPECT_EQ(*UpdateList, expected);
}

TEST_F(CheckTest, ErrorInsideTheComparisonLoopGivesState4AndFailsTheRun) {
    td.write("a.dll", "abc");
    // The raw value "=new" equals no digest, so the worker has to append "a.dll" and meets the
    // missing list.
    Publish(ManifestText({{"a.dll", "=new"}}));
    UpdateList.reset(); // appending then fails
    // The state alone looks like a check that found nothing; a caller must read UpdateOk as well
    // to learn of the error.
    EXPECT_EQ(RunCheck(), csNoUpdates);
    EXPECT_FALSE(UpdateOk);
}

TEST_F(CheckTest, ManifestToolReleaseChecksClean) {
    // A release published with the vendor's tool and served as it lies.
    TempDir release;
    const Entries files = {{"zv.exe", "program"}, {"sub\\a.dll", "library"}, {"doc\\read me.txt", "words"}};
    // Both folders get the same contents, so a clean check means that the tool and the worker
    // agree on digests and on how keys are written, sub-folders and blanks included.
    for (const auto& [key, content] : files) {
        release.write(key, content);
        td.write(key, content);
    }
    // The tool gets the release folder and the version text, which comes back as FileVer below.
    ASSERT_EQ(
        workertest::RunProgram(std::string(QZ_BINARY_DIR) + "/tools/qz_manifest", {release.path(), "3.1"}),
        0);
    server.setRoot(release.path());
    // The manifest lies at the top of the served folder, so the base address is the server's root
    // and not "/rel/".
    BaseUrl = server.url("/");

    EXPECT_EQ(RunCheck(), csNoUpdates);
    EXPECT_EQ(FileVer, "3.1");

    // One changed local file must be the only one listed. The two manifests that the first check
    // left in the folder do not disturb the second.
    td.write("sub\\a.dll", "tampered");
    EXPECT_EQ(RunCheck(), csUpdatesFound);
    EXPECT_EQ(*UpdateList, (std::vector<std::string>{"sub\\a.dll"}));
}

} // namespace
