// File services on Linux: native names, permissions, links, names a Windows system could not hold,
// and pieces of a read that cannot be delivered.
#include "platform/Files.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Text.h"
#include "tests/support/TempDir.h"

namespace {

using namespace platform;
using testsupport::TempDir;

// A path as the program writes it: backslashes throughout.
std::string Win(const TempDir& dir, const std::string& rel) { return dir.appDir() + rel; }

TEST(Files, ReadOnlyClearsEveryWriteBit) {
    TempDir dir;
    dir.write("dst", "x");
    EXPECT_TRUE(SetReadOnly(Win(dir, "dst"), true));
    struct stat st;
    ASSERT_EQ(::stat(dir.file("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_TRUE(SetReadOnly(Win(dir, "dst"), false));
    ASSERT_EQ(::stat(dir.file("dst").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST(Files, NativePathTurnsBackslashesAndConvertsText) {
    std::string native;
    ASSERT_TRUE(ToNativePath("\\tmp\\a/b\\c.txt", native));
    EXPECT_EQ(native, "/tmp/a/b/c.txt");

    // The trail byte 0x5C of a double-byte character is part of the character, not a separator.
    const std::string wide = "\x95\x5C";
    const std::string wideUtf8 = Cp936ToUtf8(wide);
    ASSERT_EQ(wideUtf8.find('\\'), std::string::npos);
    ASSERT_TRUE(ToNativePath("\\tmp\\" + wide + ".txt", native));
    EXPECT_EQ(native, "/tmp/" + wideUtf8 + ".txt");

    EXPECT_FALSE(ToNativePath("bad\xFF", native));

    std::string back;
    ASSERT_TRUE(FromNativeName("升级", back));
    EXPECT_EQ(back, "\xC9\xFD\xBC\xB6");
    EXPECT_FALSE(FromNativeName("\xF0\x9F\x98\x80", back));
}

TEST(Files, ListDirectoryGivesAddressableNames) {
    TempDir dir;
    dir.write("plain.txt", "1");
    dir.write(".hidden", "2");
    dir.write("升级.txt", "3");
    dir.write("sub/x", "4");
    // POSIX allows a backslash in a name; here it would read as a separator, so the entry is left out.
    {
        std::string odd = dir.path() + "/a\\b";
        FILE* f = std::fopen(odd.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // A name cp936 cannot represent could not be opened by its converted name: it is left out too.
    dir.write("\xF0\x9F\x98\x80.txt", "5");
    dir.write("bad\xFF.txt", "6");
    ASSERT_EQ(::symlink("sub", (dir.path() + "/link").c_str()), 0);

    auto entries = ListDirectory(dir.appDir());
    std::vector<std::pair<std::string, bool>> got;
    for (auto& e : entries) got.emplace_back(e.name, e.isDirectory);
    std::sort(got.begin(), got.end());
    std::vector<std::pair<std::string, bool>> want = {
        {".", true},          {"..", true}, {".hidden", false}, {"link", true},
        {"plain.txt", false}, {"sub", true}, {"\xC9\xFD\xBC\xB6.txt", false},
    };
    EXPECT_EQ(got, want);

    EXPECT_TRUE(ListDirectory(Win(dir, "missing")).empty());
    EXPECT_TRUE(ListDirectory(Win(dir, "plain.txt")).empty());
}

// A download is saved without the right to run; before it replaces a file it takes that file's rights
// (never the set-user-ID or set-group-ID bit), and a new file that is a program may be run by whoever
// may read it.
TEST(Files, ReplacementTakesTheRightsItNeeds) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* content;
        int oldMode; // -1: no old file
        int expected;
    } cases[] = {
        {"old program", "\x7f" "ELF....", 0750, 0750},
        {"old data file", "abc", 0640, 0640},
        {"old program with the set-user-ID bit", "\x7f" "ELF....", 04755, 0755},
        {"old program with the set-group-ID bit", "\x7f" "ELF....", 02750, 0750},
        {"old script with both bits", "#!/bin/sh\n", 06711, 0711},
        {"new executable image", "\x7f" "ELF....", -1, 0755},
        {"new script", "#!/bin/sh\n", -1, 0755},
        {"new data file", "#include", -1, 0644},
        {"new tiny file", "#", -1, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("new.tmp", c.content);
        ASSERT_EQ(::chmod(dir.file("new.tmp").c_str(), 0644), 0);
        ::unlink(dir.file("old").c_str());
        if (c.oldMode >= 0) {
            dir.write("old", "previous");
            ASSERT_EQ(::chmod(dir.file("old").c_str(), static_cast<mode_t>(c.oldMode)), 0);
        }
        PrepareReplacement(Win(dir, "new.tmp"), Win(dir, "old"));
        struct stat st;
        ASSERT_EQ(::stat(dir.file("new.tmp").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.expected));
    }
}

TEST(Files, ExecutablePathUsesBackslashes) {
    std::string exe = ExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '\\');
    EXPECT_EQ(exe.find('/'), std::string::npos);
    EXPECT_TRUE(FileExists(exe));
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::string native;
    ASSERT_TRUE(ToNativePath(exe, native));
    EXPECT_EQ(native, std::string(buf, static_cast<std::size_t>(n)));
}

// The file shrinks under the read after its first piece: the next piece raises instead of passing
// for the end of a shorter file.
TEST(Files, PiecesOfAFileThatShrinksRaise) {
    TempDir dir;
    dir.write("shrinks.bin", std::string(1 << 20, 'x'));
    const std::string native = dir.file("shrinks.bin");
    int pieces = 0;
    EXPECT_THROW(ReadFileInPieces(Win(dir, "shrinks.bin"), 4096,
                                  [&](const unsigned char*, std::size_t) {
                                      if (++pieces == 1) ::truncate(native.c_str(), 0);
                                  }),
                 FileReadError);
    EXPECT_EQ(pieces, 1);
}

// A full disk fails the write instead of losing the bytes silently.
TEST(Files, FileWriterReportsAFullDisk) {
    FileWriter full("/dev/full");
    ASSERT_TRUE(full.opened());
    EXPECT_FALSE(full.Write(std::string(1 << 16, 'x').data(), 1 << 16));
}

// Names match without regard to case as on a file system that ignores it: an exact name first, then one
// in other capitals; the parts that exist in no case keep their spelling.
TEST(Files, MatchExistingPathFindsNamesInOtherCapitals) {
    TempDir dir;
    dir.write("data/prices.txt", "1");
    dir.write("Data2/x.txt", "2");
    dir.write("both/a.txt", "3");
    dir.write("both/A.txt", "4");
    dir.write("ω/Ж.txt", "5");
    const std::string base = dir.appDir();
    const struct {
        std::string path, matched;
    } cases[] = {
        {"data\\prices.txt", "data\\prices.txt"},
        {"DATA\\PRICES.TXT", "data\\prices.txt"},
        {"DATA/Prices.Txt", "data/prices.txt"},           // separators stay as written
        {"DATA\\NEW\\File.txt", "data\\NEW\\File.txt"}, // from the first missing part on, as written
        {"data2\\X.TXT", "Data2\\x.txt"},
        {"both\\A.txt", "both\\A.txt"},                   // the exact name first
        {"both\\a.TXT", "both\\A.txt"},                   // of several, the first in byte order
        {"DATA\\.\\PRICES.TXT", "data\\.\\prices.txt"},
        {Utf8ToCp936("Ω\\ж.TXT"), Utf8ToCp936("ω\\Ж.txt")},
        {"missing", "missing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchExistingPath(base + c.path), base + c.matched) << Cp936ToUtf8(c.path);
    // A file in the way of a folder: the name is matched, what lies below it exists in no case.
    EXPECT_EQ(MatchExistingPath(base + "DATA\\PRICES.TXT\\x"), base + "data\\prices.txt\\x");
}

} // namespace
