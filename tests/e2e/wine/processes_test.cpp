// The Windows QZ_Update.exe under Wine among other processes: the managed program of another
// installation, the managed program started through another drive letter, and an instance that holds the single-instance name with rights this one lacks.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/wine/WindowsRun.h"

using namespace e2e;

namespace {

// A drive letter of the test's own in the prefix for one folder, as a substituted or mapped drive gives
// one on Windows: the first free letter, taken at once (the link is made only where none is), and given
// back at the end.
class DriveLetter {
  public:
    DriveLetter(const std::string& prefix, const std::string& folder) {
        for (char c = 'y'; c >= 'd' && letter_ == 0; --c) {
            const std::string link = prefix + "/dosdevices/" + c + ":";
            if (::symlink(folder.c_str(), link.c_str()) == 0) {
                letter_ = c;
                link_ = link;
            } else if (errno != EEXIST) {
                break;
            }
        }
    }
    ~DriveLetter() {
        if (!link_.empty()) ::unlink(link_.c_str());
    }
    DriveLetter(const DriveLetter&) = delete;
    DriveLetter& operator=(const DriveLetter&) = delete;
    bool made() const { return letter_ != 0; }
    // The folder's path through the letter, with a trailing backslash.
    std::string Root() const { return std::string(1, static_cast<char>(letter_ - 'a' + 'A')) + ":\\"; }

  private:
    char letter_ = 0;
    std::string link_;
};

} // namespace

// The same program installed in another folder runs under the same name: the swap ends only the
// application folder's own.
TEST_F(WindowsRunE2E, TheSwapEndsOnlyTheApplicationFoldersProgram) {
    app.write("a.dll", "old a");
    PublishGbk({{"a.dll", "new a"}});
    Settings(true, false);
    testsupport::TempDir other;
    fs::copy_file(app.file("zv.exe"), other.file("zv.exe"));
    auto elsewhere = std::make_unique<Child>(
        std::vector<std::string>{QZ_WINE_RUN, WinePrefix(), other.file("zv.exe"), "sleep", "600000"}, env);
    const std::unique_ptr<Child> managed = RunManagedProgram();
    ASSERT_FALSE(elsewhere->Wait(0ms).has_value()) << "the other installation's program did not keep running";
    Start();
    const std::string box = Steady(kConfirmCaption);
    ASSERT_FALSE(box.empty()) << "no confirmation box\n" << Join(LogMessages());
    ASSERT_TRUE(screen->Answer(box, "Return"));

    EXPECT_TRUE(managed->Wait(30s).has_value()) << "the managed program was not ended for the swap";
    const auto status = updater->Wait(60s);
    ASSERT_TRUE(status.has_value()) << "still running\n" << Join(LogMessages());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(app.read("a.dll"), "new a");
    EXPECT_EQ(WaitForStarts(1, 20s), 1);
    EXPECT_FALSE(elsewhere->Wait(0ms).has_value()) << "another installation's program was ended";
    EXPECT_TRUE(InOrder(LogMessages(), {"更新了1个文件！", "升级成功！"})) << Join(LogMessages());
}

// An instance started with other rights (elevated) holds the name with an access list this user is
// not on: a second start takes that for a running instance and ends at once, touching nothing.
TEST_F(WindowsRunE2E, ANameHeldWithOtherRightsStopsASecondStart) {
    app.write("a.dll", "old a");
    PublishGbk({{"a.dll", "new a"}});
    Settings(false, true); // manual: a start that runs shows its window and writes IsSelfOpen=1
    testsupport::TempDir holder;
    fs::copy_file(app.file("zv.exe"), holder.file("holder.exe"));
    Child first({QZ_WINE_RUN, WinePrefix(), holder.file("holder.exe"), "closedmutex", "QZ_Update",
                 WindowsPath(holder.file("ready.txt")), "600000"},
                env);
    ASSERT_TRUE(WaitUntil([&] { return !holder.read("ready.txt").empty(); }, 60s)) << "the holder did not start";
    ASSERT_EQ(holder.read("ready.txt"), "held\n");

    Start();
    bool shown = false;
    const auto status = WaitNotingWindows(*updater, 60s, shown);
    ASSERT_TRUE(status.has_value()) << "the second start ran on\n" << Join(LogMessages());
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(shown) << "the second start showed a window";
    EXPECT_FALSE(app.exists("Update_Log.txt"));
    EXPECT_EQ(app.read("a.dll"), "old a");
    EXPECT_EQ(Ini("update_temp.ini", "SetInfo", "IsSelfOpen"), "0") << "the second start wrote its run state";
    EXPECT_FALSE(first.Wait(0ms).has_value()) << "the holder was ended";
}

// The managed program started through one drive letter for the application folder, and the updater
// through another: the swap still ends it, whichever of the two started which. The same program
// installed in another folder keeps running.
class ProgramThroughAnotherDrive : public WindowsRunE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(ProgramThroughAnotherDrive, TheSwapEndsItAllTheSame) {
    const bool programThroughIt = GetParam();
    app.write("a.dll", "old a");
    PublishGbk({{"a.dll", "new a"}});
    Settings(true, false);
    testsupport::TempDir other;
    fs::copy_file(app.file("zv.exe"), other.file("zv.exe"));
    Child elsewhere({WineRun(), WinePrefix(), WindowsPath(other.file("zv.exe")), "sleep", "600000"}, env);
    // The first start makes the prefix; the letter goes into it once it is there.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(WinePrefix() + "/.qz-ready"); }, 180s)) << "no prefix";
    const DriveLetter drive(WinePrefix(), app.path());
    ASSERT_TRUE(drive.made()) << "no free drive letter in " << WinePrefix();
    const std::string throughZ = WindowsPath(app.path()) + "\\", throughDrive = drive.Root();
    const std::string programDir = programThroughIt ? throughDrive : throughZ;
    const std::string updaterDir = programThroughIt ? throughZ : throughDrive;
    Child managed({WineRun(), WinePrefix(), programDir + "zv.exe", "sleep", "600000"}, env);
    ASSERT_FALSE(managed.Wait(3s).has_value()) << "the managed program did not keep running";
    ASSERT_FALSE(elsewhere.Wait(0ms).has_value()) << "the other installation's program did not keep running";

    // As StartUpdater, with the program named through the chosen letter.
    const std::string out = runtime + "/updater" + std::to_string(++launches) + ".txt";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    updater = std::make_unique<Child>(
        std::vector<std::string>{WineRun(), WinePrefix(), updaterDir + "QZ_Update.exe"}, env, fd, 2);
    if (fd >= 0) ::close(fd);
    const std::string box = Steady(kConfirmCaption);
    ASSERT_FALSE(box.empty()) << "no confirmation box\n" << Join(LogMessages());
    ASSERT_TRUE(screen->Answer(box, "Return"));

    EXPECT_TRUE(managed.Wait(30s).has_value()) << "the managed program was not ended for the swap";
    const auto status = updater->Wait(60s);
    ASSERT_TRUE(status.has_value()) << "still running\n" << Join(LogMessages());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(app.read("a.dll"), "new a");
    EXPECT_EQ(WaitForStarts(1, 20s), 1);
    EXPECT_FALSE(elsewhere.Wait(0ms).has_value()) << "another installation's program was ended";
    EXPECT_TRUE(InOrder(LogMessages(), {"更新了1个文件！", "升级成功！"})) << Join(LogMessages());
}

INSTANTIATE_TEST_SUITE_P(WindowsRunE2E, ProgramThroughAnotherDrive, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ProgramThroughTheOtherLetter"
                                               : "UpdaterThroughTheOtherLetter";
                         });
