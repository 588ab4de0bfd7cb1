// A self-update that keeps failing, seen over the mornings of an office that starts its program once a
// day: the real QZ_Update.exe (under Wine, the Windows one) with a release that carries a new updater
// and one other file. Whatever makes the updater's try fail, the next morning's start applies the other
// file; the updater tries itself again once it is all that is left, no more often than its six hours
// allow; and once the cause is gone it is replaced, its failure forgotten.
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>

#include "platform/IniFile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/Stamps.h"

using namespace e2e;

namespace {

class SelfUpdateDaysE2E;

const char kTried[] = "检测到自动升级系统有更新！";

struct Cause {
    const char* label;
    // Puts the cause in place before the first start; false skips the row where this system cannot.
    std::function<bool(SelfUpdateDaysE2E&)> set;
    std::function<void(SelfUpdateDaysE2E&)> lift;
    // What a failed try logs before "升级失败！": "<batch>", "<copy>" name the batch and the updater's copy.
    std::vector<std::string> why;
    // The batch runs and cannot put the new updater in place: the old one, started again by it, tells of
    // the leftover, which stays, and takes the rest of the release at once.
    bool batchRuns = false;
};
void PrintTo(const Cause& cause, std::ostream* out) { *out << cause.label; }

// A file that can be neither deleted nor renamed while it is held: immutable here; under Wine open in
// another program that shares it for reading alone, as a virus scanner may.
class Hold {
  public:
    Hold(const std::string& native, const std::vector<std::string>& env, const std::string& runtime) : path_(native), env_(env) {
#ifdef QZ_WINE_PREFIX
        const std::string ready = runtime + "/held-" + std::to_string(++count_) + ".txt";
        holder_ = std::make_unique<Child>(std::vector<std::string>{WineRun(), WinePrefix(), ManagedExe(), "hold",
                                                                   WindowsPath(native), WindowsPath(ready), "600000"},
                                          env);
        ok_ = WaitUntil([&] { return fs::exists(ready); }, 60s);
#else
        (void)runtime;
        Capture({"/usr/bin/chattr", "+i", native}, env);
        const std::string flags = Capture({"/usr/bin/lsattr", native}, env);
        ok_ = flags.substr(0, flags.find(' ')).find('i') != std::string::npos;
#endif
    }
    ~Hold() {
#ifdef QZ_WINE_PREFIX
        holder_.reset();
#else
        Capture({"/usr/bin/chattr", "-i", path_}, env_);
#endif
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    bool ok() const { return ok_; }

  private:
    std::string path_;
    std::vector<std::string> env_;
    bool ok_ = false;
#ifdef QZ_WINE_PREFIX
    std::unique_ptr<Child> holder_;
    static inline int count_ = 0;
#endif
};

class SelfUpdateDaysE2E : public UpdaterE2E, public ::testing::WithParamInterface<Cause> {
  public:
    // For the causes' own steps.
    using UpdaterE2E::app;
    using UpdaterE2E::server;
    using UpdaterE2E::serverPath;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(UpdaterE2E::SetUp());
        fs::create_directories(site.path() + "/" + serverPath);
        server = std::make_unique<testsupport::HttpTestServer>(site.path());
        ASSERT_NO_FATAL_FAILURE(MakeRecordingProgram());
        WriteSettings(server->port(), "QuiteUpdate=1\r\nExeFileName=zv.exe\r\n", "[SetInfo]\r\nIsSelfOpen=1\r\n");
        app.write("a.txt", "old a");
        old = app.read("QZ_Update.exe");
        ASSERT_GT(old.size(), 1000u);
        fresh = old + "\r\nQZNEW\r\n"; // the same program, so that it runs, with other bytes
        Publish({{"QZ_Update.exe", fresh}, {"a.txt", "new a"}});
    }
    void TearDown() override {
        holds.clear();
        UpdaterE2E::TearDown();
    }

    // One start of the office's program, run until everything it started has ended: the confirmation
    // is answered; a batch that it started has run and removed itself, and the updater that the batch
    // started has ended its run too. `during` runs at every pass meanwhile.
    void StartAndSettle(const std::function<void()>& during = nullptr) {
        from = LogMessages().size();
        ASSERT_NO_FATAL_FAILURE(Start());
        const bool settled = WaitUntil(
            [&] {
                if (during) during();
                const std::string box = screen->WindowNamed("下载完成");
                if (!box.empty()) screen->Answer(box, "Return");
                return updater->Wait(0ms).has_value() && !fs::is_regular_file(app.file("QZ_Update.bat")) &&
                       BatchStartDone() && !UpdaterRunning();
            },
            180s);
        ASSERT_TRUE(settled) << "the start did not end\n" << Join(LogMessages());
    }

    // The stamps as the next morning's start finds them.
    void NextMorning() { testsupport::AgeStamps(app.file("update_temp.ini"), 24); }

    // This start's log lines, and those of the updater that its batch started.
    std::vector<std::string> ThisStart() const {
        const auto all = LogMessages();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    }
    int Tries() const { return server->requestCount("/" + serverPath + "/QZ_Update.exe"); }
    std::string Failed() const { return platform::IniFile(app.file("update_temp.ini")).ReadString("SelfUpdate", "Failed", ""); }
    bool Holds(const std::string& native) {
        holds.push_back(std::make_unique<Hold>(native, env, runtime));
        return holds.back()->ok();
    }

    // A path as the updater names it in its log.
    std::string Named(const std::string& rel) const {
#ifdef QZ_WINE_PREFIX
        return WindowsPath(app.file(rel));
#else
        std::string path = app.file(rel);
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
#endif
    }
    std::vector<std::string> Why() const {
        std::vector<std::string> lines;
        for (std::string line : GetParam().why) {
            for (const auto& [mark, rel] : {std::pair<std::string, std::string>{"<batch>", "QZ_Update.bat"},
                                            {"<copy>", "UpdateTmp/QZ_Update.exe"}})
                if (const auto at = line.find(mark); at != std::string::npos) line.replace(at, mark.size(), Named(rel));
            lines.push_back(line);
        }
        return lines;
    }

    std::string old, fresh;
    std::vector<std::unique_ptr<Hold>> holds;
    std::size_t from = 0;

  private:
    // Where this start handed a batch the new updater, the updater that the batch started has logged
    // the end of its own run. Under the emulation of the 32-bit build its process cannot be told.
    bool BatchStartDone() const {
        const auto lines = ThisStart();
        auto handover = std::find(lines.begin(), lines.end(), kTried);
        if (handover != lines.end()) handover = std::find(handover, lines.end(), "升级成功！");
        if (handover == lines.end()) return true;
        return std::any_of(handover + 1, lines.end(), [](const std::string& line) {
            return line == "系统没有发现更新" || line == "升级成功！" || line == "升级失败！";
        });
    }

    // Whether an updater of the application folder runs: one that its batch started is no child of ours.
    bool UpdaterRunning() const {
#ifdef QZ_WINE_PREFIX
        return !WindowsProcessesOf(app.file("QZ_Update.exe")).empty();
#else
        return !ProcessesOf(app.file("QZ_Update.exe")).empty();
#endif
    }
};

// The Windows program's runs under another name than this system's: both programs hold the test.
#ifdef QZ_WINE_PREFIX
class WindowsSelfUpdateDaysE2E : public SelfUpdateDaysE2E {};
#define QZ_DAYS_SUITE WindowsSelfUpdateDaysE2E
#else
#define QZ_DAYS_SUITE SelfUpdateDaysE2E
#endif
// Expands the suite's name before it is pasted.
#define QZ_INSTANTIATE(prefix, suite, ...) INSTANTIATE_TEST_SUITE_P(prefix, suite, __VA_ARGS__)

bool InLines(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const char kKeptHead[] = "自动升级系统未能替换，无法删除未替换的新版本：";

} // namespace

TEST_P(QZ_DAYS_SUITE, TheRestOfTheReleaseArrivesAndTheUpdaterOnceTheCauseIsGone) {
    const Cause& cause = GetParam();
    if (!cause.set(*this)) GTEST_SKIP() << "the cause cannot be made on this system";
    const std::string leftover = app.file("QZ_Update.exe.tmp");
    const std::string claimHead = kKeptHead + Named("QZ_Update.exe.tmp") + "（";
    const auto claims = [&] {
        const auto log = LogMessages();
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(claimHead, 0) == 0; });
    };

    // The first morning: the updater goes first, as ever, and its try fails.
    bool heldLeftover = false;
    ASSERT_NO_FATAL_FAILURE(StartAndSettle([&] {
        // The batch leaves the new updater where it was; another program opens it meanwhile.
        if (cause.batchRuns && !heldLeftover && fs::exists(leftover)) heldLeftover = Holds(leftover);
    }));
    EXPECT_EQ(Tries(), 1);
    EXPECT_TRUE(app.read("QZ_Update.exe") == old) << "the updater was replaced";
    std::vector<std::string> first = {kTried};
    if (cause.batchRuns) {
        ASSERT_TRUE(heldLeftover) << "the new updater was never beside the old one";
        EXPECT_EQ(claims(), 1) << Join(ThisStart());
        // The old updater, started again by the batch, applies the rest at once.
        for (const char* line : {"升级成功！", "有1个文件可以更新！", "更新了1个文件！", "升级成功！"})
            first.push_back(line);
    } else {
        for (const auto& line : Why())
            first.push_back(line);
        first.push_back("升级失败！");
    }
    EXPECT_TRUE(InOrder(ThisStart(), first)) << Join(ThisStart());
    EXPECT_EQ(Failed(), "1");
    EXPECT_EQ(app.read("a.txt"), cause.batchRuns ? "new a" : "old a");

    // The next morning the updater's stamp has long expired: the rest of the release goes first all the
    // same, and the updater is not fetched.
    if (!cause.batchRuns) {
        NextMorning();
        ASSERT_NO_FATAL_FAILURE(StartAndSettle());
        EXPECT_EQ(app.read("a.txt"), "new a") << Join(ThisStart());
        EXPECT_EQ(Tries(), 1);
        EXPECT_FALSE(InLines(ThisStart(), kTried)) << Join(ThisStart());
        EXPECT_TRUE(InOrder(ThisStart(), {"有1个文件可以更新！", "更新了1个文件！", "升级成功！"})) << Join(ThisStart());
    }

    // A morning later the updater is all that is left: it tries itself again, and the cause still stands.
    NextMorning();
    ASSERT_NO_FATAL_FAILURE(StartAndSettle());
    EXPECT_EQ(Tries(), 2);
    EXPECT_TRUE(InOrder(ThisStart(), {kTried, "升级失败！"})) << Join(ThisStart());
    for (const auto& line : Why())
        EXPECT_TRUE(InLines(ThisStart(), line)) << line << "\n" << Join(ThisStart());
    EXPECT_EQ(claims(), cause.batchRuns ? 1 : 0) << "a leftover that stays is told once\n" << Join(LogMessages());
    EXPECT_TRUE(app.read("QZ_Update.exe") == old);

    // A start the same hour: the updater waits for its six hours; nothing is fetched.
    ASSERT_NO_FATAL_FAILURE(StartAndSettle());
    EXPECT_EQ(Tries(), 2);
    EXPECT_EQ(ThisStart(), std::vector<std::string>{"系统没有发现更新"});

    // The cause is removed: the next morning's try replaces the updater, and the new one, started by the
    // batch, finds itself in step.
    cause.lift(*this);
    holds.clear();
    NextMorning();
    ASSERT_NO_FATAL_FAILURE(StartAndSettle());
    EXPECT_TRUE(app.read("QZ_Update.exe") == fresh) << "the updater was not replaced\n" << Join(ThisStart());
    EXPECT_EQ(Tries(), 3);
    std::vector<std::string> last = {kTried, "共下载1个文件！", "升级成功！", "系统没有发现更新"};
    if (cause.batchRuns) last.insert(last.begin(), "已删除遗留的自动升级系统新版本：" + Named("QZ_Update.exe.tmp"));
    EXPECT_TRUE(InOrder(ThisStart(), last)) << Join(ThisStart());
    EXPECT_EQ(Failed(), "0");
    EXPECT_TRUE(app.read("UpdateTmp/QZ_Update.exe") == old);
    EXPECT_EQ(FilesEndingIn(".tmp"), std::vector<std::string>{});
    EXPECT_EQ(app.read("a.txt"), "new a");
}

namespace {

const Cause kCauses[] = {
    {"BatchNameTaken",
     [](SelfUpdateDaysE2E& t) {
         t.app.write("QZ_Update.bat/keep", "");
         fs::permissions(t.app.file("QZ_Update.bat"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         return true;
     },
     [](SelfUpdateDaysE2E& t) {
         fs::permissions(t.app.file("QZ_Update.bat"), fs::perms::owner_write, fs::perm_options::add);
         fs::remove_all(t.app.file("QZ_Update.bat"));
     },
     {"无法写入批处理文件，自动升级系统不能更新：<batch>"}},
    {"NoFolderForTheCopy", // a file has the name of the folder that the old updater's copy goes to
     [](SelfUpdateDaysE2E& t) {
         t.app.write("UpdateTmp", "not a folder");
         return true;
     },
     [](SelfUpdateDaysE2E& t) { fs::remove(t.app.file("UpdateTmp")); },
     {"无法将自动升级系统备份到<copy>，自动升级系统不能更新：<batch>"}},
    {"NotOnTheServer",
     [](SelfUpdateDaysE2E& t) {
         t.server->setStatus("/" + t.serverPath + "/QZ_Update.exe", 404);
         return true;
     },
     [](SelfUpdateDaysE2E& t) { t.server->setBody("/" + t.serverPath + "/QZ_Update.exe", t.fresh); },
     {}},
    {"DigestDiffers", // an upload cut short
     [](SelfUpdateDaysE2E& t) {
         t.server->setBody("/" + t.serverPath + "/QZ_Update.exe", t.fresh.substr(0, t.fresh.size() / 2));
         return true;
     },
     [](SelfUpdateDaysE2E& t) { t.server->setBody("/" + t.serverPath + "/QZ_Update.exe", t.fresh); },
     {}},
    {"OldUpdaterAndLeftoverHeld", // the batch can delete neither, nor can the updater its leftover
     [](SelfUpdateDaysE2E& t) { return t.Holds(t.app.file("QZ_Update.exe")); },
     [](SelfUpdateDaysE2E&) {},
     {},
     true},
};

QZ_INSTANTIATE(Causes, QZ_DAYS_SUITE, ::testing::ValuesIn(kCauses),
                         [](const ::testing::TestParamInfo<Cause>& info) { return std::string(info.param.label); });

} // namespace
