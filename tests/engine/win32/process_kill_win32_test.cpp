// Termination by name and the file version text on Windows, on running copies of the test helper.
#include "engine/ProcessKill.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/Shared.h"
#include "tests/support/TempDir.h"
#include "tests/support/win32/Child.h"
#include "tests/support/win32/Drives.h"

namespace {

using testsupport::Child;
using testsupport::TempDir;

// The managed program of the application folder is ended, under a name in any case, and has exited
// when the call returns; the same program installed in another folder, and another program of the
// folder, keep running.
TEST(ProcessKillWin32, EndsTheApplicationFoldersOwnProgramOnly) {
    TempDir td;
    testsupport::CopyHelper(td.file("app/zv.exe"), "one");
    testsupport::CopyHelper(td.file("other/zv.exe"), "elsewhere");
    testsupport::CopyHelper(td.file("app/keep.exe"), "other");
    Child one(td.file("app/zv.exe"), {"sleep", "60000"});
    Child two(td.file("app/zv.exe"), {"sleep", "60000"});
    Child elsewhere(td.file("other/zv.exe"), {"sleep", "60000"});
    Child other(td.file("app/keep.exe"), {"sleep", "60000"});
    ASSERT_TRUE(one.started() && two.started() && elsewhere.started() && other.started());

    AppDir = td.appDir() + "app\\";
    KillProcessByName("ZV.EXE");
    EXPECT_TRUE(one.Ended(0));
    EXPECT_TRUE(two.Ended(0));
    EXPECT_EQ(one.ExitCode(), 0u);
    EXPECT_FALSE(elsewhere.Ended(300)) << "another installation's program was ended";
    EXPECT_FALSE(other.Ended(0));
    KillProcessByName(""); // names no program
    EXPECT_FALSE(other.Ended(100));
}

// The program started through one drive letter for the application folder is the folder's program
// when the folder is named through another (as a substituted or network drive gives it), both ways
// round; a copy in another folder, started through the same letter, is still another installation's.
TEST(ProcessKillWin32, EndsTheFoldersProgramWhicheverDriveLetterLeadsToIt) {
    TempDir td;
    testsupport::CopyHelper(td.file("app/zv.exe"), "one");
    testsupport::CopyHelper(td.file("other/zv.exe"), "elsewhere");
    const std::string app = td.appDir() + "app\\", other = td.appDir() + "other\\";
    const std::string appThere = testsupport::ThroughHostRoot(app),
                      otherThere = testsupport::ThroughHostRoot(other);
    ASSERT_FALSE(appThere.empty() || otherThere.empty()) << "no second drive letter for " << app;

    const struct {
        const char* label;
        std::string started, otherStarted, appDir;
    } cases[] = {
        {"started through C:, the folder named through Z:", app, other, appThere},
        {"started through Z:, the folder named through C:", appThere, otherThere, app},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Child managed(c.started + "zv.exe", {"sleep", "60000"});
        Child elsewhere(c.otherStarted + "zv.exe", {"sleep", "60000"});
        ASSERT_TRUE(managed.started() && elsewhere.started());
        AppDir = c.appDir;
        KillProcessByName("zv.exe");
        EXPECT_TRUE(managed.Ended(0)) << "the folder's program keeps running";
        EXPECT_FALSE(elsewhere.Ended(300)) << "another installation's program was ended";
    }
}

TEST(ProcessKillWin32, VersionTextOfARealResource) {
    TempDir td;
    testsupport::CopyHelper(td.file("zv.exe"), "x");
    td.write("plain.exe", "no image");
    EXPECT_EQ(GetFileVersionText(td.appDir() + "zv.exe"), "2.10.0.3");
    EXPECT_EQ(GetFileVersionText(td.appDir() + "plain.exe"), "0.0.0.0");
    EXPECT_EQ(GetFileVersionText(td.appDir() + "missing.exe"), "0.0.0.0");
}

} // namespace
