// The vendor's manifest tool, run as a program on real release folders.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine/Shared.h"
#include "platform/IniFile.h"
#include "tests/engine/workers/WorkerTestUtil.h"
#include "tests/support/OddNames.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unreadable.h"

using testsupport::TempDir;
using testsupport::UnreadableFile;
using workertest::Md5Hex;
using workertest::RunProgram;

namespace {

const std::string kTool = std::string(QZ_BINARY_DIR) + "/tools/qz_manifest";

// Runs the tool; its exit code, and what it wrote to its error output.
int RunTool(const std::vector<std::string>& args, std::string& err) { return RunProgram(kTool, args, &err); }

// The lines of the tool's error output that name this file first.
std::vector<std::string> LinesAbout(const std::string& err, const std::string& file) {
    std::vector<std::string> lines;
    const std::string head = "qz_manifest: " + file + ": ";
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(at, end - at);
        if (line.rfind(head, 0) == 0) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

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

// A release that carried a client's "Update_Log.txt" made every run of every client fail: the log is open
// for the whole run and cannot be swapped. The updater's working files at the top of the folder are left
// out and reported (the old manifest, the tool's own output, quietly); a "system.ini" is published with
// a warning, since it replaces every office's settings. Below the top these are ordinary files.
TEST(ManifestTool, LeavesOutTheUpdatersWorkingFilesAndWarnsOfSettings) {
    TempDir release;
    const std::vector<std::string> working = {"Update_Log.txt", "update_temp.ini", "VALUEMD5.INI"};
    for (const auto& f : working)
        release.write(f, "a client's file");
    release.write("SerValueMD5.ini", "[FileMD5Value]\r\nstale.dll=0\r\n");
    release.write("system.ini", "[SetInfo]\r\nServerIp=updates.example.com\r\n");
    release.write("zv.exe", "program");
    release.write("sub\\update_log.txt", "an ordinary file");
    release.write("sub\\System.ini", "an ordinary file");

    std::string err;
    ASSERT_EQ(RunTool({release.path(), "1.0"}, err), 0) << err;
    for (const auto& f : working) {
        SCOPED_TRACE(f);
        const auto lines = LinesAbout(err, f);
        ASSERT_EQ(lines.size(), 1u) << err;
        EXPECT_NE(lines[0].find("not published"), std::string::npos) << lines[0];
    }
    const auto settings = LinesAbout(err, "system.ini");
    ASSERT_EQ(settings.size(), 1u) << err;
    EXPECT_NE(settings[0].find("warning"), std::string::npos) << settings[0];
    for (const std::string f : {"SerValueMD5.ini", "zv.exe", "sub/update_log.txt", "sub/System.ini"})
        EXPECT_TRUE(LinesAbout(err, f).empty()) << err;

    const platform::IniFile manifest(release.appDir() + "SerValueMD5.ini");
    const auto keys = manifest.ReadSectionKeys("FileMD5Value");
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
              (std::set<std::string>{"zv.exe", "system.ini", "sub\\update_log.txt", "sub\\System.ini"}));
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

// A name that the manifest cannot carry (it would be read back as another key, or not at all) or that a
// file system would read otherwise: the release is refused, each such file named with the reason, and
// nothing is written.
TEST(ManifestTool, RefusesNamesTheManifestCannotCarry) {
    std::vector<testsupport::OddName> cases = {
        {"a=b.txt", "\"=\""},
        {";note.txt", "comment"},
        {"[part.txt", "section"},
        {" lead.txt", "begins with a blank"},
    };
    for (const auto& c : testsupport::PlatformOnlyUnkeyableNames()) cases.push_back(c);
    TempDir release;
    release.write("ok.txt", "fine");
    for (const auto& c : cases)
        release.write(c.file, "x");
    release.write("SerValueMD5.ini", "[FileMD5Value]\r\nold.dll=0\r\n");

    std::string err;
    EXPECT_EQ(RunTool({release.path(), "1.0"}, err), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto lines = LinesAbout(err, c.file);
        ASSERT_EQ(lines.size(), 1u) << err;
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    }
    EXPECT_TRUE(LinesAbout(err, "ok.txt").empty()) << err;
    EXPECT_EQ(release.read("SerValueMD5.ini"), "[FileMD5Value]\r\nold.dll=0\r\n") << "nothing written";
}

// A file under a name that Windows reads as a device: on Windows made and removed through the "\\?\"
// form, which takes a name as it is written.
class DeviceLikeFile {
  public:
    DeviceLikeFile(const TempDir& dir, const std::string& rel) : path_(Exact(dir.file(rel))) {
        std::filesystem::create_directories(path_.parent_path());
        std::ofstream(path_, std::ios::binary) << "x";
    }
    ~DeviceLikeFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    bool exists() const { return std::filesystem::is_regular_file(path_); }

  private:
    static std::filesystem::path Exact(const std::string& native) {
#ifdef _WIN32
        return std::filesystem::path(L"\\\\?\\" + std::filesystem::path(native).make_preferred().wstring());
#else
        return native;
#endif
    }
    std::filesystem::path path_;
};

// Windows drops the blanks that end a name before its first ".", so these open devices there: on Windows
// a client's download of one fails every run, and this tool would read the device.
TEST(ManifestTool, RefusesDeviceNamesFollowedByBlanks) {
    TempDir release;
    release.write("ok.txt", "fine");
    release.write("SerValueMD5.ini", "[FileMD5Value]\r\nold.dll=0\r\n");
    const std::vector<std::string> names = {"nul .txt", "CON .log", "sub/com1 .x", "nul. .txt", "Aux  .ini"};
    std::vector<std::unique_ptr<DeviceLikeFile>> files;
    for (const auto& name : names) {
        files.push_back(std::make_unique<DeviceLikeFile>(release, name));
        ASSERT_TRUE(files.back()->exists()) << name;
    }

    std::string err;
    EXPECT_EQ(RunTool({release.path(), "1.0"}, err), 1);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const auto lines = LinesAbout(err, name);
        ASSERT_EQ(lines.size(), 1u) << err;
        EXPECT_NE(lines[0].find("device"), std::string::npos) << lines[0];
    }
    EXPECT_TRUE(LinesAbout(err, "ok.txt").empty()) << err;
    EXPECT_EQ(release.read("SerValueMD5.ini"), "[FileMD5Value]\r\nold.dll=0\r\n") << "nothing written";
}

// Runs the tool so that a file without read right stays unreadable to it; -100 when that cannot be done
// here (the reason in `why`).
int RunToolUnprivileged(const std::vector<std::string>& args, const std::string& probe, std::string& err,
                        std::string& why) {
#ifdef _WIN32
    (void)probe;
    (void)why;
    return RunTool(args, err);
#else
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        // Root reads anything through these two rights: the tool runs without them.
        const std::string setpriv = "/usr/bin/setpriv";
        if (::access(setpriv.c_str(), X_OK) != 0) {
            why = "running as root and " + setpriv + " is missing: root reads any file";
            return -100;
        }
        prefix = {setpriv, "--bounding-set=-dac_override,-dac_read_search", "--"};
    }
    // The same start must find the file unreadable, or the test shows nothing.
    std::vector<std::string> check = prefix;
    check.insert(check.end(), {"/bin/sh", "-c", "if [ -r \"$1\" ]; then exit 10; else exit 11; fi", "sh", probe});
    const int probed = RunProgram(check.front(), std::vector<std::string>(check.begin() + 1, check.end()));
    if (probed != 11) {
        why = "the file stays readable to a program started here (probe exit " + std::to_string(probed) + ")";
        return -100;
    }
    std::vector<std::string> all = prefix;
    all.push_back(kTool);
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all.front(), std::vector<std::string>(all.begin() + 1, all.end()), &err);
#endif
}

#ifdef _WIN32
// Held by a program that may delete or rename the file while it has it open (an installer, a backup or
// sync client): every open that does not share deletion fails with a sharing violation, while one that
// shares it gets in.
class HeldForDeletion {
  public:
    explicit HeldForDeletion(const std::string& native)
        : handle_(::CreateFileW(std::filesystem::path(native).make_preferred().wstring().c_str(), GENERIC_READ | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~HeldForDeletion() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    HeldForDeletion(const HeldForDeletion&) = delete;
    HeldForDeletion& operator=(const HeldForDeletion&) = delete;
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE handle_;
};
#endif

// A release file that cannot be read would be published with the digest of empty input, and every client's
// download of it would then fail until the release is published again. The tool names each such file with
// the reason the system gave for the open of its reading, and writes nothing. Windows: held by another
// program without sharing, and held by one with delete access (which an open that shares deletion would
// pass). Linux: no read right, with the tool run without the rights that let root read anything.
TEST(ManifestTool, RefusesFilesItCannotRead) {
    const struct {
        const char* name;
        bool oldManifest;
    } cases[] = {{"a manifest stays as it was", true}, {"no manifest is made", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir release;
        release.write("ok.txt", "fine");
        release.write("empty.dat", "");
        release.write("held.dll", "the vendor's build");
        release.write("sub/locked.exe", "another build");
        const std::string old = "[FileMD5Value]\r\nold.dll=0\r\n";
        if (c.oldManifest) release.write("SerValueMD5.ini", old);
        UnreadableFile held(release.file("held.dll")), locked(release.file("sub/locked.exe"));
        ASSERT_TRUE(held.ok() && locked.ok());
        std::vector<std::string> unreadable = {"held.dll", "sub/locked.exe"};
#ifdef _WIN32
        release.write("moving.dll", "a build on its way out");
        HeldForDeletion moving(release.file("moving.dll"));
        ASSERT_TRUE(moving.ok());
        unreadable.push_back("moving.dll");
#endif

        std::string err, why;
        const int code = RunToolUnprivileged({release.path(), "1.0"}, release.file("held.dll"), err, why);
        if (code == -100) GTEST_SKIP() << why;
        EXPECT_EQ(code, 1) << err;
        for (const auto& f : unreadable) {
            SCOPED_TRACE(f);
            const auto lines = LinesAbout(err, f);
            ASSERT_EQ(lines.size(), 1u) << err;
            EXPECT_NE(lines[0].find("cannot be read"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(UnreadableFile::Reason()), std::string::npos) << lines[0];
        }
        EXPECT_TRUE(LinesAbout(err, "ok.txt").empty()) << err;
        EXPECT_TRUE(LinesAbout(err, "empty.dat").empty()) << err;
        if (c.oldManifest)
            EXPECT_EQ(release.read("SerValueMD5.ini"), old) << "nothing written";
        else
            EXPECT_FALSE(release.exists("SerValueMD5.ini")) << "nothing written";
    }
}

// Names that a run would land on one another with (one file under two names, a download's or a backup's
// name, a file where a folder must be) are refused too: every check of such a release would fail.
TEST(ManifestTool, RefusesNamesThatLandOnOneAnother) {
    std::vector<testsupport::NamePair> cases = {
        {"x.dll", "x.dll.tmp", "would take the other's name"},
        {"a.txt", "Old_a.txt", "would take the other's name"},
    };
    for (const auto& c : testsupport::PlatformOnlyNamesDifferingInCase()) cases.push_back(c);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.other);
        TempDir release;
        release.write(c.one, "one");
        release.write(c.other, "other");
        std::string err;
        EXPECT_EQ(RunTool({release.path(), "1.0"}, err), 1);
        EXPECT_FALSE(release.exists("SerValueMD5.ini"));
        // One line for the pair, headed by whichever of the two the listing gives later.
        auto lines = LinesAbout(err, c.one);
        const auto aboutOther = LinesAbout(err, c.other);
        lines.insert(lines.end(), aboutOther.begin(), aboutOther.end());
        ASSERT_EQ(lines.size(), 1u) << err;
        const bool headedByOne = lines[0].rfind("qz_manifest: " + c.one + ": ", 0) == 0;
        const std::string rest = lines[0].substr(lines[0].find(": ", 13) + 2);
        EXPECT_NE(rest.find(headedByOne ? c.other : c.one), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    }
}

// Files the updater never lists are left out, as before, and now reported: a client could never list
// them and would download them at every run.
TEST(ManifestTool, ReportsFilesTheUpdaterNeverLists) {
    TempDir release;
    release.write("ok.txt", "fine");
    std::vector<std::string> unlisted = {"~draft.doc", "x$y.dll", "~tmp/in.txt", "$Recycle/deep/in.txt", "한글.txt"};
    for (const auto& f : unlisted)
        release.write(f, "x");
    if (testsupport::BackslashCanBeInAName()) {
        // TempDir takes "\\" for a separator: make the name with a backslash by hand.
        unlisted.push_back("sub/a\\b.txt");
        release.write("sub/a/b.txt", "x");
        std::filesystem::rename(release.path() + "/sub/a/b.txt", release.path() + "/sub/a\\b.txt");
        std::filesystem::remove(release.path() + "/sub/a");
    }

    std::string err;
    ASSERT_EQ(RunTool({release.path(), "1.0"}, err), 0) << err;
    for (const auto& f : unlisted) {
        SCOPED_TRACE(f);
        const auto lines = LinesAbout(err, f);
        ASSERT_EQ(lines.size(), 1u) << err;
        EXPECT_NE(lines[0].find("never lists"), std::string::npos) << lines[0];
    }
    const platform::IniFile manifest(release.appDir() + "SerValueMD5.ini");
    EXPECT_EQ(manifest.ReadSectionKeys("FileMD5Value"), std::vector<std::string>{"ok.txt"});
}

} // namespace
