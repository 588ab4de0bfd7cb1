/*
 * Checks the update log's line format, its trimming and the stream held open through a run,
 * against a real log in a temporary folder. The fixture points the global AppDir at that folder
 * and empties the global LogStream, so the engine's functions work on the test's own file. The
 * tests put bytes there, call the engine in the order trim, open, write, and then compare the
 * bytes left behind. Trimming has to come before opening, because it throws while LogStream holds
 * the file.
 */
#include "engine/Log.h"

#include <cctype>
#include <gtest/gtest.h>

#include "engine/Shared.h"
#include "platform/Files.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::TempDir;

class Log : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        AppDir = dir.appDir();
        LogStream.reset();
    }
    // Runs before the fixture's members are destroyed, so the log is closed while its folder's
    // object still exists.
    void TearDown() override { LogStream.reset(); }
    std::string log() const { return dir.read("Update_Log.txt"); }
};

// True when `line` is "yyyy-mm-dd hh:nn:ss--" + message + CR LF.
bool IsLogLine(const std::string& line, const std::string& message) {
    const std::string pattern = "dddd-dd-dd dd:dd:dd--";
    // substr from 0 cannot throw on a short line: it returns the whole line, which then differs
    // from itself plus CR LF. Only past this check may the loop index all 21 pattern positions.
    if (line != line.substr(0, pattern.size()) + message + "\r\n" || line.size() < pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != pattern[i]) return false;
    return true;
}

std::string Lines(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}

TEST_F(Log, LineBytesForAFixedMoment) {
    EXPECT_EQ(FormatLogLine(platform::EncodeDateTime(2024, 5, 6, 13, 4, 5), T("升级成功！")),
              "2024-05-06 13:04:05--\xC9\xFD\xBC\xB6\xB3\xC9\xB9\xA6\xA3\xA1\r\n");
    EXPECT_EQ(FormatLogLine(platform::EncodeDateTime(2024, 5, 6, 0, 5, 0), ""), "2024-05-06 00:05:00--\r\n");
    EXPECT_EQ(LogFilePath(), AppDir + "Update_Log.txt");
}

TEST_F(Log, TrimKeepsTheLastLinesPast2000) {
    // Past 2000 lines the first 500 go, whatever the excess: 2001 lines leave 501 to 2001, and
    // 2600 leave 2100, still more than 2000.
    struct Case {
        int lines, firstKept;
    } cases[] = {{2000, 1}, {2001, 501}, {2600, 501}, {1, 1}};
    for (const auto& c : cases) {
        dir.write("Update_Log.txt", Lines(1, c.lines));
        TrimLogFile();
        EXPECT_EQ(log(), Lines(c.firstKept, c.lines)) << c.lines;
    }
}

TEST_F(Log, TrimRewritesEveryLineEndAsCrLf) {
    // Only CR followed by LF counts as one end, so "\n\r" becomes two. The NUL case gives its
    // length, as a plain literal would end at the NUL.
    struct Case {
        std::string before, after;
    } cases[] = {
        {"", ""},
        {"a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd\r\n"},
        {"x\r\n\r\n", "x\r\n\r\n"},
        {"\n", "\r\n"},
        {"\n\r", "\r\n\r\n"},
        {"last without end", "last without end\r\n"},
        {std::string("nul\0byte\n", 9), std::string("nul\0byte\r\n", 10)},
    };
    for (const auto& c : cases) {
        dir.write("Update_Log.txt", c.before);
        TrimLogFile();
        EXPECT_EQ(log(), c.after);
    }
}

TEST_F(Log, NoLogAtStartMakesANewOneHeldForTheRun) {
    TrimLogFile();
    EXPECT_FALSE(dir.exists("Update_Log.txt"));
    OpenLogFile();
    ASSERT_TRUE(LogStream);
    EXPECT_EQ(log(), "");
    WriteLog("first");
    WriteLog(T("升级成功！"));
    // Cooperating programs cannot open it while the run holds it.
    EXPECT_THROW(platform::ReadWholeFileShared(LogFilePath()), platform::FileStreamError);
    EXPECT_THROW(TrimLogFile(), platform::FileStreamError);
    LogStream.reset();
    EXPECT_NO_THROW(platform::ReadWholeFileShared(LogFilePath()));
    const std::string text = log();
    const std::size_t firstEnd = text.find("\r\n") + 2;
    EXPECT_TRUE(IsLogLine(text.substr(0, firstEnd), "first")) << text;
    EXPECT_TRUE(IsLogLine(text.substr(firstEnd), T("升级成功！"))) << text;
}

TEST_F(Log, ExistingLogIsAppendedTo) {
    dir.write("Update_Log.txt", "");
    TrimLogFile();
    OpenLogFile();
    WriteLog("a");
    EXPECT_TRUE(IsLogLine(log(), "a")) << log();

    dir.write("Update_Log.txt", "kept\r\n");
    // Closing and opening again plays the next run, whose line must follow the six bytes already
    // there.
    LogStream.reset();
    OpenLogFile();
    WriteLog("b");
    EXPECT_EQ(log().substr(0, 6), "kept\r\n");
    EXPECT_TRUE(IsLogLine(log().substr(6), "b")) << log();
}

TEST_F(Log, FailuresOpenNothingAndWritesAreSilent) {
    WriteLog("before any open"); // no stream: nothing happens
    EXPECT_FALSE(dir.exists("Update_Log.txt"));

    dir.write("Update_Log.txt", "ro\r\n");
    ASSERT_TRUE(platform::SetReadOnly(LogFilePath(), true));
    // Caught by hand to check the message: rfind from position 0 matches only a prefix, leaving
    // the text after it open. An existing file fails as "open", while the trim's rewrite below
    // fails as "create".
    try {
        OpenLogFile();
        ADD_FAILURE() << "read-only log opened";
    } catch (const platform::FileStreamError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + LogFilePath() + "\". ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(LogStream);
    EXPECT_NO_THROW(WriteLog("lost"));
    EXPECT_EQ(log(), "ro\r\n");
    try {
        TrimLogFile();
        ADD_FAILURE() << "read-only log rewritten";
    } catch (const platform::FileStreamError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + LogFilePath() + "\". ", 0), 0u) << e.what();
    }

    dir.write("file", "x");
    // A plain file stands where the folder should be, so no log exists to open and creating one
    // must fail.
    AppDir = dir.appDir() + "file\\";
    try {
        OpenLogFile();
        ADD_FAILURE() << "log created under a file";
    } catch (const platform::FileStreamError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + LogFilePath() + "\". ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(LogStream);
    EXPECT_NO_THROW(WriteLog("lost"));
}

} // namespace
