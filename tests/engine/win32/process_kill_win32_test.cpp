// Termination by name and the file version text on Windows, on running copies of the test helper.
#include "engine/ProcessKill.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/Text.h"
#include "tests/support/TempDir.h"
#include "tests/support/win32/Child.h"

namespace {

using testsupport::Child;
using testsupport::TempDir;

// A name of this run alone: other test programs of the same prefix may run beside this one.
std::string Tag(const TempDir& td) { return std::filesystem::path(td.path()).filename().string(); }

TEST(ProcessKillWin32, EndsEveryProgramOfTheNameInAnyCase) {
    TempDir td;
    const std::string name = "zv-" + Tag(td) + ".exe";
    std::filesystem::create_directories(td.file("a"));
    std::filesystem::create_directories(td.file("b"));
    testsupport::CopyHelper(td.file("a/" + name), "one");
    testsupport::CopyHelper(td.file("b/" + name), "two");
    testsupport::CopyHelper(td.file("keep-" + name), "other");
    Child one(td.file("a/" + name), {"sleep", "60000"});
    Child two(td.file("b/" + name), {"sleep", "60000"});
    Child other(td.file("keep-" + name), {"sleep", "60000"});
    ASSERT_TRUE(one.started() && two.started() && other.started());

    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    KillProcessByName(upper);
    EXPECT_TRUE(one.Ended(10000));
    EXPECT_TRUE(two.Ended(10000));
    EXPECT_EQ(one.ExitCode(), 0u);
    EXPECT_FALSE(other.Ended(300));
    KillProcessByName(""); // names no program
    EXPECT_FALSE(other.Ended(100));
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
