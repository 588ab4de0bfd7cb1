/*
 * Runs the file functions on real files in temporary folders and checks both their answers and
 * what they leave on disk. Each test makes a TempDir of its own, and the last one a new one for
 * each case, so no state passes between them. Win builds the backslash paths given to the
 * functions under test, while TempDir's own write, read and exists mostly prepare and inspect the
 * files, so that a function is seldom judged by its own counterpart. Many checks concern failure:
 * a refused call must leave the source, the target and the folders as they were.
 */
#include "platform/Files.h"

#include <algorithm>
#include <filesystem>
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
    // A trailing backslash makes no difference to the answer.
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
    // A plain file cannot serve as a folder, neither halfway along the path nor at its end. In the
    // second call the name exists, yet the answer is false, because success means that a folder
    // stands there.
    EXPECT_FALSE(ForceDirectories(Win(dir, "file\\sub")));
    EXPECT_FALSE(ForceDirectories(Win(dir, "file")));
}

TEST(Files, MoveNeverReplaces) {
    TempDir dir;
    dir.write("a", "new");
    dir.write("b", "old");
    // A refusal has to leave both files untouched, so the two contents differ and both are read
    // again.
    EXPECT_FALSE(MoveFile(Win(dir, "a"), Win(dir, "b")));
    EXPECT_EQ(dir.read("a"), "new");
    EXPECT_EQ(dir.read("b"), "old");

    EXPECT_FALSE(MoveFile(Win(dir, "a"), Win(dir, "nofolder\\a")));
    EXPECT_FALSE(MoveFile(Win(dir, "missing"), Win(dir, "c")));

    EXPECT_TRUE(MoveFile(Win(dir, "a"), Win(dir, "c")));
    EXPECT_FALSE(dir.exists("a"));
    EXPECT_EQ(dir.read("c"), "new");

    // Folders can be moved as well as files.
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
    // A copy without a source must not leave an empty target behind.
    EXPECT_FALSE(dir.exists("dst2"));

    EXPECT_TRUE(SetReadOnly(Win(dir, "dst"), true));
    // The mark has to come off again before the deletion below, since Windows refuses to delete a
    // read-only file.
    EXPECT_TRUE(SetReadOnly(Win(dir, "dst"), false));
    EXPECT_FALSE(SetReadOnly(Win(dir, "missing"), true));

    EXPECT_TRUE(DeleteFile(Win(dir, "dst")));
    EXPECT_FALSE(dir.exists("dst"));
    EXPECT_FALSE(DeleteFile(Win(dir, "dst")));
    ASSERT_TRUE(ForceDirectories(Win(dir, "folder")));
    EXPECT_FALSE(DeleteFile(Win(dir, "folder"))); // folders are not files
}

TEST(Files, PiecesHandOverTheWholeFileInOrder) {
    TempDir dir;
    // 12411 bytes, which is no multiple of the larger windows, so the last piece is a short one.
    std::string content(3 * 4096 + 123, '\0');
    // The i * 13 part repeats every 256 bytes, so alone it would make all 4096-byte blocks alike.
    // Adding i / 4096 tells them apart: bytes 0, 4096 and 8192 are 0, 1 and 2, and a block that is
    // swapped, repeated or skipped spoils the comparison.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 13 + i / 4096);
    dir.write("data.bin", content);
    dir.write("empty", "");
    ASSERT_TRUE(ForceDirectories(Win(dir, "folder")));

    for (uint64_t window : {uint64_t(1), uint64_t(4096), uint64_t(8192), uint64_t(1) << 20}) {
        std::string seen;
        std::size_t largest = 0;
        EXPECT_TRUE(
            ReadFileInPieces(Win(dir, "data.bin"), window, [&](const unsigned char* p, std::size_t n) {
                seen.append(reinterpret_cast<const char*>(p), n);
                largest = std::max(largest, n);
            }));
        EXPECT_EQ(seen, content) << window;
        // The window is a limit only from 4096 upwards: with a window of 1 a piece may still hold
        // 4096 bytes, with 8192 it may hold 8192.
        EXPECT_LE(largest, std::max<uint64_t>(window, 4096)) << window;
    }
    // Only an empty file reads as one: a publisher takes the others' digests for wrong ones.
    for (const char* rel : {"empty", "missing", "folder"}) {
        SCOPED_TRACE(rel);
        int calls = 0;
        // Preset to a failed open, so the empty file passes only if the call fills in the cause
        // itself.
        NothingRead nothing{NothingRead::OpenFailed, -1};
        // An empty file also returns false, and the callback is never run, so a caller needs the
        // cause to tell it from a failure.
        EXPECT_FALSE(ReadFileInPieces(
            Win(dir, rel), 4096, [&](const unsigned char*, std::size_t) { ++calls; }, &nothing));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(nothing.cause == NothingRead::Empty, std::string(rel) == "empty");
        // The open's own error where it failed (a folder fails it on Windows), none where it did not.
        EXPECT_EQ(nothing.error != 0, nothing.cause == NothingRead::OpenFailed) << nothing.error;
    }
}

TEST(Files, WholeFileBytes) {
    TempDir dir;
    // The explicit length 5 keeps what follows the NUL. The CR LF pair would show any translation
    // of line ends.
    const std::string bytes = std::string("a\0b\r\n", 5) + std::string(70000, 'z');
    EXPECT_TRUE(WriteFileBytes(Win(dir, "f"), bytes));
    std::string back;
    EXPECT_TRUE(ReadFileBytes(Win(dir, "f"), back));
    EXPECT_EQ(back, bytes);
    // The file held 70005 bytes before, and none of them may remain after the five new ones.
    EXPECT_TRUE(WriteFileBytes(Win(dir, "f"), "short"));
    EXPECT_EQ(dir.read("f"), "short");

    EXPECT_FALSE(ReadFileBytes(Win(dir, "missing"), back));
    // The string still held the bytes of the earlier successful read, so a failed read has to
    // clear it.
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
        // This reads the file while the writer still has it open.
        EXPECT_EQ(dir.read("f"), ""); // emptied when opened
        EXPECT_TRUE(w.Write("moved", 5));
        // Drops the five bytes written so far; without it the file would begin with "movedab".
        EXPECT_TRUE(w.Restart());
        EXPECT_TRUE(w.Write("ab", 2));
        // The temporary string lives until the end of the full expression, so the pointer stays
        // valid during the call.
        EXPECT_TRUE(w.Write(std::string(70000, 'z').data(), 70000));
        EXPECT_TRUE(w.Close());
        EXPECT_FALSE(w.Write("x", 1)); // closed
    }
    EXPECT_EQ(dir.read("f"), "ab" + std::string(70000, 'z'));

    FileWriter noFolder(Win(dir, "nofolder\\f"));
    EXPECT_FALSE(noFolder.opened());
    EXPECT_FALSE(noFolder.Write("x", 1));
    // The writer does not create missing folders on the way to its file.
    EXPECT_FALSE(dir.exists("nofolder"));
}

TEST(Files, RenameReplacingTakesTheTargetsPlace) {
    TempDir dir;
    dir.write("part", "new");
    dir.write("target", "old");
    // Unlike MoveFile, this takes a name that is already in use.
    EXPECT_TRUE(RenameReplacing(Win(dir, "part"), Win(dir, "target")));
    EXPECT_EQ(dir.read("target"), "new");
    EXPECT_FALSE(dir.exists("part"));
    EXPECT_FALSE(RenameReplacing(Win(dir, "part"), Win(dir, "target"))); // nothing left to move
    EXPECT_EQ(dir.read("target"), "new");
    EXPECT_TRUE(RenameReplacing(Win(dir, "target"), Win(dir, "sub-less")));
    // A missing target folder makes the rename fail; it is not created.
    EXPECT_FALSE(RenameReplacing(Win(dir, "sub-less"), Win(dir, "nofolder\\x")));
}

// The move that puts a file in another one's place in one step: it replaces a file, a read-only one too,
// and where it cannot, both stay as they were, the mark of the one in the way with them.
TEST(Files, MoveFileOverReplacesInOneStepOrNotAtAll) {
    enum There { kNothing, kFile, kReadOnlyFile, kFolder };
    const struct {
        const char* name;
        bool source; // "from" exists
        There there; // what stands at "to"
        const char* to;
        bool moved;
    } cases[] = {
        {"replaces a file", true, kFile, "to", true},
        {"replaces a read-only file", true, kReadOnlyFile, "to", true},
        {"takes a free name", true, kNothing, "to", true},
        {"nothing to move: the read-only file stays, marked", false, kReadOnlyFile, "to", false},
        {"nothing to move: the file stays", false, kFile, "to", false},
        {"never takes a folder's place", true, kFolder, "to", false},
        {"the name's folder is missing", true, kNothing, "nofolder\\to", false},
    };
    // True when the owner may not write, which is how std::filesystem shows the Windows read-only
    // mark too. For a missing path status gives perms::unknown, which has the write bit set, so
    // the answer is false and the check below also holds where nothing stands at the target.
    const auto readOnly = [](const TempDir& d, const char* rel) {
        return (std::filesystem::status(std::filesystem::u8path(d.file(rel))).permissions() &
                std::filesystem::perms::owner_write) == std::filesystem::perms::none;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.source) dir.write("from", "backup");
        if (c.there == kFile || c.there == kReadOnlyFile) dir.write(c.to, "in the way");
        // The mark is set after the content is written, because a read-only file could not be
        // filled.
        if (c.there == kReadOnlyFile) {
            ASSERT_TRUE(SetReadOnly(Win(dir, c.to), true));
        }
        if (c.there == kFolder) {
            ASSERT_TRUE(ForceDirectories(Win(dir, c.to)));
        }

        EXPECT_EQ(MoveFileOver(Win(dir, "from"), Win(dir, c.to)), c.moved);
        if (c.moved) {
            EXPECT_EQ(dir.read(c.to), "backup");
            EXPECT_FALSE(dir.exists("from"));
            EXPECT_FALSE(readOnly(dir, c.to)) << "the moved file keeps its own mark";
        } else {
            // Covers both kinds of failure: a source that was there must still be there, and one
            // that never was must not appear.
            EXPECT_EQ(dir.exists("from"), c.source);
            if (c.source) {
                EXPECT_EQ(dir.read("from"), "backup");
            }
            if (c.there == kFile || c.there == kReadOnlyFile) {
                EXPECT_EQ(dir.read(c.to), "in the way");
            }
            // The mark must survive a failed move, and an ordinary file must not gain one.
            EXPECT_EQ(readOnly(dir, c.to), c.there == kReadOnlyFile);
            if (c.there == kFolder) {
                EXPECT_TRUE(DirectoryExists(Win(dir, c.to)));
            }
        }
        // Windows does not delete a file with this mark, so it is taken off before the TempDir
        // goes out of scope.
        if (c.there == kReadOnlyFile && !c.moved) SetReadOnly(Win(dir, c.to), false);
    }
}

} // namespace
