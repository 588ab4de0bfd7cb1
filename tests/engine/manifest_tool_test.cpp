// The vendor's manifest tool, run as a program on real release folders.
#include <gtest/gtest.h>

#include <set>

#include "engine/Shared.h"
#include "platform/IniFile.h"
#include "tests/engine/workers/WorkerTestUtil.h"
#include "tests/support/TempDir.h"

using testsupport::TempDir;
using workertest::Md5Hex;
using workertest::RunProgram;

namespace {

const std::string kTool = std::string(QZ_BINARY_DIR) + "/tools/qz_manifest";

TEST(ManifestTool, ListsEveryFileOfTheRelease) {
    TempDir release;
    release.write("zv.exe", "program");
    release.write("sub\\a.dll", "library");
    release.write("sub\\ValueMD5.ini", "a file like any other below the top");
    release.write("empty.dat", "");
    release.write("~draft.doc", "never published");
    release.write("ValueMD5.ini", "the run's own file");
    release.write("SerValueMD5.ini", "[FileMD5Value]\r\nstale.dll=0\r\n");

    ASSERT_EQ(RunProgram(kTool, {release.path(), "3.2.1 版", "tools\\after.exe"}), 0);

    const platform::IniFile manifest(release.appDir() + "SerValueMD5.ini");
    EXPECT_EQ(manifest.ReadString("UpdateDec", "FileVer", ""), T("3.2.1 版"));
    EXPECT_EQ(manifest.ReadString("UpdateDec", "JBFileName", ""), "tools\\after.exe");
    const auto keys = manifest.ReadSectionKeys("FileMD5Value");
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
              (std::set<std::string>{"zv.exe", "sub\\a.dll", "sub\\ValueMD5.ini", "empty.dat"}));
    EXPECT_EQ(manifest.ReadString("FileMD5Value", "sub\\a.dll", ""), Md5Hex("library"));
    EXPECT_EQ(manifest.ReadString("FileMD5Value", "empty.dat", ""), Md5Hex(""));
}

TEST(ManifestTool, PostUpdateFileIsOptional) {
    TempDir release;
    release.write("a.dll", "x");
    ASSERT_EQ(RunProgram(kTool, {release.path() + "/", "1.0"}), 0);
    const std::string text = release.read("SerValueMD5.ini");
    EXPECT_EQ(text.find("JBFileName"), std::string::npos) << text;
    EXPECT_NE(text.find("a.dll=" + Md5Hex("x")), std::string::npos) << text;
}

TEST(ManifestTool, BadArgumentsAreAUsageError) {
    TempDir release;
    release.write("a.dll", "x");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {release.path()},
        {release.path(), "1.0", "after.exe", "extra"},
        {release.path() + "/missing", "1.0"},
        {"", "1.0"},
        {release.path(), ""},
        {release.path(), "1.0", ""},
        {release.path(), "1.0", "..\\after.exe"},
        {release.path(), "1.0", "C:\\after.exe"},
        {release.path(), "1.0", "/usr/bin/after"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(RunProgram(kTool, args), 2);
        EXPECT_FALSE(release.exists("SerValueMD5.ini"));
    }
}

TEST(ManifestTool, UnwritableManifestFails) {
    TempDir release;
    release.write("a.dll", "x");
    release.write("SerValueMD5.ini\\blocks", "a folder where the manifest must go");
    EXPECT_EQ(RunProgram(kTool, {release.path(), "1.0"}), 1);
}

} // namespace
