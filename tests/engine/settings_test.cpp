/*
 * Runs the creating and loading of the settings on real ini files in a temporary folder. A test
 * writes "system.ini" or "update_temp.ini" as raw bytes, calls CreateDefaultSettings or
 * LoadSettings, and compares the globals they fill or the bytes left on disk. Those globals belong
 * to the process, so the fixture blanks them and points AppDir at its own folder before a test
 * starts. LoadSettings(false) stands for the first load of a process, which also writes the mode
 * back; LoadSettings(true) is a reload, which writes nothing.
 */
#include "engine/Settings.h"

#include <gtest/gtest.h>

#include "engine/Shared.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Protect.h"
#include "tests/support/TempDir.h"

namespace {

using platform::IniFile;
using platform::IniWriteError;
using testsupport::TempDir;

// Compared byte for byte, so key order, CRLF line ends and empty values all count. ExeFileName is
// not among the keys, so loading this file yields its reading default, "zv.exe".
const char* const DefaultSystemIni = "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=8080\r\nServerPath=\r\n"
                                     "QuiteUpdate=0\r\n[Proxy]\r\nUseProxy=0\r\nProxyIP=\r\nProxyPort=\r\n"
                                     "ProxyUser=\r\nProxyPwd=\r\n";

class Settings : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        AppDir = dir.appDir();
        // The key file's path is process-wide: without the reset in TearDown, later tests would
        // keep a path into this test's folder.
        platform::SetProtectKeyFile(dir.path() + "/key/protect.key");
        // The values a process starts with.
        ServerIp = ServerPort = ServerPath = ExeFileName = ProxyIP = ProxyPort = ProxyUser = ProxyPwd = "";
        SelfStamp = ClientStamp = BaseUrl = "";
        QuiteUpdate = UseProxy = false;
        IsSelfOpen = true;
    }
    void TearDown() override { platform::SetProtectKeyFile(""); }

    // The [Proxy] header follows setInfo directly, so the lines passed in must bring their own
    // line ends. Keys left out stay absent, which is how tests reach the reading defaults.
    void System(const std::string& setInfo, const std::string& proxy = "") {
        dir.write("system.ini", "[SetInfo]\r\n" + setInfo + "[Proxy]\r\n" + proxy);
    }
};

TEST_F(Settings, DefaultFileByteForByte) {
    CreateDefaultSettings();
    EXPECT_EQ(dir.read("system.ini"), DefaultSystemIni);
    EXPECT_EQ(dir.read("update_temp.ini"), "[SetInfo]\r\nIsSelfOpen=1\r\n");
}

TEST_F(Settings, DefaultFileOnlyWhenNoneExists) {
    dir.write("system.ini", "[SetInfo]\nServerIp=x\n");
    // LF line ends and a lone key would not survive a rewrite, so equal bytes prove the file was
    // left alone.
    CreateDefaultSettings();
    EXPECT_EQ(dir.read("system.ini"), "[SetInfo]\nServerIp=x\n");
    EXPECT_FALSE(dir.exists("update_temp.ini"));
}

TEST_F(Settings, StartWithoutSystemIniRunsAutomatic) {
    // This 0 does not last: with no "system.ini", CreateDefaultSettings writes the mode anew as 1,
    // and the load then reads that.
    dir.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=0\r\n");
    CreateDefaultSettings();
    LoadSettings(false);
    EXPECT_TRUE(IsSelfOpen);
    EXPECT_EQ(ServerIp, "127.0.0.1");
    EXPECT_EQ(ServerPort, "8080");
    EXPECT_EQ(ServerPath, "");
    EXPECT_EQ(ExeFileName, "zv.exe");
    // The default file has an empty ServerPath, and without a path no address is built.
    EXPECT_EQ(BaseUrl, "");
    EXPECT_EQ(SelfStamp, "0");
    EXPECT_EQ(ClientStamp, "0");
}

// Only a number equal to zero, decimal or hexadecimal with "0x" or "$", means manual mode. Other
// numbers, and text that is no number, mean automatic.
TEST_F(Settings, ModeValueAtFirstLoad) {
    struct Case {
        const char* value; // nullptr: key absent
        bool automatic;
    } cases[] = {
        {nullptr, true}, {"0", false}, {"00", false}, {"0x0", false}, {"$0", false},
        {"", true},      {"abc", true}, {"false", true}, {"2", true},  {"1", true},
    };
    for (const auto& c : cases) {
        dir.write("update_temp.ini", c.value ? std::string("[SetInfo]\r\nIsSelfOpen=") + c.value + "\r\n"
                                             : "[TimeInf]\r\nClient=0\r\n");
        // Starts from the opposite mode, so a load that left it untouched would fail the case.
        IsSelfOpen = !c.automatic;
        LoadSettings(false);
        const char* shown = c.value ? c.value : "(absent)";
        EXPECT_EQ(IsSelfOpen, c.automatic) << shown;
        // Manual mode lasts for one start: with "0" on file IsSelfOpen becomes false, yet the file
        // already says 1 for the next start.
        EXPECT_EQ(IniFile(UpdateTempIniPath()).ReadString("SetInfo", "IsSelfOpen", "?"), "1") << shown;
    }
    // No file at all: automatic, and the first load creates it.
    std::remove(dir.file("update_temp.ini").c_str());
    IsSelfOpen = false;
    LoadSettings(false);
    EXPECT_TRUE(IsSelfOpen);
    EXPECT_EQ(dir.read("update_temp.ini"), "[SetInfo]\r\nIsSelfOpen=1\r\n");
}

TEST_F(Settings, ReloadKeepsTheModeAndPicksUpStamps) {
    System("ServerIp=h\r\nServerPort=1\r\nServerPath=p\r\n");
    dir.write("update_temp.ini", "[SetInfo]\r\nIsSelfOpen=0\r\n");
    LoadSettings(false);
    EXPECT_FALSE(IsSelfOpen);

    const std::string after = "[SetInfo]\r\nIsSelfOpen=0\r\n[TimeInf]\r\nSelf=2024/5/6 13:04:05\r\nClient=2024/5/7\r\n";
    dir.write("update_temp.ini", after);
    System("ServerIp=h2\r\nServerPort=2\r\nServerPath=q\r\n");
    IsSelfOpen = false;
    LoadSettings(true);
    EXPECT_FALSE(IsSelfOpen);
    EXPECT_EQ(dir.read("update_temp.ini"), after); // a reload writes nothing
    EXPECT_EQ(SelfStamp, "2024/5/6 13:04:05");
    EXPECT_EQ(ClientStamp, "2024/5/7");
    // Built again from the changed file: host h2, port 2 and path q.
    EXPECT_EQ(BaseUrl, "http://h2:2/q/");
}

TEST_F(Settings, AbsentAndEmptyKeys) {
    dir.write("system.ini", "");
    LoadSettings(false);
    EXPECT_EQ(ServerIp, "127.0.0.1");
    EXPECT_EQ(ServerPort, "80"); // the default file's 8080 is not the reading default
    EXPECT_EQ(ServerPath, "");
    EXPECT_EQ(ExeFileName, "zv.exe");
    EXPECT_FALSE(QuiteUpdate);
    EXPECT_FALSE(UseProxy);
    EXPECT_EQ(ProxyPwd, "");

    // An empty value is kept as empty and gets no default, unlike an absent key; the empty port
    // also leaves BaseUrl empty.
    System("ServerIp=h\r\nServerPort=\r\nServerPath=p\r\nExeFileName=\r\n");
    LoadSettings(true);
    EXPECT_EQ(ServerPort, "");
    EXPECT_EQ(ExeFileName, "");
    EXPECT_EQ(BaseUrl, "");

    // "true" is no number, so QuiteUpdate falls back to false, while "0x1" is read as 1.
    System("QuiteUpdate=true\r\nExeFileName=app.exe\r\n", "UseProxy=0x1\r\nProxyIP=p\r\nProxyPort=3128\r\nProxyUser=u\r\n");
    LoadSettings(true);
    EXPECT_FALSE(QuiteUpdate);
    EXPECT_TRUE(UseProxy);
    EXPECT_EQ(ExeFileName, "app.exe");
    EXPECT_EQ(ProxyIP, "p");
    EXPECT_EQ(ProxyPort, "3128");
    EXPECT_EQ(ProxyUser, "u");

    // Of the 3000 characters the load keeps the first 2047.
    System("QuiteUpdate=1\r\nServerPath=" + std::string(3000, 'x') + "\r\n");
    LoadSettings(true);
    EXPECT_TRUE(QuiteUpdate);
    EXPECT_EQ(ServerPath, std::string(2047, 'x'));
}

// Each "\" becomes "/", then one slash is cut from either end, and the address puts one back on
// both sides: "//upd//" is held as "/upd/" and gives "//upd//" again. The path is tested for being
// empty before the cut, so "/" still yields an address. Without host or port the path stays as
// written.
TEST_F(Settings, BaseUrlFromTheServerSettings) {
    struct Case {
        std::string ip, port, path, heldPath, url;
    } cases[] = {
        {"127.0.0.1", "8080", "\\upd\\files\\", "upd/files", "http://127.0.0.1:8080/upd/files/"},
        {"127.0.0.1", "8080", "/", "", "http://127.0.0.1:8080//"},
        {"127.0.0.1", "8080", "//upd//", "/upd/", "http://127.0.0.1:8080//upd//"},
        {"127.0.0.1", "8080", "upd", "upd", "http://127.0.0.1:8080/upd/"},
        {"", "8080", "\\upd\\", "\\upd\\", ""},
        {"127.0.0.1", "", "/upd/", "/upd/", ""},
        {"host name", "port", "a b", "a b", "http://host name:port/a b/"}, // nothing validated or escaped
        // A trail byte 0x5C stays part of its character.
        {"h", "1", "\\\x95\x5C\\", "\x95\x5C", "http://h:1/\x95\x5C/"},
    };
    for (const auto& c : cases) {
        System("ServerIp=" + c.ip + "\r\nServerPort=" + c.port + "\r\nServerPath=" + c.path + "\r\n");
        LoadSettings(true);
        // The first case without an address follows one that built it, so the load has to clear
        // BaseUrl.
        EXPECT_EQ(ServerPath, c.heldPath) << c.path;
        EXPECT_EQ(BaseUrl, c.url) << c.path;
    }
}

TEST_F(Settings, ProxyPasswordStoredProtected) {
    // Having no password is stored as an empty value, not as a protected empty text.
    EXPECT_EQ(ProtectProxyPwd(""), "");
    EXPECT_EQ(UnprotectProxyPwd(""), "");

    const std::string secret = "s3cret-pw";
    IniFile(SystemIniPath()).WriteString("Proxy", "ProxyPwd", ProtectProxyPwd(secret));
    EXPECT_EQ(dir.read("system.ini").find(secret), std::string::npos);
    LoadSettings(true);
    EXPECT_EQ(ProxyPwd, secret);

    // Written by hand in plain text: loads as it stands.
    IniFile(SystemIniPath()).WriteString("Proxy", "ProxyPwd", "handwritten");
    LoadSettings(true);
    EXPECT_EQ(ProxyPwd, "handwritten");

    // A protected value that was altered, or that another user's key made, loads as its own text.
    std::string stored = ProtectProxyPwd(secret);
    std::string tampered = stored;
    // Picks 'B' where an 'A' already stands, so the character changes in either case.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    IniFile(SystemIniPath()).WriteString("Proxy", "ProxyPwd", tampered);
    LoadSettings(true);
    EXPECT_EQ(ProxyPwd, tampered);
    EXPECT_EQ(UnprotectProxyPwd("QZP1:garbage"), "QZP1:garbage");
}

TEST_F(Settings, FailedWritesRaiseUnableToWrite) {
    // Catches IniWriteError only; another exception leaves the lambda and fails the test.
    auto messageOf = [](auto fn) -> std::string {
        try {
            fn();
        } catch (const IniWriteError& e) {
            return e.what();
        }
        return "(nothing raised)";
    };

    // AppDir under a regular file: nothing can be written there.
    dir.write("file", "x");
    AppDir = dir.appDir() + "file\\app\\";
    EXPECT_EQ(messageOf([] { CreateDefaultSettings(); }), "Unable to write to " + AppDir + "system.ini");
    EXPECT_EQ(messageOf([] { WriteIsSelfOpen(true); }), "Unable to write to " + AppDir + "update_temp.ini");
    EXPECT_EQ(messageOf([] { LoadSettings(false); }), "Unable to write to " + AppDir + "update_temp.ini");

    // A folder where "update_temp.ini" should be: the default file stops after its first four writes,
    // and the first load keeps what it read before the failure and nothing after it.
    AppDir = dir.appDir();
    ASSERT_TRUE(platform::ForceDirectories(AppDir + "update_temp.ini"));
    EXPECT_EQ(messageOf([] { CreateDefaultSettings(); }), "Unable to write to " + AppDir + "update_temp.ini");
    // The mode is written between the [SetInfo] and [Proxy] parts, so the failure leaves a file
    // without [Proxy].
    EXPECT_EQ(dir.read("system.ini"), "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=8080\r\nServerPath=\r\nQuiteUpdate=0\r\n");

    System("ServerIp=h\r\nServerPort=1\r\nServerPath=p\r\n", "UseProxy=1\r\nProxyIP=px\r\n");
    EXPECT_EQ(messageOf([] { LoadSettings(false); }), "Unable to write to " + AppDir + "update_temp.ini");
    EXPECT_EQ(ServerIp, "h");
    EXPECT_TRUE(IsSelfOpen);
    // The file says UseProxy=1 and ProxyIP=px, but these are set after the mode is written back,
    // so the fixture's blank values remain.
    EXPECT_FALSE(UseProxy);
    EXPECT_EQ(ProxyIP, "");
    EXPECT_EQ(BaseUrl, "");

    // A reload writes nothing, so it does not fail.
    EXPECT_EQ(messageOf([] { LoadSettings(true); }), "(nothing raised)");
    EXPECT_EQ(BaseUrl, "http://h:1/p/");
}

} // namespace
