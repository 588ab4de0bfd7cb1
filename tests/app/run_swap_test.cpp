// Swap-in and rollback of the downloaded files, on real files in a temporary folder.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <string>
#include <vector>
#include "tests/app/run_fixture.h"
#include "platform/Files.h"
#include "platform/Text.h"
#ifdef _WIN32
#include "tests/support/win32/Child.h"
#endif

using namespace runtest;
namespace fs = std::filesystem;

namespace {

using Files = RunTest::Files;

class SwapTest : public RunTest {
protected:
    std::vector<std::string> Moved() const { return *form->FMovedList; }

    void TearDown() override {
        // The folder is emptied by the next set-up: no read-only mark may keep a file there.
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir.path(), ec))
            if (e.is_regular_file())
                platform::SetReadOnly(dir.appDir() + fs::relative(e.path(), dir.path()).string(), false);
        RunTest::TearDown();
    }

    // The read-only mark of a file as the system keeps it: the attribute on Windows, no write right here.
    bool ReadOnly(const std::string& rel) const {
#ifdef _WIN32
        const DWORD a = ::GetFileAttributesW(testsupport::Wide(dir.file(rel)).c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
#else
        struct stat st;
        return ::stat(dir.file(rel).c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
#endif
    }
};

// Whole quiet runs against the loopback server, one after another in the same folder.
class SwapRunTest : public SwapTest {
protected:
    void SetUp() override {
        SwapTest::SetUp();
        StartServer();
        exeFileName = "swap-run.exe"; // ended by name before a swap: a name that nothing else uses
    }

    // One run from its check to its end; false when it has not ended in time.
    bool RunWhole() {
        Open("QuiteUpdate=1\r\n");
        form->RunCheck();
        return platform::Application::ProcessMessagesUntil([] { return platform::Application::Terminated(); }, 60000);
    }

    // The window of the run before closed; the next run starts in the same folder.
    void NextRun() {
        CloseForm();
        delete FInit;
        FInit = nullptr;
        ResetRunState();
        dialogs.clear();
    }
};

struct SwapCase {
    const char* name;
    std::vector<std::string> keys;
    Files before;
    Files afterApply;
    std::vector<std::string> moved;
    std::vector<const char*> applyLog; // UTF-8
    Files afterRollback;               // then the temporary files removed
    std::vector<const char*> rollbackLog;
};

const SwapCase kSwapCases[] = {
    {"an existing file is replaced and keeps a backup",
     {"a.dll"},
     {{"a.dll", "old"}, {"a.dll.tmp", "new"}},
     {{"a.dll", "new"}, {"Old_a.dll", "old"}},
     {"a.dll"},
     {"更新了1个文件！"},
     {{"a.dll", "old"}},
     {"共还原1个文件！"}},
    {"a new file takes its name without a backup; the rollback removes it",
     {"n.dll"},
     {{"n.dll.tmp", "new"}},
     {{"n.dll", "new"}},
     {"n.dll"},
     {"更新了1个文件！"},
     {},
     {"共还原1个文件！"}},
    {"a backup of an earlier run is replaced by the new backup",
     {"a.dll"},
     {{"a.dll", "old"}, {"Old_a.dll", "older"}, {"a.dll.tmp", "new"}},
     {{"a.dll", "new"}, {"Old_a.dll", "old"}},
     {"a.dll"},
     {"更新了1个文件！"},
     {{"a.dll", "old"}},
     {"共还原1个文件！"}},
    {"a backup of an earlier run stays beside a new file and comes back at the rollback",
     {"a.dll"},
     {{"Old_a.dll", "older"}, {"a.dll.tmp", "new"}},
     {{"a.dll", "new"}, {"Old_a.dll", "older"}},
     {"a.dll"},
     {"更新了1个文件！"},
     {{"a.dll", "older"}},
     {"共还原1个文件！"}},
    {"a key in a sub-folder keeps its backup in that folder",
     {"sub\\deep\\b.dll"},
     {{"sub/deep/b.dll", "old"}, {"sub/deep/b.dll.tmp", "new"}},
     {{"sub/deep/b.dll", "new"}, {"sub/deep/Old_b.dll", "old"}},
     {"sub\\deep\\b.dll"},
     {"更新了1个文件！"},
     {{"sub/deep/b.dll", "old"}},
     {"共还原1个文件！"}},
    {"the updater's own entry is neither moved nor recorded; the removal takes its temporary file",
     {"QZ_Update.exe", "a.dll"},
     {{"QZ_Update.exe", "old self"}, {"QZ_Update.exe.tmp", "new self"}, {"a.dll.tmp", "new"}},
     {{"QZ_Update.exe", "old self"}, {"QZ_Update.exe.tmp", "new self"}, {"a.dll", "new"}},
     {"a.dll"},
     {"更新了1个文件！"},
     {{"QZ_Update.exe", "old self"}},
     {"共还原1个文件！"}},
    {"an empty list moves nothing and logs nothing",
     {},
     {{"a.dll", "old"}},
     {{"a.dll", "old"}},
     {},
     {},
     {{"a.dll", "old"}},
     {}},
};

// A file kept open for reading, letting others read, write, rename and delete it, as a virus scanner
// opens a fresh file.
class ScannedFile {
public:
    explicit ScannedFile(const std::string& native) {
#ifdef _WIN32
        handle_ = ::CreateFileW(testsupport::Wide(native).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
#else
        fd_ = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    }
    ~ScannedFile() {
#ifdef _WIN32
        if (ok()) ::CloseHandle(handle_);
#else
        if (ok()) ::close(fd_);
#endif
    }
    ScannedFile(const ScannedFile&) = delete;
    ScannedFile& operator=(const ScannedFile&) = delete;
#ifdef _WIN32
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
#else
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
#endif
};

} // namespace

TEST_F(SwapTest, ApplyThenRollbackByCase) {
    for (const SwapCase& c : kSwapCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Open();
        Lay(c.before);
        *UpdateList = c.keys;

        form->ApplyFiles();
        EXPECT_TRUE(UpdateOk);
        EXPECT_EQ(Snapshot(), c.afterApply);
        EXPECT_EQ(Moved(), c.moved);
        std::vector<std::string> log;
        for (const char* s : c.applyLog)
            log.push_back(s);
        EXPECT_EQ(LogMessages(), Cp936(log));

        form->RollbackFiles();
        form->DeleteTempFiles();
        EXPECT_EQ(Snapshot(), c.afterRollback);
        for (const char* s : c.rollbackLog)
            log.push_back(s);
        EXPECT_EQ(LogMessages(), Cp936(log));
        TearDown();
    }
}

TEST_F(SwapTest, RollbackPassesOverANewFileThatHasGone) {
    Open();
    Lay({{"a.dll.tmp", "new"}, {"Old_a.dll", "older"}});
    *UpdateList = {"a.dll"};
    form->ApplyFiles();
    ASSERT_EQ(Moved(), std::vector<std::string>{"a.dll"});
    fs::remove(dir.file("a.dll"));
    form->RollbackFiles();
    EXPECT_EQ(LogMessages(), Cp936({"更新了1个文件！", "共还原0个文件！"}));
    EXPECT_EQ(Snapshot(), (Files{{"Old_a.dll", "older"}}));
}

// A replaced file whose backup has gone is not put back: the new file stays rather than nothing, the
// failure is logged, and the count tells only what came back.
TEST_F(SwapTest, RollbackCountsOnlyWhatItPutBack) {
    Open();
    Lay({{"a.dll", "old a"}, {"a.dll.tmp", "new a"}, {"b.dll", "old b"}, {"b.dll.tmp", "new b"}, {"c.dll.tmp", "new c"}});
    *UpdateList = {"a.dll", "b.dll", "c.dll"};
    form->ApplyFiles();
    ASSERT_EQ(Moved(), (std::vector<std::string>{"a.dll", "b.dll", "c.dll"}));
    fs::remove(dir.file("Old_a.dll"));
    form->RollbackFiles();
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{C("更新了3个文件！"), dir.appDir() + "a.dll" + C("还原失败！"),
                                                       C("共还原2个文件！")}));
    EXPECT_EQ(Snapshot(), (Files{{"a.dll", "new a"}, {"b.dll", "old b"}}));
}

TEST_F(SwapTest, EveryEntryIsHandledWhenTheRunWasCancelledMeanwhile) {
    Open();
    Lay({{"a.dll", "old a"}, {"a.dll.tmp", "new a"}, {"b.dll.tmp", "new b"}});
    *UpdateList = {"a.dll", "b.dll"};
    UpdateOk = false; // a cancel confirmed while the finish ran
    form->ApplyFiles();
    EXPECT_EQ(Moved(), (std::vector<std::string>{"a.dll", "b.dll"}));
    EXPECT_EQ(LogMessages(), Cp936({"移动文件失败！", "更新了2个文件！"}));
    form->RollbackFiles();
    form->DeleteTempFiles();
    EXPECT_EQ(Snapshot(), (Files{{"a.dll", "old a"}}));
}

// A rename that really fails at the third of five entries: the swap stops there, the two entries
// before it are rolled back, and nothing of the user's files is lost.
TEST_F(SwapTest, FailureAtTheThirdOfFiveRestoresEverything) {
    const Files before = {{"e1.dll", "old 1"}, {"e1.dll.tmp", "new 1"}, {"e2.dll.tmp", "new 2"},
                          {"e3.dll", "old 3"}, {"e3.dll.tmp", "new 3"}, {"Old_e3.dll", "older 3"},
                          {"e4.dll", "old 4"}, {"e4.dll.tmp", "new 4"}, {"e5.dll", "old 5"},
                          {"e5.dll.tmp", "new 5"}};
    struct Blocker {
        const char* name;
        const char* immutable; // the file made immutable; nullptr: a folder is in the way instead
        const char* named;     // the file that the log names as not moved
        Files afterApply;                                          // the third entry's files after the stop
        bool earlierBackupGoes; // deleted to make way before the failing rename, as every swap does
    };
    const Blocker blockers[] = {
        {"the target cannot be moved aside (immutable)",
         "e3.dll",
         "e3.dll",
         {{"e3.dll", "old 3"}, {"e3.dll.tmp", "new 3"}},
         true},
        {"the new file cannot take the name (immutable): the old file is put back at once",
         "e3.dll.tmp",
         "e3.dll.tmp",
         {{"e3.dll", "old 3"}, {"e3.dll.tmp", "new 3"}},
         true},
        {"a folder stands where the new name must go", nullptr, "e3.dll.tmp", {{"e3.dll/keep", "user's"}, {"e3.dll.tmp", "new 3"}}, false},
    };
    for (const Blocker& b : blockers) {
        SCOPED_TRACE(b.name);
        SetUp();
        Open();
        Files start = before;
        if (!b.immutable) {
            start.erase("e3.dll");
            start["e3.dll/keep"] = "user's";
        }
        Lay(start);
        *UpdateList = {"e1.dll", "e2.dll", "e3.dll", "e4.dll", "e5.dll"};
        std::unique_ptr<Immutable> hold;
        if (b.immutable) {
            hold = std::make_unique<Immutable>(dir.file(b.immutable));
            if (!hold->ok()) {
                TearDown();
                GTEST_SKIP() << "chattr is not available here";
            }
        }

        form->ApplyFiles();
        EXPECT_FALSE(UpdateOk);
        EXPECT_EQ(Moved(), (std::vector<std::string>{"e1.dll", "e2.dll"}));
        const std::string named = dir.appDir() + b.named + C("移动文件失败！");
        EXPECT_EQ(LogMessages(), (std::vector<std::string>{named, C("移动文件失败！"), C("更新了2个文件！")}));
        Files expected = {{"e1.dll", "new 1"}, {"Old_e1.dll", "old 1"}, {"e2.dll", "new 2"},
                          {"e4.dll", "old 4"}, {"e4.dll.tmp", "new 4"}, {"e5.dll", "old 5"},
                          {"e5.dll.tmp", "new 5"}};
        if (!b.earlierBackupGoes)
            expected["Old_e3.dll"] = "older 3";
        for (const auto& [k, v] : b.afterApply)
            expected[k] = v;
        EXPECT_EQ(Snapshot(), expected);

        hold.reset(); // the temporary file can go again
        form->RollbackFiles();
        form->DeleteTempFiles();
        EXPECT_EQ(LogMessages(), (std::vector<std::string>{named, C("移动文件失败！"), C("更新了2个文件！"),
                                                           C("共还原2个文件！")}));
        Files restored;
        for (const auto& [k, v] : start)
            if (k.size() < 4 || k.compare(k.size() - 4, 4, ".tmp") != 0)
                restored[k] = v;
        if (b.earlierBackupGoes)
            restored.erase("Old_e3.dll");
        EXPECT_EQ(Snapshot(), restored);
        TearDown();
    }
}

// A file copied from a disc or an archive is read-only. The first swap once moved it aside with its
// mark, and the next run could not delete that backup: that run and every later one rolled back. A
// read-only backup of an earlier run held up the other files of the release as well.
TEST_F(SwapRunTest, ReadOnlyFilesTakeEveryUpdate) {
    const struct {
        const char* name;
        Files installed;
        std::vector<std::string> readOnly;
    } cases[] = {
        {"a read-only file", {{"a.dll", "a 1"}, {"b.dll", "b 1"}}, {"a.dll"}},
        {"a read-only backup of an earlier run",
         {{"a.dll", "a 1"}, {"Old_a.dll", "a 0"}, {"b.dll", "b 1"}},
         {"Old_a.dll"}},
        {"a folder read-only throughout",
         {{"a.dll", "a 1"}, {"Old_a.dll", "a 0"}, {"b.dll", "b 1"}, {"Old_b.dll", "b 0"}},
         {"a.dll", "Old_a.dll", "b.dll", "Old_b.dll"}},
        // A new file takes its old one's mark before it takes its place: a swap cut short in between
        // leaves it so.
        {"a read-only download that a swap cut short left", {{"a.dll", "a 1"}, {"a.dll.tmp", "a ?"}, {"b.dll", "b 1"}},
         {"a.dll", "a.dll.tmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Lay(c.installed);
        for (const auto& rel : c.readOnly)
            ASSERT_TRUE(platform::SetReadOnly(dir.appDir() + rel, true));
        const auto wasReadOnly = [&](const std::string& target) {
            return std::find(c.readOnly.begin(), c.readOnly.end(), target) != c.readOnly.end();
        };
        for (int run = 2; run <= 3; ++run) {
            SCOPED_TRACE(run);
            const std::string a = "a " + std::to_string(run), b = "b " + std::to_string(run);
            const std::string oldA = "a " + std::to_string(run - 1), oldB = "b " + std::to_string(run - 1);
            Publish({{"a.dll", a}, {"b.dll", b}});
            ASSERT_TRUE(RunWhole());
            EXPECT_EQ(Snapshot(), (Files{{"a.dll", a}, {"Old_a.dll", oldA}, {"b.dll", b}, {"Old_b.dll", oldB}}));
            const auto log = LogMessages(); // of every run so far
            EXPECT_EQ(std::count(log.begin(), log.end(), C("升级成功！")), run - 1) << platform::Cp936ToUtf8(log.back());
            EXPECT_EQ(std::count(log.begin(), log.end(), C("升级失败！")), 0);
            // The new file keeps the mark of the file it replaced, and its backup the one it had.
            for (const char* target : {"a.dll", "b.dll"}) {
                EXPECT_EQ(ReadOnly(target), wasReadOnly(target)) << target;
                EXPECT_EQ(ReadOnly(std::string("Old_") + target), wasReadOnly(target)) << target;
            }
            NextRun();
        }
        TearDown();
    }
}

// A failed swap over read-only files: the rollback deletes the new file that took the mark of the old
// one and puts the old one back, the removal takes read-only temporary files too, and the log names
// the file that could not be moved.
TEST_F(SwapTest, RollbackAndRemovalOverReadOnlyFiles) {
    Open();
    Lay({{"a.dll", "old a"}, {"a.dll.tmp", "new a"}, {"c.dll/keep", "user's"}, {"c.dll.tmp", "new c"},
         {"d.dll.tmp", "new d"}});
    for (const char* rel : {"a.dll", "c.dll.tmp", "d.dll.tmp"})
        ASSERT_TRUE(platform::SetReadOnly(dir.appDir() + rel, true));
    *UpdateList = {"a.dll", "c.dll", "d.dll"};

    form->ApplyFiles();
    EXPECT_FALSE(UpdateOk);
    EXPECT_EQ(Moved(), std::vector<std::string>{"a.dll"});
    EXPECT_TRUE(ReadOnly("a.dll")) << "the new file takes the old one's mark";
    EXPECT_TRUE(ReadOnly("Old_a.dll"));

    form->RollbackFiles();
    form->DeleteTempFiles();
    EXPECT_EQ(Snapshot(), (Files{{"a.dll", "old a"}, {"c.dll/keep", "user's"}}));
    EXPECT_TRUE(ReadOnly("a.dll"));
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{dir.appDir() + "c.dll.tmp" + C("移动文件失败！"),
                                                       C("移动文件失败！"), C("更新了1个文件！"),
                                                       C("共还原1个文件！")}));
}

// A file that another program keeps open while the rollback runs. On Windows, a virus scanner looking at a
// fresh file holds it with delete sharing: deleting it then only marks it, its name stays taken until the
// scanner lets go, and no other file can take that name meanwhile. Putting the old file back must never
// leave the name empty: either the old file is back, or the new one is still there and the log says so.
// Here an open file never keeps its name, so the old file always comes back.
TEST_F(SwapTest, RollbackNeverLeavesTheNameEmptyWhileAFileIsHeld) {
    enum Hold { kNewFileSharingDelete, kBackupNeitherRenamedNorDeleted };
#ifdef _WIN32
    constexpr bool kHeldNewFileComesBack = false; // a file open elsewhere is never replaced
#else
    constexpr bool kHeldNewFileComesBack = true;
#endif
    const struct {
        const char* name;
        Hold hold;
        bool restored;
    } cases[] = {
        {"a scanner holds the new file with delete sharing", kNewFileSharingDelete, kHeldNewFileComesBack},
        {"the backup can be neither renamed nor deleted", kBackupNeitherRenamedNorDeleted, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Open();
        Lay({{"a.dll", "old a"}, {"a.dll.tmp", "new a"}, {"b.dll", "old b"}, {"b.dll.tmp", "new b"}});
        *UpdateList = {"a.dll", "b.dll"};
        form->ApplyFiles();
        ASSERT_EQ(Moved(), (std::vector<std::string>{"a.dll", "b.dll"}));
        {
            std::unique_ptr<Immutable> backup;
            std::unique_ptr<ScannedFile> scanner;
            if (c.hold == kBackupNeitherRenamedNorDeleted) {
                backup = std::make_unique<Immutable>(dir.file("Old_a.dll"));
                if (!backup->ok()) { // the last case
                    TearDown();
                    GTEST_SKIP() << "chattr is not available here";
                }
            } else {
                scanner = std::make_unique<ScannedFile>(dir.file("a.dll"));
                ASSERT_TRUE(scanner->ok());
            }
            form->RollbackFiles();
        } // let go: a delete that was only marked takes effect now
        Files expected = {{"b.dll", "old b"}};
        std::vector<std::string> log = {C("更新了2个文件！")};
        if (c.restored) {
            expected["a.dll"] = "old a";
            log.push_back(C("共还原2个文件！"));
        } else {
            expected["a.dll"] = "new a";
            expected["Old_a.dll"] = "old a";
            log.push_back(dir.appDir() + "a.dll" + C("还原失败！"));
            log.push_back(C("共还原1个文件！"));
        }
        EXPECT_EQ(Snapshot(), expected);
        EXPECT_EQ(LogMessages(), log);
        TearDown();
    }
}

#ifdef _WIN32
// Another program holds the target open without letting it be renamed, as a program that was just
// ended may for a moment: the swap waits for it for a while, and fails, naming the file, when it
// stays held.
TEST_F(SwapTest, ARenameWaitsForAFileThatAnotherProgramLetsGo) {
    const struct {
        const char* name;
        int holdMs;
        bool swapped;
    } cases[] = {
        {"let go after 300 ms", 300, true},
        {"held for good", 120000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Open();
        Lay({{"a.dll", "old a"}, {"a.dll.tmp", "new a"}});
        *UpdateList = {"a.dll"};
        testsupport::TempDir side;
        testsupport::RunningProgram holder(testsupport::HelperPath(),
                                           {"hold", dir.file("a.dll"), side.file("held.txt"), std::to_string(c.holdMs)});
        ASSERT_TRUE(holder.started());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!side.exists("held.txt") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(side.exists("held.txt")) << "the helper did not take the file";

        form->ApplyFiles();
        holder.Kill();
        EXPECT_EQ(UpdateOk, c.swapped);
        if (c.swapped) {
            EXPECT_EQ(Snapshot(), (Files{{"a.dll", "new a"}, {"Old_a.dll", "old a"}}));
            EXPECT_EQ(LogMessages(), Cp936({"更新了1个文件！"}));
        } else {
            EXPECT_EQ(Snapshot(), (Files{{"a.dll", "old a"}, {"a.dll.tmp", "new a"}}));
            EXPECT_EQ(LogMessages(),
                      (std::vector<std::string>{dir.appDir() + "a.dll" + C("移动文件失败！"), C("移动文件失败！")}));
        }
        TearDown();
    }
}
#endif
