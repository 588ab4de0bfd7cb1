#include "platform/IniFile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Files.h"
#include "tests/support/TempDir.h"

namespace {

using platform::IniFile;
using platform::IniWriteError;
using testsupport::TempDir;

class Ini : public ::testing::Test {
protected:
    TempDir dir;
    std::string path(const std::string& rel = "t.ini") const { return dir.appDir() + rel; }
    // Names in the folder besides the given file: a write must leave no temporary file behind.
    std::size_t entries() const {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
        return n;
    }
};

TEST_F(Ini, ReadFindsNamesWithoutRegardToCase) {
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
}

TEST_F(Ini, ReadStopsAt2047Bytes) {
    std::string value(3000, 'v');
    value[2046] = 'L';
    dir.write("t.ini", "[S]\nK=" + value + "\n");
    std::string got = IniFile(path()).ReadString("S", "K", "");
    ASSERT_EQ(got.size(), 2047u);
    EXPECT_EQ(got.back(), 'L');
}

TEST_F(Ini, BooleansReadAsWholeNumbers) {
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
    ini.WriteString("b", "KEY", "new");
    EXPECT_EQ(dir.read("t.ini"), "; keep me\n[A]\nx = 1\nnoequals\n\n[B]\nKey=new\nz=3\n");
    ini.WriteString("A", "x", "");
    EXPECT_EQ(dir.read("t.ini"), "; keep me\n[A]\nx =\nnoequals\n\n[B]\nKey=new\nz=3\n");
    EXPECT_EQ(entries(), 1u);

    // The file is replaced as a whole, and keeps its permissions.
    ASSERT_EQ(::chmod(dir.file("t.ini").c_str(), 0640), 0);
    ini.WriteString("A", "x", "2");
    struct stat st;
    ASSERT_EQ(::stat(dir.file("t.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Ini, WriteAddsKeysAndSectionsWithTheFilesLineEnds) {
    dir.write("t.ini", "[A]\nx=1\n\n[B]\ny=2");
    IniFile ini(path());
    ini.WriteString("A", "new", "v");      // behind the section's last key, before the blank line
    ini.WriteString("B", "z", "3");        // the last line had no line end
    ini.WriteBool("C", "flag", true);      // a new section at the end
    ini.WriteBool("C", "other", false);
    EXPECT_EQ(dir.read("t.ini"), "[A]\nx=1\nnew=v\n\n[B]\ny=2\nz=3\n[C]\nflag=1\nother=0\n");

    dir.write("crlf.ini", "[A]\r\nx=1\r\n");
    IniFile crlf(path("crlf.ini"));
    crlf.WriteString("A", "y", "2");
    crlf.WriteString("B", "k", "v");
    EXPECT_EQ(dir.read("crlf.ini"), "[A]\r\nx=1\r\ny=2\r\n[B]\r\nk=v\r\n");
}

TEST_F(Ini, MissingFileIsCreatedWithCrLf) {
    IniFile ini(path("sub.ini"));
    ini.WriteString("SetInfo", "ServerIp", "127.0.0.1");
    ini.WriteString("SetInfo", "ServerPath", "");
    ini.WriteString("Proxy", "ProxyIP", "");
    EXPECT_EQ(dir.read("sub.ini"), "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPath=\r\n[Proxy]\r\nProxyIP=\r\n");
    EXPECT_EQ(IniFile(path("sub.ini")).ReadString("SetInfo", "ServerPath", "d"), "");
}

TEST_F(Ini, FailedWriteRaisesAndLeavesTheFile) {
    // Tests may run as root, where permissions do not stop a write: use names that cannot be written.
    ASSERT_TRUE(platform::ForceDirectories(path("folder.ini")));
    dir.write("plain", "x");
    for (const std::string& target : {path("folder.ini"), path("plain\\sub\\t.ini")}) {
        IniFile ini(target);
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

TEST_F(Ini, SectionKeysInFileOrderWithinTheBuffer) {
    dir.write("t.ini", "[F]\r\na=1\r\n;c=2\r\nbb=2\r\n\r\nccc=3\r\n[G]\r\nd=4\r\n");
    IniFile ini(path());
    using V = std::vector<std::string>;
    EXPECT_EQ(ini.ReadSectionKeys("f"), (V{"a", "bb", "ccc"}));
    // a\0 bb\0 ccc\0 \0 takes 10 bytes.
    EXPECT_EQ(ini.ReadSectionKeys("F", 10), (V{"a", "bb", "ccc"}));
    EXPECT_EQ(ini.ReadSectionKeys("F", 9), (V{"a", "bb"}));
    EXPECT_EQ(ini.ReadSectionKeys("F", 2), (V{}));
    EXPECT_EQ(ini.ReadSectionKeys("G"), (V{"d"}));
    EXPECT_EQ(ini.ReadSectionKeys("None"), (V{}));
}

} // namespace
