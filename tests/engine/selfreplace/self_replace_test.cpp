// The self-replacing script: the Windows batch text byte for byte. The script of each platform runs
// for real beside this file (posix/, win32/).
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/SelfReplace.h"
#include "engine/Shared.h"
#include "tests/support/TempDir.h"

using testsupport::TempDir;

namespace {

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The batch for an executable at F + "QZ_Update.exe", F standing for its folder.
const char* const kBatchTemplate =
    "@echo off\r\n"
    "taskkill /f /im QZ_Update.exe\r\n"
    " ping -n 1 127.1>nul \r\n"
    "set n=0\r\n"
    ":try\r\n"
    "if %n% geq 20 goto back\r\n"
    "set /a n+=1\r\n"
    "if %n% gtr 1 ping -n 2 127.1>nul\r\n"
    "del /f \"<F>QZ_Update.exe\"\r\n"
    "if exist \"<F>QZ_Update.exe\" goto try\r\n"
    "set n=0\r\n"
    ":loop\r\n"
    "if %n% geq 20 goto back\r\n"
    "set /a n+=1\r\n"
    "if %n% gtr 1 ping -n 2 127.1>nul\r\n"
    "ren \"<F>QZ_Update.exe.tmp\" \"QZ_Update.exe\"\r\n"
    "if not exist \"<F>QZ_Update.exe\" goto loop\r\n"
    ":back\r\n"
    "if not exist \"<F>QZ_Update.exe\" copy \"<F>UpdateTmp\\QZ_Update.exe\" \"<F>QZ_Update.exe\">nul\r\n"
    "start \"\" \"<F>QZ_Update.exe\"\r\n"
    "del %0\r\n";

TEST(SelfReplaceBatch, BoundedTextByteForByte) {
    struct Case {
        std::string folder;  // as the script's encoding holds it
        std::string written; // in the batch
    };
    const Case cases[] = {
        {"D:\\Fp\\", "D:\\Fp\\"},
        {"C:\\Program Files\\Tavlo Fp\\", "C:\\Program Files\\Tavlo Fp\\"},
        {T("E:\\发票 系统\\"), T("E:\\发票 系统\\")},
        // The command interpreter expands "%" even between quotes: a literal one is written twice.
        {"D:\\Soft 100%\\", "D:\\Soft 100%%\\"},
        {"D:\\%PATH% & ^co!\\", "D:\\%%PATH%% & ^co!\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string expected = Replace(kBatchTemplate, "<F>", c.written);
        // From a folder with a "%", the batch names itself as written rather than by %0.
        if (c.folder.find('%') != std::string::npos)
            expected = Replace(expected, "del %0", "del \"" + c.written + "QZ_Update.bat\"");
        EXPECT_EQ(BuildSelfReplaceBatch(c.folder, "QZ_Update.exe"), expected);
    }
}

TEST(SelfReplaceBatch, KeepsTheElevenStepsInOrder) {
    // The unbounded steps, unchanged, each still in the text and in this order.
    const char* const steps[] = {"@echo off",
                                 "taskkill /f /im QZ_Update.exe",
                                 " ping -n 1 127.1>nul ",
                                 ":try",
                                 "del /f \"D:\\Fp\\QZ_Update.exe\"",
                                 "if exist \"D:\\Fp\\QZ_Update.exe\" goto try",
                                 ":loop",
                                 "ren \"D:\\Fp\\QZ_Update.exe.tmp\" \"QZ_Update.exe\"",
                                 "if not exist \"D:\\Fp\\QZ_Update.exe\" goto loop",
                                 "start \"\" \"D:\\Fp\\QZ_Update.exe\"",
                                 "del %0"};
    const std::string text = "\r\n" + BuildSelfReplaceBatch("D:\\Fp\\", "QZ_Update.exe");
    std::size_t at = 0;
    for (const char* step : steps) {
        at = text.find("\r\n" + std::string(step) + "\r\n", at);
        ASSERT_NE(at, std::string::npos) << step;
        ++at;
    }
    EXPECT_EQ(text.substr(text.size() - 8), "del %0\r\n");
}

TEST(SelfReplaceBatch, OtherExecutableNameInLinesThatNameTheRunningOne) {
    const std::string text = BuildSelfReplaceBatch("D:\\Fp\\", "Up2.exe");
    EXPECT_NE(text.find("\r\ntaskkill /f /im Up2.exe\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\ndel /f \"D:\\Fp\\Up2.exe\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nren \"D:\\Fp\\QZ_Update.exe.tmp\" \"QZ_Update.exe\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nstart \"\" \"D:\\Fp\\Up2.exe\"\r\n"), std::string::npos);
}

TEST(SelfReplaceStart, ThrowsWhenTheScriptCannotBeWritten) {
    TempDir td;
    AppDir = td.appDir();
    // A folder stands where the script must be written.
    td.write("QZ_Update.bat\\keep.txt", "x");
    ASSERT_TRUE(std::filesystem::is_directory(td.file("QZ_Update.bat")));
    EXPECT_THROW(WriteSelfReplace(), std::exception);
    EXPECT_EQ(td.read("QZ_Update.bat\\keep.txt"), "x");
}

} // namespace
