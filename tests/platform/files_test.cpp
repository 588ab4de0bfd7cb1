#include "platform/Files.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "platform/Text.h"
#include "tests/support/TempDir.h"

namespace {

using namespace platform;
using testsupport::TempDir;

// A path as the program writes it: backslashes throughout.
std::string Win(const TempDir& dir, const std::string& rel) { return dir.appDir() + rel; }

TEST(Files, ExistenceTellsFilesFromFolders) {
    TempDir dir;
    dir.write("f.txt", "x");
    dir.write("sub/g.txt", "y");
    EXPECT_TRUE(FileExists(Win(dir, "f.txt")));
    EXPECT_TRUE(FileExists(Win(dir, "sub\\g.txt")));
    EXPECT_FALSE(FileExists(Win(dir, "sub")));
    EXPECT_FALSE(FileExists(Win(dir, "missing")));
    EXPECT_TRUE(DirectoryExists(Win(dir, "sub")));
    EXPECT_TRUE(DirectoryExists(Win(dir, "sub\\")));
    EXPECT_FALSE(DirectoryExists(Win(dir, "f.txt")));
    EXPECT_FALSE(DirectoryExists(Win(dir, "missing")));
}

TEST(Files, ForceDirectoriesMakesEveryLevel) {
    TempDir dir;
    EXPECT_TRUE(ForceDirectories(Win(dir, "a\\b\\c\\")));
    EXPECT_TRUE(DirectoryExists(Win(dir, "a\\b\\c")));
    EXPECT_TRUE(ForceDirectories(Win(dir, "a\\b"))); // already there
    dir.write("file", "x");
    EXPECT_FALSE(ForceDirectories(Win(dir, "file\\sub")));
    EXPECT_FALSE(ForceDirectories(Win(dir, "file")));
}

TEST(Files, MoveNeverReplaces) {
    TempDir dir;
    dir.write("a", "new");
    dir.write("b", "old");
    EXPECT_FALSE(MoveFile(Win(dir, "a"), Win(dir, "b")));
    EXPECT_EQ(dir.read("a"), "new");
    EXPECT_EQ(dir.read("b"), "old");

    EXPECT_FALSE(MoveFile(Win(dir, "a"), Win(dir, "nofolder\\a")));
    EXPECT_FALSE(MoveFile(Win(dir, "missing"), Win(dir, "c")));

    EXPECT_TRUE(MoveFile(Win(dir, "a"), Win(dir, "c")));
    EXPECT_FALSE(dir.exists("a"));
    EXPECT_EQ(dir.read("c"), "new");

    ASSERT_TRUE(ForceDirectories(Win(dir, "d1")));
    EXPECT_TRUE(MoveFile(Win(dir, "d1"), Win(dir, "d2")));
    EXPECT_TRUE(DirectoryExists(Win(dir, "d2")));
}

TEST(Files, CopyDeleteAndReadOnly) {
    TempDir dir;
    dir.write("src", std::string(200000, 'q'));
    dir.write("dst", "to be replaced");
    EXPECT_TRUE(CopyFile(Win(dir, "src"), Win(dir, "dst")));
    EXPECT_EQ(dir.read("dst"), std::string(200000, 'q'));
    EXPECT_FALSE(CopyFile(Win(dir, "missing"), Win(dir, "dst2")));
    EXPECT_FALSE(dir.exists("dst2"));

    EXPECT_TRUE(SetReadOnly(Win(dir, "dst"), true));
    EXPECT_TRUE(SetReadOnly(Win(dir, "dst"), false));
    EXPECT_FALSE(SetReadOnly(Win(dir, "missing"), true));

    EXPECT_TRUE(DeleteFile(Win(dir, "dst")));
    EXPECT_FALSE(dir.exists("dst"));
    EXPECT_FALSE(DeleteFile(Win(dir, "dst")));
    ASSERT_TRUE(ForceDirectories(Win(dir, "folder")));
    EXPECT_FALSE(DeleteFile(Win(dir, "folder"))); // folders are not files
}

TEST(Files, MappingCoversTheWholeFile) {
    TempDir dir;
    std::string content(123457, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
    dir.write("data.bin", content);
    dir.write("empty", "");
    ASSERT_TRUE(ForceDirectories(Win(dir, "folder")));

    FileMapping map(Win(dir, "data.bin"));
    ASSERT_TRUE(map.valid());
    EXPECT_TRUE(map.opened());
    ASSERT_EQ(map.size(), content.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data()), map.size()), content);

    FileMapping empty(Win(dir, "empty"));
    EXPECT_TRUE(empty.opened());
    EXPECT_FALSE(empty.valid()); // a mapping of 0 bytes fails

    FileMapping missing(Win(dir, "missing"));
    EXPECT_FALSE(missing.opened());
    EXPECT_FALSE(missing.valid());

    FileMapping folder(Win(dir, "folder"));
    EXPECT_FALSE(folder.opened());
    EXPECT_FALSE(folder.valid());
}

TEST(Files, WholeFileBytes) {
    TempDir dir;
    const std::string bytes = std::string("a\0b\r\n", 5) + std::string(70000, 'z');
    EXPECT_TRUE(WriteFileBytes(Win(dir, "f"), bytes));
    std::string back;
    EXPECT_TRUE(ReadFileBytes(Win(dir, "f"), back));
    EXPECT_EQ(back, bytes);
    EXPECT_TRUE(WriteFileBytes(Win(dir, "f"), "short"));
    EXPECT_EQ(dir.read("f"), "short");

    EXPECT_FALSE(ReadFileBytes(Win(dir, "missing"), back));
    EXPECT_TRUE(back.empty());
    EXPECT_FALSE(ReadFileBytes(dir.appDir(), back));
    EXPECT_FALSE(WriteFileBytes(Win(dir, "nofolder\\f"), "x"));
}

} // namespace
