// A self-update that keeps failing, seen over the mornings of an office that starts its program once a
// day: the real QZ_Update.exe (under Wine, the Windows one) with a release that carries a new updater
// and other files. Whatever makes the updater's try fail, the next morning's start applies the other
// files; the updater tries itself again at the next check, no more often than its six hours allow; where
// the other files keep failing too, the two take turns; and once the cause is gone the updater is
// replaced, its failure forgotten.
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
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
    // What a failed try logs before "升级失败！"; "<name>" is a file of the folder.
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
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::vector<std::string> env_;
    bool ok_ = false;
#ifdef QZ_WINE_PREFIX
    std::unique_ptr<Child> holder_;
    static inline int count_ = 0;
#endif
};

// The office's folder and the server of the mornings, and what a start did.
class DaysE2E : public UpdaterE2E {
  public:
    // For the rows' own steps.
    using UpdaterE2E::app;
    using UpdaterE2E::server;
    using UpdaterE2E::serverPath;
    using UpdaterE2E::Publish;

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
    // A file of the release as the server's path names it.
    std::string At(const std::string& key) const { return "/" + serverPath + "/" + key; }
    int Requests(const std::string& key) const { return server->requestCount(At(key)); }
    int Tries() const { return Requests("QZ_Update.exe"); }
    std::string Flag(const char* key) const { return platform::IniFile(app.file("update_temp.ini")).ReadString("SelfUpdate", key, ""); }
    std::string Failed() const { return Flag("Failed"); }
    bool Holds(const std::string& native) {
        holds.push_back(std::make_unique<Hold>(native, env, runtime));
        return holds.back()->ok();
    }
    void Release(const std::string& native) {
        std::erase_if(holds, [&](const auto& hold) { return hold->path() == native; });
    }
    // What the server answers for a file of the release, instead of the published one; and the published
    // one again.
    void Serve(const std::string& key, const std::string& body) { server->setBody(At(key), body); }
    void ServePublished(const std::string& key) { Serve(key, site.read(serverPath + "/" + key)); }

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
    // Log lines with each "<name>" of a file of the folder as the updater names it.
    std::vector<std::string> Expanded(const std::vector<std::string>& lines) const {
        std::vector<std::string> out;
        for (std::string line : lines) {
            for (auto open = line.find('<'); open != std::string::npos; open = line.find('<', open)) {
                const auto close = line.find('>', open);
                if (close == std::string::npos) break;
                const std::string named = Named(line.substr(open + 1, close - open - 1));
                line.replace(open, close - open + 1, named);
                open += named.size();
            }
            out.push_back(line);
        }
        return out;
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

// The updater's download cut short (an upload that stopped half-way), and whole again.
void CutShort(DaysE2E& t) { t.Serve("QZ_Update.exe", t.fresh.substr(0, t.fresh.size() / 2)); }
void Whole(DaysE2E& t) { t.ServePublished("QZ_Update.exe"); }

class SelfUpdateDaysE2E : public DaysE2E, public ::testing::WithParamInterface<Cause> {
  public:
    std::vector<std::string> Why() const { return Expanded(GetParam().why); }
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
     {"无法写入批处理文件，自动升级系统不能更新：<QZ_Update.bat>"}},
    {"NoFolderForTheCopy", // a file has the name of the folder that the old updater's copy goes to
     [](SelfUpdateDaysE2E& t) {
         t.app.write("UpdateTmp", "not a folder");
         return true;
     },
     [](SelfUpdateDaysE2E& t) { fs::remove(t.app.file("UpdateTmp")); },
     {"无法将自动升级系统备份到<UpdateTmp/QZ_Update.exe>，自动升级系统不能更新：<QZ_Update.bat>"}},
    {"NotOnTheServer",
     [](SelfUpdateDaysE2E& t) {
         t.server->setStatus(t.At("QZ_Update.exe"), 404);
         return true;
     },
     [](SelfUpdateDaysE2E& t) { Whole(t); },
     {}},
    {"DigestDiffers", // an upload cut short
     [](SelfUpdateDaysE2E& t) {
         CutShort(t);
         return true;
     },
     [](SelfUpdateDaysE2E& t) { Whole(t); },
     {}},
    // A new updater that this system cannot start is refused before the batch is given it.
    {"NoProgram",
     [](SelfUpdateDaysE2E& t) {
         t.Publish({{"QZ_Update.exe", "not a program\r\n"}, {"a.txt", "new a"}});
         return true;
     },
     [](SelfUpdateDaysE2E& t) { t.Publish({{"QZ_Update.exe", t.fresh}, {"a.txt", "new a"}}); },
     {"新的自动升级系统不是可执行程序，自动升级系统不能更新：<QZ_Update.exe.tmp>"}},
#ifdef QZ_WINE_PREFIX
    // The 64-bit build in the release, where the offices' 32-bit Windows runs x86 programs alone.
    {"OtherMachine",
     [](SelfUpdateDaysE2E& t) {
         if (!Win32Run()) return false;
         std::ifstream in(QZ_UPDATE_EXE, std::ios::binary);
         t.Publish({{"QZ_Update.exe", std::string(std::istreambuf_iterator<char>(in), {})}, {"a.txt", "new a"}});
         return true;
     },
     [](SelfUpdateDaysE2E& t) { t.Publish({{"QZ_Update.exe", t.fresh}, {"a.txt", "new a"}}); },
     {"新的自动升级系统是x64程序，本系统只能运行x86程序，自动升级系统不能更新：<QZ_Update.exe.tmp>"}},
#endif
    {"OldUpdaterAndLeftoverHeld", // the batch can delete neither, nor can the updater its leftover
     [](SelfUpdateDaysE2E& t) { return t.Holds(t.app.file("QZ_Update.exe")); },
     [](SelfUpdateDaysE2E&) {},
     {},
     true},
};

QZ_INSTANTIATE(Causes, QZ_DAYS_SUITE, ::testing::ValuesIn(kCauses),
                         [](const ::testing::TestParamInfo<Cause>& info) { return std::string(info.param.label); });

} // namespace

// The updater and the rest of the release both failing, over the same mornings: they take turns, so that
// a cause that stays on either side costs the other one morning at most.
namespace {

class SelfUpdateDaysE2ETurns;

// Whom a start sent to the server.
enum class Went { Nobody, Updater, Rest, Both };

struct Step {
    const char* what;
    bool nextMorning; // the stamps aged a day before the start; else the same hour as the last
    // Before the start: a cause removed, the server answering otherwise.
    std::function<void(SelfUpdateDaysE2ETurns&)> before;
    Went went;
    // The start's log, with the batch's updater's; "<name>" is a file of the folder.
    std::vector<std::string> log;
    // [SelfUpdate] after the start.
    bool failed, restHadTurn;
    bool replaced = false; // the new updater in place
    bool restNew = false;  // the rest's files hold the release's content
};

struct RestFile {
    std::string key, fresh, old; // old "": the folder has none
};

struct Turns {
    const char* label;
    std::vector<RestFile> rest; // the release's other files, in the manifest's order after the updater
    // Both causes in place before the first start; false when one could not be made.
    std::function<bool(SelfUpdateDaysE2ETurns&)> set;
    std::vector<Step> steps;
};
void PrintTo(const Turns& row, std::ostream* out) { *out << row.label; }

class SelfUpdateDaysE2ETurns : public DaysE2E, public ::testing::WithParamInterface<Turns> {};

#ifdef QZ_WINE_PREFIX
class WindowsSelfUpdateDaysE2ETurns : public SelfUpdateDaysE2ETurns {};
#define QZ_TURNS_SUITE WindowsSelfUpdateDaysE2ETurns
#else
#define QZ_TURNS_SUITE SelfUpdateDaysE2ETurns
#endif

} // namespace

TEST_P(QZ_TURNS_SUITE, TheUpdaterAndTheRestTakeTurns) {
    const Turns& row = GetParam();
    fs::remove(app.file("a.txt"));
    std::vector<std::pair<std::string, std::string>> release{{"QZ_Update.exe", fresh}};
    for (const RestFile& file : row.rest) {
        release.emplace_back(file.key, file.fresh);
        if (!file.old.empty()) app.write(file.key, file.old);
    }
    Publish(release);
    ASSERT_TRUE(row.set(*this)) << "the causes could not be made";
    const auto restRequests = [&] {
        int n = 0;
        for (const RestFile& file : row.rest)
            n += Requests(file.key);
        return n;
    };
    const std::string offered = "有" + std::to_string(row.rest.size()) + "个文件可以更新！";

    int number = 0;
    for (const Step& step : row.steps) {
        SCOPED_TRACE("step " + std::to_string(++number) + ": " + step.what);
        if (step.before) step.before(*this);
        if (step.nextMorning) NextMorning();
        const int tries = Tries(), restBefore = restRequests();
        ASSERT_NO_FATAL_FAILURE(StartAndSettle());
        const auto lines = ThisStart();
        const std::string told = Join(lines);
        const bool updater = step.went == Went::Updater || step.went == Went::Both;
        const bool rest = step.went == Went::Rest || step.went == Went::Both;
        EXPECT_EQ(Tries() - tries, updater ? 1 : 0) << told;
        EXPECT_EQ(InLines(lines, kTried), updater) << told;
        EXPECT_EQ(restRequests() > restBefore, rest) << told;
        EXPECT_EQ(InLines(lines, offered), rest) << told;
        EXPECT_EQ(lines, Expanded(step.log));
        EXPECT_EQ(Flag("Failed") == "1", step.failed) << app.read("update_temp.ini");
        EXPECT_EQ(Flag("RestHadTurn") == "1", step.restHadTurn) << app.read("update_temp.ini");
        EXPECT_EQ(app.read("QZ_Update.exe") == fresh, step.replaced);
        for (const RestFile& file : row.rest)
            EXPECT_EQ(app.read(file.key), step.restNew ? file.fresh : file.old) << file.key;
    }
}

namespace {

const char kLoginPage[] = "<html><head><title>Login</title></head><body><form action=\"/login\" method=\"post\">"
                          "<input name=\"user\"><input name=\"password\" type=\"password\"></form></body></html>\r\n";


std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}
// A start's runs as the log tells them.
const std::vector<std::string> kUpdaterCutShort = {kTried, "共下载0个文件！", "升级失败！"};
const std::vector<std::string> kHandedOver = {kTried, "共下载1个文件！", "升级成功！"};
const std::vector<std::string> kMissing = {"有1个文件可以更新！", "共下载0个文件！", "升级失败！"};
const std::vector<std::string> kArrived = {"有1个文件可以更新！", "共下载1个文件！", "更新了1个文件！", "升级成功！"};
const std::vector<std::string> kNotReplaced = {"自动升级系统未能替换，已删除未替换的新版本：<QZ_Update.exe.tmp>"};
const std::vector<std::string> kRolledBack = {"有2个文件可以更新！", "共下载2个文件！", "<a.txt>移动文件失败！", "移动文件失败！",
                                              "更新了1个文件！", "共还原1个文件！", "升级失败！"};

const Turns kTurns[] = {
    {"CutShortAndMissing",
     {{"a.txt", "new a", "old a"}},
     [](SelfUpdateDaysE2ETurns& t) {
         CutShort(t);
         t.server->setStatus(t.At("a.txt"), 404);
         return true;
     },
     {
         {"the first morning: the updater first, and it fails", false, nullptr, Went::Updater, kUpdaterCutShort, true, false},
         {"a login page in the manifest's place tells nothing of the updater", true,
          [](SelfUpdateDaysE2ETurns& t) { t.Serve("SerValueMD5.ini", kLoginPage); }, Went::Nobody, {"系统没有发现更新"}, true, false},
         {"the manifest back: the rest's turn", true, [](SelfUpdateDaysE2ETurns& t) { t.ServePublished("SerValueMD5.ini"); },
          Went::Rest, kMissing, true, true},
         {"the updater's turn", true, nullptr, Went::Updater, kUpdaterCutShort, true, false},
         {"the same hour: the rest", false, nullptr, Went::Rest, kMissing, true, true},
         {"the same hour again: the rest; the updater waits for its six hours", false, nullptr, Went::Rest, kMissing, true, true},
         {"the updater's cause gone: replaced, and the new one offers the rest", true, Whole, Went::Both, kHandedOver + kMissing,
          false, false, true},
         {"the rest's cause gone: it arrives", true, [](SelfUpdateDaysE2ETurns& t) { t.ServePublished("a.txt"); }, Went::Rest,
          kArrived, false, false, true, true},
     }},
    {"HeldAndRolledBack", // the batch can neither delete nor replace the old updater; a.txt cannot be moved
     {{"b.txt", "new b", "old b"}, {"a.txt", "new a", "old a"}},
     [](SelfUpdateDaysE2ETurns& t) { return t.Holds(t.app.file("QZ_Update.exe")) && t.Holds(t.app.file("a.txt")); },
     {
         {"the first morning: the updater, and the old one started again offers the rest", false, nullptr, Went::Both,
          kHandedOver + kNotReplaced + kRolledBack, true, true},
         {"the next morning: both again", true, nullptr, Went::Both, kHandedOver + kNotReplaced + kRolledBack, true, true},
         {"the updater let go: replaced, and the new one offers the rest", true,
          [](SelfUpdateDaysE2ETurns& t) { t.Release(t.app.file("QZ_Update.exe")); }, Went::Both, kHandedOver + kRolledBack, false,
          false, true},
         {"a.txt let go: the rest arrives", true, [](SelfUpdateDaysE2ETurns& t) { t.Release(t.app.file("a.txt")); }, Went::Rest,
          {"有2个文件可以更新！", "共下载2个文件！", "更新了2个文件！", "升级成功！"}, false, false, true, true},
     }},
    {"CutShortAndUnlisted", // the folder's listing passes over a name with "~": it differs after every run
     {{"a~.txt", "new a~", ""}},
     [](SelfUpdateDaysE2ETurns& t) {
         CutShort(t);
         return true;
     },
     {
         {"the first morning: the updater fails", false, nullptr, Went::Updater, kUpdaterCutShort, true, false},
         {"the rest's turn: it arrives", true, nullptr, Went::Rest, kArrived, true, true, false, true},
         {"the same hour: the run's stamp holds off the check", false, nullptr, Went::Nobody, {}, true, true, false, true},
         {"the updater's turn", true, nullptr, Went::Updater, kUpdaterCutShort, true, false, false, true},
         // Its cause gone right after its turn: the second morning at the latest replaces it.
         {"the updater's cause gone: the rest's turn all the same", true, Whole, Went::Rest, kArrived, true, true, false, true},
         {"the updater's turn: replaced, and the new one applies the rest", true, nullptr, Went::Both, kHandedOver + kArrived,
          false, false, true, true},
     }},
};

QZ_INSTANTIATE(BothFail, QZ_TURNS_SUITE, ::testing::ValuesIn(kTurns),
               [](const ::testing::TestParamInfo<Turns>& info) { return std::string(info.param.label); });

} // namespace
