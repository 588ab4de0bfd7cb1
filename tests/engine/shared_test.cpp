/*
 * Checks the helpers that convert fixed texts to cp936, split paths, refuse relative names and
 * recognise the updater's own entry, mostly through tables of input and expected result. Paths are
 * cp936 bytes, in which a character's second byte may equal "\", so separators must be sought by
 * character; Wide supplies that case.
 */
#include "engine/Shared.h"

#include <gtest/gtest.h>

namespace {

// 0x95 0x5C: one double-byte character whose trail byte is the code of "\".
const std::string Wide = "\x95\x5C";

TEST(Shared, FixedTextsBecomeCp936) {
    EXPECT_EQ(T("升级成功！"), "\xC9\xFD\xBC\xB6\xB3\xC9\xB9\xA6\xA3\xA1");
    EXPECT_EQ(T("QZ_Update.exe"), "QZ_Update.exe");
}

// The cut falls after the last separator, which stays with the folder, so folder and name joined
// give the path again.
TEST(Shared, FileNameAndFolderParts) {
    struct Case {
        std::string path, name, folder;
    } cases[] = {
        {"a\\b\\c.exe", "c.exe", "a\\b\\"},
        {"C:x.txt", "x.txt", "C:"},
        {"C:\\dir\\", "", "C:\\dir\\"},
        {"plain", "plain", ""},
        {"a/b", "a/b", ""}, // only "\" and ":" separate here
        {"dir\\" + Wide, Wide, "dir\\"},
        {Wide + "x", Wide + "x", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
        EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
    }
}

// Unsafe means a leading slash of either kind, a ":" anywhere, or a piece that is exactly "..".
// Here "/" separates too.
TEST(Shared, UnsafeRelativeNames) {
    struct Case {
        std::string name;
        bool unsafe;
    } cases[] = {
        {"\\a.dll", true},      {"/a.dll", true},       {"C:\\a.dll", true},   {"sub\\a:b", true},
        {"..", true},           {"..\\a", true},        {"a\\..\\b", true},    {"a/../b", true},
        {"a\\..", true},        {"a/..", true},         {"sub\\a.dll", false}, {"a.dll", false},
        {"..a", false},         {"a..", false},         {"a\\...\\b", false},  {".\\a", false},
        {"", false},            {"a\\\\b", false},
        // The trail byte is no separator: the piece is the character followed by "..", a plain name.
        {Wide + "..\\b", false},
        {"x\\" + Wide + "\\..\\b", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsUnsafeRelativeName(c.name), c.unsafe) << c.name;
}

// The name after the last separator must match exactly, capitals included.
TEST(Shared, SelfEntryByItsFileName) {
    EXPECT_TRUE(IsSelfEntry("QZ_Update.exe"));
    EXPECT_TRUE(IsSelfEntry("UpdateTmp\\QZ_Update.exe"));
    EXPECT_TRUE(IsSelfEntry("C:QZ_Update.exe"));
    EXPECT_FALSE(IsSelfEntry("qz_update.exe"));
    EXPECT_FALSE(IsSelfEntry("QZ_Update.exe.bak"));
    EXPECT_FALSE(IsSelfEntry("QZ_Update.exe\\x"));
    EXPECT_FALSE(IsSelfEntry("Old_QZ_Update.exe"));
}

} // namespace
