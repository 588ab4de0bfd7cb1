// Processes on Windows: the system's snapshot and termination, and the starts of WinExec, ShellExecute
// and the batch file, with the test helper program standing for the programs.
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Files.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"
#include "tests/support/win32/Child.h"
#include "tests/support/win32/Drives.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Child;
using testsupport::TempDir;

// Waits until the file holds `lines` lines (at most 20 s); its text.
std::string WaitForLines(const TempDir& dir, const std::string& rel, std::size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        text = dir.read(rel);
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
        std::this_thread::sleep_for(20ms);
    }
    return text;
}

bool InSnapshot(DWORD pid, const std::string& name) {
    const auto all = platform::SnapshotProcesses();
    return std::any_of(all.begin(), all.end(), [&](const platform::ProcessEntry& e) {
        return e.pid == static_cast<int>(pid) && e.exeFile == name;
    });
}

TEST(ProcessWin32, SnapshotNamesARunningProgramAndTerminationEndsIt) {
    TempDir dir;
    const std::string name = "snap-" + std::filesystem::path(dir.path()).filename().string() + ".exe";
    testsupport::CopyHelper(dir.file(name), "x");
    Child child(dir.file(name), {"sleep", "60000"});
    ASSERT_TRUE(child.started());
    // The snapshot gives the file name alone, as the system's entry holds it.
    EXPECT_TRUE(InSnapshot(child.pid(), name));
    EXPECT_TRUE(platform::TerminateProcess(static_cast<int>(child.pid())));
    ASSERT_TRUE(child.Ended(10000));
    EXPECT_EQ(child.ExitCode(), 0u); // ended with exit code 0
    EXPECT_FALSE(InSnapshot(child.pid(), name));
    EXPECT_FALSE(platform::TerminateProcess(0));
}

// A program runs "in" a folder when its image is that folder's file, whichever way the folder is
// spelled and whichever drive letter leads to it (as a substituted or network drive does); a copy of
// it in another folder, or another file of the folder, is not it. Asked of the program started
// through either of two drive letters for its folder (under Wine: C: and the host's root drive).
TEST(ProcessWin32, RunsProgramInTellsTheFileWhateverPathLeadsToIt) {
    TempDir dir;
    const std::string folder = dir.appDir() + "Long Folder Name\\";
    testsupport::CopyHelper(dir.file("Long Folder Name/zv.exe"), "x");
    testsupport::CopyHelper(dir.file("Long Folder Name/keep.exe"), "x");
    testsupport::CopyHelper(dir.file("other/zv.exe"), "x");
    const std::string otherLetter = testsupport::ThroughHostRoot(folder);
    const std::string otherCopy = testsupport::ThroughHostRoot(dir.appDir() + "other\\");
    ASSERT_FALSE(otherLetter.empty() || otherCopy.empty()) << "no second drive letter for " << folder;
    ASSERT_NE(otherLetter.substr(0, 2), folder.substr(0, 2));

    std::wstring shortName(32768, L'\0');
    shortName.resize(::GetShortPathNameW(testsupport::Wide(folder).c_str(), shortName.data(),
                                         static_cast<DWORD>(shortName.size())));
    ASSERT_FALSE(shortName.empty());
    std::string shortFolder;
    for (wchar_t c : shortName) shortFolder += static_cast<char>(c); // the temporary folder's path is ASCII
    ASSERT_NE(platform::AsciiUpper(shortFolder), platform::AsciiUpper(folder)) << "no short name to try";

    const struct {
        const char* label;
        std::string folder;
        std::string name;
        bool runs;
    } cases[] = {
        {"as given", folder, "zv.exe", true},
        {"other letter case", platform::AsciiUpper(folder), "ZV.exe", true},
        {"short names", shortFolder, "zv.exe", true},
        {"with the long-path prefix", "\\\\?\\" + folder, "zv.exe", true},
        {"with a \"..\" part and slashes", dir.appDir() + "other/../Long Folder Name/", "zv.exe", true},
        {"through the other drive letter", otherLetter, "zv.exe", true},
        {"through the other drive letter, other case", platform::AsciiUpper(otherLetter), "ZV.EXE", true},
        {"a copy in another folder", dir.appDir() + "other\\", "zv.exe", false},
        {"a copy in another folder, through the other drive letter", otherCopy, "zv.exe", false},
        {"another file of the folder", folder, "keep.exe", false},
        {"a file that is not there", folder, "gone.exe", false},
    };
    for (const std::string& started : {folder, otherLetter}) {
        SCOPED_TRACE("started as " + started + "zv.exe");
        Child child(started + "zv.exe", {"sleep", "60000"});
        ASSERT_TRUE(child.started());
        platform::ProcessEntry entry;
        entry.pid = static_cast<int>(child.pid());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            EXPECT_EQ(platform::RunsProgramIn(entry, c.folder, c.name), c.runs);
        }
    }
}

TEST(ProcessWin32, StartsAsWinExecAndShellExecuteDo) {
    TempDir dir;
    // A folder with blanks and Chinese characters: the quoted path names the program, not a part of it.
    const std::string folder = "程序 folder";
    std::filesystem::create_directories(std::filesystem::path(testsupport::Wide(dir.file(folder))));
    testsupport::CopyHelper(dir.file(folder + "/prog.exe"), "started");
    testsupport::CopyHelper(dir.file("程序.exe"), "decoy"); // what an unquoted path would start
    const std::string program = dir.appDir() + platform::Utf8ToCp936(folder) + "\\prog.exe";

    ASSERT_TRUE(platform::StartProgram(program, true));
    EXPECT_EQ(WaitForLines(dir, folder + "/starts.txt", 1), "started " + std::to_string(SW_HIDE) + "\n");
    ASSERT_TRUE(platform::StartProgram(program, false));
    EXPECT_EQ(WaitForLines(dir, folder + "/starts.txt", 2), "started 0\nstarted 1\n");
    // The shell's "Open" verb shows it normally.
    ASSERT_TRUE(platform::ShellOpen(program));
    EXPECT_EQ(WaitForLines(dir, folder + "/starts.txt", 3),
              "started 0\nstarted 1\nstarted " + std::to_string(SW_SHOWNORMAL) + "\n");
    EXPECT_EQ(dir.read("starts.txt"), "");

    EXPECT_FALSE(platform::StartProgram(dir.appDir() + "missing.exe", false));
    EXPECT_FALSE(platform::ShellOpen(dir.appDir() + "missing.exe"));
}

TEST(ProcessWin32, BatchRunsHiddenInItsFolder) {
    EXPECT_EQ(platform::NativeScriptLanguage(), platform::ScriptLanguage::WindowsBatch);
    TempDir dir;
    const std::string folder = "a b&c";
    std::filesystem::create_directories(dir.file(folder));
    dir.write(folder + "/run.bat", "@echo off\r\necho ran \"%CD%\">out.txt\r\n");
    ASSERT_TRUE(platform::StartDetachedScript(dir.appDir() + folder + "\\run.bat"));
    // The redirection makes the file before echo writes its line: wait for the whole line.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string out;
    while (std::chrono::steady_clock::now() < deadline) {
        if (dir.exists(folder + "/out.txt")) out = dir.read(folder + "/out.txt");
        if (!out.empty() && out.back() == '\n') break;
        std::this_thread::sleep_for(20ms);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    EXPECT_EQ(out, "ran \"" + dir.appDir() + folder + "\"");
}

} // namespace
