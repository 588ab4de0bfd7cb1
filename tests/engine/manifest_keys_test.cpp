// Manifest keys: which names can be keys, the file a key names, the names one run touches, and where an
// entry's files lie on a real folder.
#include "engine/ManifestKeys.h"

#include <gtest/gtest.h>

#include "engine/Shared.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"

namespace {

// 0x95 0x5C: one double-byte character whose trail byte is the code of "\".
const std::string Wide = "\x95\x5C";

// Keys are CP936 bytes, so they are converted to UTF-8 for failure messages; PrintToString adds
// quotes and escapes, which makes blanks and control characters visible.
std::string Shown(const std::string& key) { return ::testing::PrintToString(platform::Cp936ToUtf8(key)); }

// Some names have two faults and so pin which one is reported: "aux ." ends badly before it is a
// device, and " nul.txt" has a leading blank. A ";" or a blank matters only at the start of the
// whole key, so "sub\;x.txt" passes, while device names are refused in any part, folders included,
// as "aux\x.txt" shows.
TEST(ManifestKeys, WhichNamesCanBeKeys) {
    const struct {
        // A std::string with an explicit length keeps the NUL case whole: as a C string, its 12
        // bytes would shrink to "readme.txt", a valid key.
        std::string name;
        KeyFault fault;
    } cases[] = {
        {"readme.txt", KeyFault::None},
        {".\\readme.txt", KeyFault::None},
        {"sub\\a.dll", KeyFault::None},
        {"sub/a.dll", KeyFault::None},
        {"sub\\\\a.dll", KeyFault::None},
        {".hidden", KeyFault::None},
        {"..x.dll", KeyFault::None},
        {"a..b\\c.dll", KeyFault::None},
        {"sub\\;x.txt", KeyFault::None},
        {"sub\\ lead.txt", KeyFault::None},
        {"com10.txt", KeyFault::None},
        {"console.txt", KeyFault::None},
        {"conin.txt", KeyFault::None},
        {"conout$x", KeyFault::None},
        {"xconin$", KeyFault::None},
        {"dir\\" + Wide, KeyFault::None}, // the trail byte is no separator: a file name, not a folder
        {"", KeyFault::Empty},
        {std::string("readme.txt\0x", 12), KeyFault::ControlCharacter},
        {"a\tb.txt", KeyFault::ControlCharacter},
        {"a\rb.txt", KeyFault::ControlCharacter},
        {"..\\x.dll", KeyFault::Unsafe},
        {"C:x.dll", KeyFault::Unsafe},
        {"\\x.dll", KeyFault::Unsafe},
        {"a=b.txt", KeyFault::EqualsSign},
        {";x.txt", KeyFault::CommentOrSection},
        {"[x.txt", KeyFault::CommentOrSection},
        {" lead.txt", KeyFault::LeadingBlank},
        {"sub\\", KeyFault::NoFileName},
        {"sub\\.", KeyFault::NoFileName},
        {".", KeyFault::NoFileName},
        {"readme.txt.", KeyFault::PartEndsBadly},
        {"readme.txt ", KeyFault::PartEndsBadly},
        {"a.\\b.txt", KeyFault::PartEndsBadly},
        {"a \\b.txt", KeyFault::PartEndsBadly},
        {"...", KeyFault::PartEndsBadly},
        {"con", KeyFault::DeviceName},
        {"NUL.txt", KeyFault::DeviceName},
        {"sub\\com1.log", KeyFault::DeviceName},
        {"Lpt9", KeyFault::DeviceName},
        {"aux\\x.txt", KeyFault::DeviceName},
        {"CONIN$", KeyFault::DeviceName},
        {"conout$", KeyFault::DeviceName},
        {"ConOut$.log", KeyFault::DeviceName},
        {"sub\\conin$.txt.bak", KeyFault::DeviceName},
        {"com0.txt", KeyFault::DeviceName},
        {"LPT0", KeyFault::DeviceName},
        // Windows drops the blanks that end the name before its first ".": these open devices too.
        {"nul .txt", KeyFault::DeviceName},
        {"CON .log", KeyFault::DeviceName},
        {"COM1 .x", KeyFault::DeviceName},
        {"nul. .txt", KeyFault::DeviceName},
        {"conin$  .txt", KeyFault::DeviceName},
        {"sub\\con .txt", KeyFault::DeviceName},
        {"sub\\Aux .dll\\x.txt", KeyFault::DeviceName},
        {"aux .", KeyFault::PartEndsBadly},
        {"nul ", KeyFault::PartEndsBadly},
        {"nul x.txt", KeyFault::None},
        {" nul.txt", KeyFault::LeadingBlank},
        {"com1 2.txt", KeyFault::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyFaultOf(c.name), c.fault) << Shown(c.name);
        EXPECT_EQ(CanBeKey(c.name), c.fault == KeyFault::None) << Shown(c.name);
    }
}

// Identity ignores capitals, also in Greek and Cyrillic, takes "/" and "\" as equal, and drops "."
// parts and doubled separators.
TEST(ManifestKeys, IdentityIsTheFileTheKeyNames) {
    const std::vector<std::vector<std::string>> same = {
        {"readme.txt", ".\\readme.txt", "README.TXT", ".\\\\ReadMe.txt"},
        {"Data\\Prices.txt", "data/prices.txt", "DATA\\\\.\\PRICES.TXT", "data\\./prices.TXT"},
        {platform::Utf8ToCp936("Ωmega\\Жук.txt"), platform::Utf8ToCp936("ωMEGA\\жук.TXT")},
        {"dir\\" + Wide, "DIR\\" + Wide},
    };
    // Comparing each key with the first of its group is enough, since equality carries over to the
    // rest.
    for (const auto& group : same)
        for (const auto& key : group)
            EXPECT_EQ(KeyIdentity(key), KeyIdentity(group.front())) << Shown(key);
    // Names that only look alike stay apart.
    const std::vector<std::string> apart = {"a.txt", "a.txt.tmp", "Old_a.txt", "sub\\a.txt", "suba.txt", Wide + "a",
                                            "\x95" "a"};
    // Each pair is compared once. The last name is written as two literals because "a" is a hex
    // digit and would otherwise join the \x95 escape.
    for (std::size_t i = 0; i < apart.size(); ++i)
        for (std::size_t j = i + 1; j < apart.size(); ++j)
            EXPECT_NE(KeyIdentity(apart[i]), KeyIdentity(apart[j])) << Shown(apart[i]) << " " << Shown(apart[j]);
}

// A running entry touches more than its own file. For "x.dll" these are the download "x.dll.tmp",
// its part file "x.dll.tmp~" and the backup "Old_x.dll". Two entries clash when a name touched by
// one is the other's key or is touched by the other too, or when a file would stand where the
// other needs a folder. Running "Old_x" and "x.tmp" together clashes on "Old_x.tmp", the download
// of the first and the backup of the second.
TEST(ManifestKeys, ClashesWhereARunLandsOnAnotherEntry) {
    const struct {
        const char* name;
        std::vector<std::string> keys;
        // Parallel to keys: true where that entry is updated in this run. An entry that does not
        // run still owns its key, so another's download can land on it.
        std::vector<bool> runs;
        // Index pairs into keys, the lower index first. In the last case "x" reaches "x.tmp" but
        // not "x.tmp.tmp", so {0, 2} is absent.
        std::vector<KeyClash> clashes;
    } cases[] = {
        {"a download lands on a key of its own", {"x.dll.tmp", "x.dll"}, {true, true}, {{0, 1}}},
        {"... also when that key is current", {"x.dll.tmp", "x.dll"}, {false, true}, {{0, 1}}},
        {"the run of the longer name touches nothing of the other", {"x.dll.tmp", "x.dll"}, {true, false}, {}},
        {"neither runs", {"x.dll.tmp", "x.dll"}, {false, false}, {}},
        {"a part file lands on a key", {"x.dll.tmp~", "x.dll"}, {false, true}, {{0, 1}}},
        {"a backup lands on a key", {"a.txt", "Old_a.txt"}, {true, false}, {{0, 1}}},
        {"a backup lands on a key in other capitals", {"SUB\\A.TXT", "sub\\old_a.txt"}, {true, false}, {{0, 1}}},
        {"a backup and a download land on one name", {"Old_x", "x.tmp"}, {true, true}, {{0, 1}}},
        {"a file where another needs a folder", {"a", "A\\b.txt"}, {false, true}, {{0, 1}}},
        {"a download where another needs a folder", {"a.tmp\\x", "a"}, {false, true}, {{0, 1}}},
        {"two names of one file", {"readme.txt", ".\\README.TXT"}, {true, false}, {{0, 1}}},
        {"folders are shared freely", {"sub\\a.dll", "sub\\b.dll", "sub\\deep\\c.dll", "a.dll"},
         {true, true, true, true}, {}},
        {"every pair is told", {"x", "x.tmp", "x.tmp.tmp"}, {true, true, true}, {{0, 1}, {1, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindKeyClashes(c.keys, c.runs), c.clashes);
    }
}

// Where a file or folder exists under other capitals, its spelling on disk replaces the key's;
// parts not found keep the key's spelling and separators. The download and backup names are looked
// up on their own: "X.dll" does not exist and stays as written, yet its download is the
// "x.dll.TMP" already there.
TEST(ManifestKeys, EntryPathsFollowTheFilesThatExist) {
    testsupport::TempDir dir;
    dir.write("data/prices.txt", "installed");
    dir.write("data/OLD_PRICES.TXT", "an earlier backup");
    dir.write("Tools/x.dll.TMP", "a download left by a killed run");
    AppDir = dir.appDir();
    const struct {
        // Relative to AppDir, which is put in front when comparing. folder keeps its closing
        // separator, and is empty for a key at the top, whose folder is AppDir itself.
        std::string key, target, folder, temp, backup;
    } cases[] = {
        {"DATA\\PRICES.TXT", "data\\prices.txt", "data\\", "data\\prices.txt.tmp", "data\\OLD_PRICES.TXT"},
        {"tools\\X.dll", "Tools\\X.dll", "Tools\\", "Tools\\x.dll.TMP", "Tools\\Old_X.dll"},
        {"new\\Sub/a.txt", "new\\Sub/a.txt", "new\\Sub/", "new\\Sub/a.txt.tmp", "new\\Sub/Old_a.txt"},
        {"top.dll", "top.dll", "", "top.dll.tmp", "Old_top.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const EntryPaths paths = PathsOfEntry(c.key);
        EXPECT_EQ(paths.target, AppDir + c.target);
        EXPECT_EQ(paths.folder, AppDir + c.folder);
        EXPECT_EQ(paths.temp, AppDir + c.temp);
        EXPECT_EQ(paths.backup, AppDir + c.backup);
    }
    // AppDir is a global and would otherwise carry this test's folder into later tests.
    AppDir.clear();
}

} // namespace
