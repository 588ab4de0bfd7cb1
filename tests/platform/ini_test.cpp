/*
 * Checks INI reading and writing against real files in a temporary folder, comparing returned
 * values and the exact bytes left on disk. A typical test writes text through dir, runs an IniFile
 * on path() and reads the raw file back, because layout and line ends have to survive a write.
 * Several tests keep one object alive over many calls and compare it with fresh objects, or change
 * the file behind it. A failing write must raise IniWriteError and leave no extra file, which
 * entries() counts. kObstacles feeds the parameterised failure test, which also writes again once
 * the obstacle is gone.
 */
#include "platform/IniFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "platform/Files.h"
#include "platform/Text.h"
#include "tests/platform/ini_fixture.h"
#include "tests/support/TempDir.h"

using initest::Ini;
using initest::IniObstacle;
using initest::Obstacle;

namespace {

using platform::IniFile;
using platform::IniWriteError;
using testsupport::TempDir;

TEST_F(Ini, ReadFindsNamesWithoutRegardToCase) {
    // Blanks around a key and at both ends of a value are dropped, blanks inside the value stay: "
    // Spaced  =  v a l  " is found as "spaced" and gives "v a l".
    dir.write("t.ini", "; comment=x\r\n[SetInfo]\r\nServerIp=10.0.0.1\r\nEmpty=\r\n  Spaced  =  v a l  \r\n"
                       "[Other]\r\nServerPort=99\r\n");
    IniFile ini(path());
    EXPECT_EQ(ini.ReadString("setinfo", "SERVERIP", "d"), "10.0.0.1");
    EXPECT_EQ(ini.ReadString("SetInfo", "Empty", "d"), ""); // present but empty: not the default
    EXPECT_EQ(ini.ReadString("SetInfo", "spaced", "d"), "v a l");
    EXPECT_EQ(ini.ReadString("SetInfo", "ServerPort", "d"), "d"); // belongs to another section
    EXPECT_EQ(ini.ReadString("Other", "ServerPort", "d"), "99");
    EXPECT_EQ(ini.ReadString("Missing", "ServerIp", "d"), "d");
    EXPECT_EQ(ini.ReadString("SetInfo", "; comment", "d"), "d");
    EXPECT_EQ(IniFile(path("missing.ini")).ReadString("SetInfo", "ServerIp", "d"), "d");
    EXPECT_EQ(IniFile(dir.appDir()).ReadString("SetInfo", "ServerIp", "d"), "d"); // a folder reads as absent

    // The first section of a name and the first line of a key count; keys before any section belong to none.
    dir.write("dup.ini", "k=0\n[S]\nk=1\nK=2\n[T]\nk=3\n[s]\nk=4\nj=5\n");
    IniFile dup(path("dup.ini"));
    EXPECT_EQ(dup.ReadString("s", "K", "d"), "1");
    // j stands only under the later [s], which is not merged into the first [S], so the default
    // comes back.
    EXPECT_EQ(dup.ReadString("S", "j", "d"), "d");
    EXPECT_EQ(dup.ReadString("T", "k", "d"), "3");
    // The key list does not fold duplicates: k and K of the first block both appear, each in its
    // own spelling, although ReadString can reach only the first of them.
    EXPECT_EQ(dup.ReadSectionKeys("S"), (std::vector<std::string>{"k", "K"}));
}

TEST_F(Ini, ReadStopsAt2047Bytes) {
    std::string value(3000, 'v');
    // Index 2046 is the 2047th byte, the last one that may be returned. The marker there shows
    // that the cut keeps the front of the 3000 bytes and falls exactly behind it.
    value[2046] = 'L';
    dir.write("t.ini", "[S]\nK=" + value + "\n");
    std::string got = IniFile(path()).ReadString("S", "K", "");
    ASSERT_EQ(got.size(), 2047u);
    EXPECT_EQ(got.back(), 'L');
}

TEST_F(Ini, OnePairOfMatchingQuotesAroundAValueIsDropped) {
    dir.write("t.ini", "[S]\nd=\"0cc175b9c0f1b6a831c399e269772661\"\ns='v a l'\n"
                       "mixed=\"v'\nlone=\"\nopen=\"v\ninner=a\"b\"c\ntwice=\"\"v\"\"\nempty=\"\"\n"
                       "n=\"12\"\n");
    IniFile ini(path());
    // A pair needs two separate quote characters of the same kind, at the first and last position.
    // So a lone quote stays, quotes inside a value stay, and ""v"" loses just its outer pair and
    // reads as "v" with quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"d", "0cc175b9c0f1b6a831c399e269772661"},
        {"s", "v a l"},
        {"mixed", "\"v'"},
        {"lone", "\""},
        {"open", "\"v"},
        {"inner", "a\"b\"c"},
        {"twice", "\"v\""},
        {"empty", ""},
    };
    for (const auto& [key, want] : cases) EXPECT_EQ(ini.ReadString("S", key, "d"), want) << key;
    EXPECT_FALSE(ini.ReadBool("S", "missing", false));
    int32_t unused;
    EXPECT_TRUE(platform::TryStrToInt(ini.ReadString("S", "n", ""), unused)); // numbers read through it too

    // The bound applies to what is left once the quotes are gone.
    dir.write("long.ini", "[S]\nK=\"" + std::string(2047, 'v') + "\"\n");
    EXPECT_EQ(IniFile(path("long.ini")).ReadString("S", "K", ""), std::string(2047, 'v'));
}

TEST_F(Ini, BooleansReadAsWholeNumbers) {
    // Each text is read under both defaults. Equal columns mean the text itself decided, as 2 and
    // -1 do by not being zero; differing columns mean it was no whole number and the default came
    // through, which is the case even for "true" and "false".
    struct Case {
        const char* text; // nullptr: key absent
        bool whenDefaultFalse, whenDefaultTrue;
    } cases[] = {
        {"1", true, true},     {"0", false, false},   {"00", false, false},   {"0x0", false, false},
        {"$0", false, false},  {"2", true, true},     {"-1", true, true},     {"0x10", true, true},
        {"", false, true},     {"abc", false, true},  {"false", false, true}, {"true", false, true},
        {nullptr, false, true},
    };
    for (const auto& c : cases) {
        dir.write("t.ini", c.text ? std::string("[S]\r\nB=") + c.text + "\r\n" : "[S]\r\n");
        IniFile ini(path());
        const char* shown = c.text ? c.text : "(absent)";
        EXPECT_EQ(ini.ReadBool("S", "B", false), c.whenDefaultFalse) << shown;
        EXPECT_EQ(ini.ReadBool("S", "B", true), c.whenDefaultTrue) << shown;
    }
}

TEST_F(Ini, WriteReplacesInPlaceAndKeepsEveryOtherByte) {
    // LF line ends, a comment, odd spacing, a blank line and a line without "=".
    const std::string before = "; keep me\n[A]\nx = 1\nnoequals\n\n[B]\nKey=old value\nz=3\n";
    dir.write("t.ini", before);
    IniFile ini(path());
    // The key is matched without regard to case, but only the text behind the "=" is replaced, so
    // the line keeps the spelling Key and does not become KEY.
    ini.WriteString("b", "KEY", "new");
    EXPECT_EQ(dir.read("t.ini"), "; keep me\n[A]\nx = 1\nnoequals\n\n[B]\nKey=new\nz=3\n");
    // An empty value keeps the line and does not delete the key. The blank before the "=" stays
    // with the key, the one behind it goes with the old value: "x = 1" becomes "x =".
    ini.WriteString("A", "x", "");
    EXPECT_EQ(dir.read("t.ini"), "; keep me\n[A]\nx =\nnoequals\n\n[B]\nKey=new\nz=3\n");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Ini, WriteAddsKeysAndSectionsWithTheFilesLineEnds) {
    // Without a final line end, z=3 would run into y=2, so the writer has to end that line first,
    // with the LF the rest of the file uses.
    dir.write("t.ini", "[A]\nx=1\n\n[B]\ny=2");
    IniFile ini(path());
    ini.WriteString("A", "new", "v");      // behind the section's last key, before the blank line
    ini.WriteString("B", "z", "3");        // the last line had no line end
    ini.WriteBool("C", "flag", true);      // a new section at the end
    ini.WriteBool("C", "other", false);
    EXPECT_EQ(dir.read("t.ini"), "[A]\nx=1\nnew=v\n\n[B]\ny=2\nz=3\n[C]\nflag=1\nother=0\n");

    dir.write("crlf.ini", "[A]\r\nx=1\r\n");
    IniFile crlf(path("crlf.ini"));
    // The same additions on a CRLF file must bring CRLF, for the new key as well as for the new
    // section line.
    crlf.WriteString("A", "y", "2");
    crlf.WriteString("B", "k", "v");
    EXPECT_EQ(dir.read("crlf.ini"), "[A]\r\nx=1\r\ny=2\r\n[B]\r\nk=v\r\n");
}

TEST_F(Ini, MissingFileIsCreatedWithCrLf) {
    IniFile ini(path("sub.ini"));
    ini.WriteString("SetInfo", "ServerIp", "127.0.0.1");
    // An empty value is stored as "ServerPath=", and the last check reads it back as empty.
    // Leaving the line out would make the default "d" appear instead.
    ini.WriteString("SetInfo", "ServerPath", "");
    ini.WriteString("Proxy", "ProxyIP", "");
    EXPECT_EQ(dir.read("sub.ini"), "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPath=\r\n[Proxy]\r\nProxyIP=\r\n");
    EXPECT_EQ(IniFile(path("sub.ini")).ReadString("SetInfo", "ServerPath", "d"), "");
}

TEST_F(Ini, FailedWriteRaisesAndLeavesTheFile) {
    // Tests may run as root, where permissions do not stop a write: use names that cannot be written.
    ASSERT_TRUE(platform::ForceDirectories(path("folder.ini")));
    dir.write("plain", "x");
    // The first target is a folder. The second lies below "plain", which is a file, so the folder
    // it needs cannot be created.
    for (const std::string& target : {path("folder.ini"), path("plain\\sub\\t.ini")}) {
        IniFile ini(target);
        // The try block is used in place of EXPECT_THROW because the message is checked too: it
        // must name the path just as it was given to the constructor.
        try {
            ini.WriteString("S", "K", "V");
            ADD_FAILURE() << "no error for " << target;
        } catch (const IniWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + target);
        }
    }
    EXPECT_THROW(IniFile(path("plain\\t.ini")).WriteBool("S", "K", true), IniWriteError);

    // A file marked read-only is refused as the platform refuses it, and keeps its content.
    dir.write("ro.ini", "[S]\r\nK=old\r\n");
    ASSERT_TRUE(platform::SetReadOnly(path("ro.ini"), true));
    EXPECT_THROW(IniFile(path("ro.ini")).WriteString("S", "K", "new"), IniWriteError);
    EXPECT_EQ(dir.read("ro.ini"), "[S]\r\nK=old\r\n");
    EXPECT_EQ(entries(), 3u); // folder.ini, plain, ro.ini: no temporary file left
}

// One object writing and reading in turn (it may append at the end of what it wrote last and read
// from what it remembers) must write and read byte for byte what a fresh object per call does (which
// always reads the whole file, and rewrites it on a write).
TEST_F(Ini, OneObjectWritesAndReadsWhatFreshObjectsDo) {
    // One step of a case. Section and key are spelled in varying case on purpose, so that lookups
    // in what the object remembers are tested as well as lookups in the file.
    struct Op {
        const char *section, *key, *value; // value nullptr: a read of the key and of the section's keys
    };
    // A case runs the same steps on two files with the same start. Comparing them shows that the
    // long-lived object agrees with the fresh ones; after adds a fixed result, which would also
    // catch both going wrong in the same way.
    struct Case {
        const char* name;
        const char* before; // nullptr: no file
        std::vector<Op> ops;
        const char* after; // nullptr: only the same as the fresh objects'
    };
    // Longer than the 2047 bytes a read returns, so the file holds more than ReadString gives
    // back, and a remembered value must be cut as one read from the file is.
    const std::string longValue(2100, 'v');
    // In the first case a=1, b=2 and c=4 are added in that order, while s/A=3 and S/B=5 meet lines
    // already there, which gives a=3, b=5, c=4. In the case with the key [T], the written line
    // "[T]=1" reads as the start of section T, so S ends before it: z=3 is inserted above it, and
    // t/K=4 replaces the k=2 written below it.
    const Case cases[] = {
        {"new file, key differing only in case replaced in place", nullptr,
         {{"S", "a", nullptr}, {"S", "a", "1"}, {"S", "A", nullptr}, {"S", "b", "2"}, {"s", "A", "3"},
          {"S", "a", nullptr}, {"S", "c", "4"}, {"S", "B", "5"}, {"s", "b", nullptr}},
         "[S]\r\na=3\r\nb=5\r\nc=4\r\n"},
        {"spaced key of another program, LF line ends", "[S]\n  Key  = v\n",
         {{"s", "key", nullptr}, {"S", "new", "1"}, {"s", "KEY", "2"}, {"S", "Key", nullptr}, {"S", "other", "3"},
          {"S", "NEW", "4"}, {"S", "new", nullptr}},
         "[S]\n  Key  =2\nnew=4\nother=3\n"},
        {"last line without line end", "[S]\r\na=1",
         {{"S", "a", nullptr}, {"S", "b", "2"}, {"S", "b", nullptr}, {"S", "c", "3"}, {"S", "c", nullptr}},
         "[S]\r\na=1\r\nb=2\r\nc=3\r\n"},
        {"blank lines at the end stay behind the keys", "[S]\na=1\n\n\n",
         {{"S", "b", "2"}, {"S", "b", nullptr}, {"S", "c", "3"}, {"S", "a", nullptr}}, "[S]\na=1\nb=2\nc=3\n\n\n"},
        {"a comment is the last line", "[S]\na=1\n;note\n",
         {{"S", ";note", nullptr}, {"S", "b", "2"}, {"S", "c", "3"}, {"S", "c", nullptr}},
         "[S]\na=1\n;note\nb=2\nc=3\n"},
        {"the last section repeats an earlier name", "[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n",
         {{"A", "z", nullptr}, {"A", "k", "1"}, {"A", "k2", "2"}, {"a", "k2", nullptr}, {"a", "z", "9"},
          {"A", "z", nullptr}},
         "[A]\nx=1\nk=1\nk2=2\nz=9\n[B]\ny=2\n[a]\nz=3\n"},
        {"a key repeated in its section: the first counts", "[S]\nk=1\nK=2\nj=3\n",
         {{"S", "k", nullptr}, {"S", "new", "4"}, {"S", "K", nullptr}, {"S", "k", "5"}, {"S", "k", nullptr}},
         "[S]\nk=5\nK=2\nj=3\nnew=4\n"},
        {"keys before the first section", "k=1\n",
         {{"S", "k", nullptr}, {"S", "k", "2"}, {"S", "j", "3"}, {"S", "K", "4"}, {"s", "k", nullptr}},
         "k=1\n[S]\nk=4\nj=3\n"},
        {"a section that is not the last", "[A]\r\n[B]\r\nb=1\r\n",
         {{"A", "a", "1"}, {"B", "c", "2"}, {"A", "d", "3"}, {"B", "e", "4"}, {"A", "d", nullptr}, {"B", "b", nullptr}},
         "[A]\r\na=1\r\nd=3\r\n[B]\r\nb=1\r\nc=2\r\ne=4\r\n"},
        // Written as a second key, so that it may be appended; what is appended reads as any other line.
        {"a key that reads as a section line", nullptr,
         {{"S", "a", "1"}, {"S", "[T]", "1"}, {"T", "k", "2"}, {"S", "z", "3"}, {"t", "K", "4"}, {"S", "[T]", nullptr},
          {"T", "k", nullptr}, {"S", "z", nullptr}},
         "[S]\r\na=1\r\nz=3\r\n[T]=1\r\nk=4\r\n"},
        {"a value holding a line end", nullptr,
         {{"S", "a", "1"}, {"S", "b", "x\r\ny=1"}, {"S", "y", nullptr}, {"S", "y", "2"}, {"S", "c", "3"},
          {"S", "b", nullptr}},
         "[S]\r\na=1\r\nb=x\r\ny=2\r\nc=3\r\n"},
        {"a value ending in a line end", nullptr,
         {{"S", "a", "1"}, {"S", "b", "x\r\n"}, {"S", "b", nullptr}, {"S", "c", "3"}, {"S", "c", nullptr}},
         "[S]\r\na=1\r\nb=x\r\nc=3\r\n\r\n"},
        {"empty key and value", nullptr,
         {{"S", "", ""}, {"S", "", nullptr}, {"S", "", "v"}, {"S", "k", ""}, {"S", "", nullptr}, {"S", "k", nullptr}},
         "[S]\r\n=v\r\nk=\r\n"},
        {"two sections in turn", nullptr,
         {{"A", "a", "1"}, {"B", "b", "2"}, {"A", "c", "3"}, {"b", "b", nullptr}, {"B", "d", "4"}, {"b", "D", "5"},
          {"B", "d", nullptr}, {"A", "a", nullptr}},
         "[A]\r\na=1\r\nc=3\r\n[B]\r\nb=2\r\nd=5\r\n"},
        {"a long value read whole up to its bound", nullptr,
         {{"S", "a", "1"}, {"S", "long", longValue.c_str()}, {"S", "long", nullptr}, {"S", "b", "2"},
          {"S", "long", nullptr}},
         nullptr},
    };
    for (const auto& c : cases) {
        if (c.before) {
            dir.write("one.ini", c.before);
            dir.write("fresh.ini", c.before);
        } else {
            // The files of the previous case are still there, and a null before means that the
            // first write has to create the file.
            std::filesystem::remove(dir.file("one.ini"));
            std::filesystem::remove(dir.file("fresh.ini"));
        }
        // This object lives through all steps of the case, so anything it remembers carries over.
        // The other side builds a new IniFile for each call and has nothing to remember.
        IniFile one(path("one.ini"));
        for (std::size_t i = 0; i < c.ops.size(); ++i) {
            const Op& op = c.ops[i];
            const std::string at = std::string(c.name) + ", step " + std::to_string(i);
            if (op.value) {
                one.WriteString(op.section, op.key, op.value);
                IniFile(path("fresh.ini")).WriteString(op.section, op.key, op.value);
                continue;
            }
            const std::string got = one.ReadString(op.section, op.key, "?");
            EXPECT_EQ(got, IniFile(path("fresh.ini")).ReadString(op.section, op.key, "?")) << at;
            EXPECT_LE(got.size(), 2047u) << at;
            EXPECT_EQ(one.ReadSectionKeys(op.section), IniFile(path("fresh.ini")).ReadSectionKeys(op.section)) << at;
            // The small bound makes both sides cut the list. Two one-letter keys take 5 bytes with
            // their terminators and the closing zero, a third would need 7 and is left out.
            EXPECT_EQ(one.ReadSectionKeys(op.section, 6), IniFile(path("fresh.ini")).ReadSectionKeys(op.section, 6))
                << at;
        }
        EXPECT_EQ(dir.read("one.ini"), dir.read("fresh.ini")) << c.name;
        if (c.after) {
            EXPECT_EQ(dir.read("one.ini"), c.after) << c.name;
        }
    }
    EXPECT_EQ(entries(), 2u);
}

TEST_F(Ini, WriteAfterAnotherProgramKeepsItsChange) {
    const std::string written = "[S]\r\na=1\r\nb=2\r\n";
    const std::string native = dir.file("t.ini");
    // Puts a complete new file in place of the old one in a single step, as programs do that save
    // through a temporary file. The text passed below has the same 15 bytes as written, so the
    // size alone does not show the change.
    auto replaceByRename = [&](const std::string& text) {
        dir.write("other.tmp", text);
        std::error_code ec;
        std::filesystem::rename(dir.file("other.tmp"), native, ec);
        // ASSERT_FALSE returns from this lambda only, so the test itself runs on after a failed
        // rename.
        ASSERT_FALSE(ec) << ec.message();
    };
    // The expected texts show what must not come back or go astray: after the shorter rewrite b=2
    // stays gone, after the deletion a and b do, and with [T] added the new keys belong above it
    // and not at the end of the file.
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string after; // once c=3 and d=4 are written
    } cases[] = {
        {"adds a key in place", [&] { dir.write("t.ini", written + "other=1\r\n"); },
         "[S]\r\na=1\r\nb=2\r\nother=1\r\nc=3\r\nd=4\r\n"},
        {"rewrites in place, shorter", [&] { dir.write("t.ini", "[S]\r\na=x\r\n"); }, "[S]\r\na=x\r\nc=3\r\nd=4\r\n"},
        {"adds a section", [&] { dir.write("t.ini", written + "[T]\r\nt=1\r\n"); },
         "[S]\r\na=1\r\nb=2\r\nc=3\r\nd=4\r\n[T]\r\nt=1\r\n"},
        {"replaces it by a file of the same size", [&] { replaceByRename("[S]\r\na=9\r\nb=8\r\n"); },
         "[S]\r\na=9\r\nb=8\r\nc=3\r\nd=4\r\n"},
        {"writes through an object of its own", [&] { IniFile(path()).WriteString("S", "b", "x"); },
         "[S]\r\na=1\r\nb=x\r\nc=3\r\nd=4\r\n"},
        {"deletes it", [&] { std::filesystem::remove(native); }, "[S]\r\nc=3\r\nd=4\r\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(native);
        IniFile ini(path());
        ini.WriteString("S", "a", "1");
        ini.WriteString("S", "b", "2");
        // The object must have written the file itself before the change, otherwise it would have
        // no earlier state that could mislead it.
        ASSERT_EQ(dir.read("t.ini"), written) << c.name;
        c.change();
        // The first write meets the foreign change. The second one checks that the object then
        // goes on from the file as it is now and not from what it knew before.
        ini.WriteString("S", "c", "3");
        ini.WriteString("S", "d", "4");
        EXPECT_EQ(dir.read("t.ini"), c.after) << c.name;
    }
}

// What one object read before does not hide a change made by anyone else since. The file as first
// written is dated a second back, so that every change lands in another tick of the file's clock: a
// change of content at the same size within one tick leaves the file's identity as it was, and cannot
// be seen without reading the file (the known limit of the check).
TEST_F(Ini, ReadsSeeChangesByOthers) {
    const std::string native = dir.file("t.ini");
    auto replaceByRename = [&](const std::string& text) {
        dir.write("other.tmp", text);
        std::error_code ec;
        std::filesystem::rename(dir.file("other.tmp"), native, ec);
        ASSERT_FALSE(ec) << ec.message();
    };
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* a; // what S/a reads as afterwards, nullptr: the default
        V keys;        // the keys of S afterwards
    } cases[] = {
        {"rewrites in place, same size", [&] { dir.write("t.ini", "[S]\r\na=9\r\nb=2\r\n"); }, "9", {"a", "b"}},
        {"rewrites in place, shorter", [&] { dir.write("t.ini", "[S]\r\na=\r\n"); }, "", {"a"}},
        {"replaces it by a file of the same size", [&] { replaceByRename("[S]\r\nb=1\r\na=8\r\n"); }, "8",
         {"b", "a"}},
        {"writes through an object of its own", [&] { IniFile(path()).WriteString("S", "c", "3"); }, "1",
         {"a", "b", "c"}},
        {"deletes it", [&] { std::filesystem::remove(native); }, nullptr, {}},
        {"puts a folder in its place",
         [&] {
             std::filesystem::remove(native);
             std::filesystem::create_directory(native);
         },
         nullptr, {}},
        {"deletes it and writes it anew", [&] {
             std::filesystem::remove(native);
             dir.write("t.ini", "[S]\r\na=7\r\n");
         },
         "7", {"a"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(native);
        dir.write("t.ini", "[S]\r\na=1\r\nb=2\r\n");
        // This has to come before the object's first read, so that the earlier time is part of
        // what it remembers.
        std::filesystem::last_write_time(native, std::filesystem::last_write_time(native) - std::chrono::seconds(1));
        const IniFile ini(path());
        // These two reads let the object take in the old content. Without them the checks after
        // the change could not tell a stale answer from a current one.
        ASSERT_EQ(ini.ReadString("S", "a", "d"), "1") << c.name;
        ASSERT_EQ(ini.ReadSectionKeys("S"), (V{"a", "b"})) << c.name;
        c.change();
        // An empty expected value differs from a null one: "a=" is present and reads as "", while
        // a deleted file or a folder at the path gives the default.
        EXPECT_EQ(ini.ReadString("S", "a", "d"), c.a ? c.a : "d") << c.name;
        const bool hasB = std::find(c.keys.begin(), c.keys.end(), "b") != c.keys.end(); // b holds no 0
        EXPECT_EQ(ini.ReadBool("S", "b", false), hasB) << c.name;
        EXPECT_EQ(ini.ReadSectionKeys("S"), c.keys) << c.name;
        std::filesystem::remove_all(native);
    }
}


// Each entry holds a name, a step that blocks writing and reports whether it worked, a step that
// lifts the block, and a flag telling that the written file is lost on the way, so that the next
// write starts from nothing.
const Obstacle kObstacles[] = {
    {"FolderAtThePath",
     [](const std::string& native) {
         // A folder can be created only where nothing stands, so the file has to go first.
         std::filesystem::remove(native);
         return std::filesystem::create_directory(native);
     },
     [](const std::string& native) { std::filesystem::remove(native); }, true},
    {"ReadOnly", [](const std::string& native) { return platform::SetReadOnly(native, true); },
     [](const std::string& native) { platform::SetReadOnly(native, false); }, false},
};

TEST_P(IniObstacle, FailedWriteRaisesAndLeavesWhatWasWritten) {
    const Obstacle& o = GetParam();
    const std::string native = dir.file("t.ini");
    const std::string written = "[S]\r\na=1\r\nb=2\r\n";
    // Much longer than the one-digit values, so even a partly written attempt would change the
    // bytes compared below.
    const std::string longValue(64, 'v');
    IniFile ini(path());
    ini.WriteString("S", "a", "1");
    ini.WriteString("S", "b", "2");
    ASSERT_EQ(dir.read("t.ini"), written);

    if (!o.make(native)) {
        // The guard below does not exist yet, so a half-made obstacle has to be cleared here
        // before the test is skipped.
        o.undo(native);
        GTEST_SKIP() << o.name << " cannot be set up here";
    }
    // Lifts the obstacle on each way out of the test, also after an unexpected exception, and
    // before the fixture's folder is cleaned up. It holds references, so it must be declared after
    // o and native.
    struct Undo {
        const Obstacle& o;
        const std::string& native;
        ~Undo() { o.undo(native); }
    } undo{o, native};
    // A new key (that would go at the end) and a present one (rewritten in place).
    for (const char* key : {"c", "a"}) {
        try {
            ini.WriteString("S", key, longValue);
            ADD_FAILURE() << "no error for key " << key;
        } catch (const IniWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path()) << key;
        }
        if (o.replacesFile) EXPECT_TRUE(std::filesystem::is_directory(native)) << key;
        else EXPECT_EQ(dir.read("t.ini"), written) << key;
        EXPECT_EQ(entries(), 1u) << key; // no temporary file left
    }
    // The guard calls undo a second time when the test ends, so undo has to bear being repeated.
    // For the folder case that second call removes the newly written t.ini, which is harmless
    // after the last check.
    o.undo(native);
    // The same object must work again and carry nothing over from the failed attempts: a still has
    // the value 1 where the file survived, and no long value turns up.
    ini.WriteString("S", "c", "3");
    EXPECT_EQ(dir.read("t.ini"), o.replacesFile ? "[S]\r\nc=3\r\n" : written + "c=3\r\n");
}

// The name becomes part of the test's name, so it has to be unique among the obstacles and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Obstacles, IniObstacle, ::testing::ValuesIn(kObstacles),
                         [](const ::testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

TEST_F(Ini, SectionKeysInFileOrderWithinTheBuffer) {
    // The commented-out key and the blank line inside [F] must not show up in the list, nor end
    // the section early.
    dir.write("t.ini", "[F]\r\na=1\r\n;c=2\r\nbb=2\r\n\r\nccc=3\r\n[G]\r\nd=4\r\n");
    IniFile ini(path());
    using V = std::vector<std::string>;
    EXPECT_EQ(ini.ReadSectionKeys("f"), (V{"a", "bb", "ccc"}));
    // a\0 bb\0 ccc\0 \0 takes 10 bytes.
    EXPECT_EQ(ini.ReadSectionKeys("F", 10), (V{"a", "bb", "ccc"}));
    // A name that does not fit is dropped whole, not cut: a and bb take 6 bytes with the closing
    // zero, and adding ccc would need 10.
    EXPECT_EQ(ini.ReadSectionKeys("F", 9), (V{"a", "bb"}));
    // Even "a" needs 3 bytes: the letter, its terminator and the closing zero.
    EXPECT_EQ(ini.ReadSectionKeys("F", 2), (V{}));
    EXPECT_EQ(ini.ReadSectionKeys("G"), (V{"d"}));
    EXPECT_EQ(ini.ReadSectionKeys("None"), (V{}));
}

} // namespace
