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
    struct stat st;
    ASSERT_EQ(::stat(dir.file("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_TRUE(SetReadOnly(Win(dir, "dst"), false));
    ASSERT_EQ(::stat(dir.file("dst").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);

    EXPECT_TRUE(DeleteFile(Win(dir, "dst")));
    EXPECT_FALSE(dir.exists("dst"));
    EXPECT_FALSE(DeleteFile(Win(dir, "dst")));
    ASSERT_TRUE(ForceDirectories(Win(dir, "folder")));
    EXPECT_FALSE(DeleteFile(Win(dir, "folder"))); // folders are not files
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

// Another program may truncate a file while it is read through its mapping: the read must raise,
// not end the process with SIGBUS. Afterwards the same thread reads an intact mapping normally.
TEST(Files, MappedReadOfATruncatedFileRaises) {
    TempDir dir;
    dir.write("shrinks.bin", std::string(1 << 20, 'x'));
    dir.write("stays.bin", std::string(8192, 'y'));
    FileMapping map(Win(dir, "shrinks.bin"));
    ASSERT_TRUE(map.valid());
    ASSERT_EQ(::truncate(dir.file("shrinks.bin").c_str(), 0), 0);

    volatile unsigned sum = 0;
    EXPECT_THROW(ReadMapped([&] {
                     for (uint64_t i = 0; i < map.size(); i += 4096) sum = sum + map.data()[i];
                 }),
                 MappedReadError);

    FileMapping stays(Win(dir, "stays.bin"));
    ASSERT_TRUE(stays.valid());
    unsigned ys = 0;
    ReadMapped([&] {
        for (uint64_t i = 0; i < stays.size(); ++i) ys += stays.data()[i] == 'y';
    });
    EXPECT_EQ(ys, 8192u);
}

TEST(Files, MappedWindowsHandOverTheWholeFileInOrder) {
    TempDir dir;
    std::string content(3 * 4096 + 123, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 13 + i / 4096);
    dir.write("data.bin", content);
    dir.write("empty", "");
    ASSERT_TRUE(ForceDirectories(Win(dir, "folder")));

    for (uint64_t window : {uint64_t(1), uint64_t(4096), uint64_t(8192), uint64_t(1) << 20}) {
        std::string seen;
        std::size_t largest = 0;
        EXPECT_TRUE(
            ReadMappedWindows(Win(dir, "data.bin"), window, [&](const unsigned char* p, std::size_t n) {
                seen.append(reinterpret_cast<const char*>(p), n);
                largest = std::max(largest, n);
            }));
        EXPECT_EQ(seen, content) << window;
        EXPECT_LE(largest, std::max<uint64_t>(window, 4096)) << window;
    }
    for (const char* rel : {"empty", "missing", "folder"}) {
        int calls = 0;
        EXPECT_FALSE(ReadMappedWindows(Win(dir, rel), 4096, [&](const unsigned char*, std::size_t) {
            ++calls;
        })) << rel;
        EXPECT_EQ(calls, 0) << rel;
    }
}

// The file shrinks under the read after its first window: the next window raises instead of ending
// the process with SIGBUS.
TEST(Files, MappedWindowsOfAFileThatShrinksRaise) {
    TempDir dir;
    dir.write("shrinks.bin", std::string(1 << 20, 'x'));
    const std::string native = dir.file("shrinks.bin");
    int windows = 0;
    volatile unsigned sum = 0;
    EXPECT_THROW(ReadMappedWindows(Win(dir, "shrinks.bin"), 4096,
                                   [&](const unsigned char* p, std::size_t n) {
                                       ++windows;
                                       for (std::size_t i = 0; i < n; i += 512)
                                           sum = sum + p[i];
                                       if (windows == 1) ::truncate(native.c_str(), 0);
                                   }),
                 MappedReadError);
    EXPECT_EQ(windows, 2);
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

TEST(Files, FileWriterWritesPiecesAndStartsOver) {
    TempDir dir;
    dir.write("f", "an older, longer content");
    {
        FileWriter w(Win(dir, "f"));
        ASSERT_TRUE(w.opened());
        EXPECT_EQ(dir.read("f"), ""); // emptied when opened
        EXPECT_TRUE(w.Write("moved", 5));
        EXPECT_TRUE(w.Restart());
        EXPECT_TRUE(w.Write("ab", 2));
        EXPECT_TRUE(w.Write(std::string(70000, 'z').data(), 70000));
        EXPECT_TRUE(w.Close());
        EXPECT_FALSE(w.Write("x", 1)); // closed
    }
    EXPECT_EQ(dir.read("f"), "ab" + std::string(70000, 'z'));

    FileWriter noFolder(Win(dir, "nofolder\\f"));
    EXPECT_FALSE(noFolder.opened());
    EXPECT_FALSE(noFolder.Write("x", 1));
    EXPECT_FALSE(dir.exists("nofolder"));

    // A full disk fails the write instead of losing the bytes silently.
    FileWriter full("/dev/full");
    ASSERT_TRUE(full.opened());
    EXPECT_FALSE(full.Write(std::string(1 << 16, 'x').data(), 1 << 16));
}

TEST(Files, RenameReplacingTakesTheTargetsPlace) {
    TempDir dir;
    dir.write("part", "new");
    dir.write("target", "old");
    EXPECT_TRUE(RenameReplacing(Win(dir, "part"), Win(dir, "target")));
    EXPECT_EQ(dir.read("target"), "new");
    EXPECT_FALSE(dir.exists("part"));
    EXPECT_FALSE(RenameReplacing(Win(dir, "part"), Win(dir, "target"))); // nothing left to move
    EXPECT_EQ(dir.read("target"), "new");
    EXPECT_TRUE(RenameReplacing(Win(dir, "target"), Win(dir, "sub-less")));
    EXPECT_FALSE(RenameReplacing(Win(dir, "sub-less"), Win(dir, "nofolder\\x")));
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
