/*
 * Tests the log stream and the whole-file helpers on real files, covering sharing, appending and
 * failures. ErrorOf turns a thrown FileStreamError into its message, and StartsWith compares only
 * the part the program words itself, since the system's text follows it. A stream holds its file
 * until it is destroyed, so the block around it decides when others may open it.
 */
#include "platform/LogStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Files.h"
#include "tests/support/TempDir.h"

namespace {

using platform::FileStreamError;
using platform::LogStream;
using testsupport::TempDir;

// Runs fn and returns the message it throws as FileStreamError ("" when nothing is thrown).
template <class Fn>
std::string ErrorOf(Fn fn) {
    // Only FileStreamError is turned into text; an exception of another type passes through and
    // fails the test.
    try {
        fn();
    } catch (const FileStreamError& e) {
        return e.what();
    }
    return "";
}

// A string shorter than the prefix compares as unequal, so the "" of a call that did not throw
// never matches a message.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

TEST(LogStream, NewFileIsHeldAgainstCooperatingOpeners) {
    TempDir dir;
    const std::string path = dir.appDir() + "log.txt";
    {
        LogStream log(path, LogStream::Mode::CreateNew);
        EXPECT_TRUE(dir.exists("log.txt"));
        EXPECT_TRUE(log.AppendAtEnd("one\r\n"));
        EXPECT_TRUE(StartsWith(ErrorOf([&] { platform::ReadWholeFileShared(path); }), "Cannot open file \"" + path + "\". "));
        EXPECT_TRUE(StartsWith(ErrorOf([&] { platform::RewriteFileExclusive(path, "x"); }), "Cannot create file \"" + path + "\". "));
        EXPECT_TRUE(StartsWith(ErrorOf([&] { LogStream again(path, LogStream::Mode::CreateNew); }), "Cannot create file"));
    }
    // The stream is closed by now, so reading works again. The content also shows that the refused
    // rewrite with "x" changed nothing.
    EXPECT_EQ(platform::ReadWholeFileShared(path), "one\r\n");
}

TEST(LogStream, ExistingFileIsAppendedAtItsCurrentEnd) {
    TempDir dir;
    dir.write("log.txt", "old\r\n");
    const std::string path = dir.appDir() + "log.txt";
    LogStream log(path, LogStream::Mode::OpenExisting);
    EXPECT_TRUE(log.AppendAtEnd("a\r\n"));
    // Another program appends meanwhile: its line must not be overwritten.
    {
        std::ofstream other(std::filesystem::u8path(dir.file("log.txt")), std::ios::binary | std::ios::app);
        other << "other\r\n";
        ASSERT_TRUE(other.good());
    }
    // The file ended at byte 8 after the first append and at 15 after the foreign line, so the end
    // has to be looked up anew for each append.
    EXPECT_TRUE(log.AppendAtEnd("b\r\n"));
    // Others may still read it.
    EXPECT_EQ(dir.read("log.txt"), "old\r\na\r\nother\r\nb\r\n");
}

TEST(LogStream, OpenAndCreateFailuresNameTheFile) {
    TempDir dir;
    dir.write("ro.txt", "x");
    ASSERT_TRUE(platform::SetReadOnly(dir.appDir() + "ro.txt", true));
    dir.write("plain", "x");
    struct Case {
        std::string path;
        LogStream::Mode mode;
        const char* prefix;
    } cases[] = {
        {dir.appDir() + "missing.txt", LogStream::Mode::OpenExisting, "Cannot open file"},
        {dir.appDir() + "ro.txt", LogStream::Mode::OpenExisting, "Cannot open file"},
        {dir.appDir() + "plain\\log.txt", LogStream::Mode::CreateNew, "Cannot create file"},
        {dir.appDir(), LogStream::Mode::CreateNew, "Cannot create file"},
    };
    for (const auto& c : cases) {
        std::string msg = ErrorOf([&] { LogStream log(c.path, c.mode); });
        EXPECT_TRUE(StartsWith(msg, std::string(c.prefix) + " \"" + c.path + "\". ")) << msg;
        // The 5 counts the blank, the two quotes, the full stop and the blank after it. Anything
        // longer means that a system message follows.
        EXPECT_GT(msg.size(), std::string(c.prefix).size() + c.path.size() + 5) << "no system message: " << msg;
    }
    EXPECT_EQ(dir.read("ro.txt"), "x");
}

TEST(LogStream, WholeFileReadAndRewrite) {
    TempDir dir;
    const std::string path = dir.appDir() + "f.txt";
    dir.write("f.txt", std::string(100000, 'a'));
    EXPECT_EQ(platform::ReadWholeFileShared(path), std::string(100000, 'a'));
    // The old content is far longer, so without truncation 99995 letters would remain behind
    // "short".
    platform::RewriteFileExclusive(path, "short");
    EXPECT_EQ(dir.read("f.txt"), "short");
    platform::RewriteFileExclusive(dir.appDir() + "new.txt", "");
    EXPECT_TRUE(dir.exists("new.txt"));

    EXPECT_TRUE(StartsWith(ErrorOf([&] { platform::ReadWholeFileShared(dir.appDir() + "missing"); }), "Cannot open file"));
    EXPECT_TRUE(StartsWith(ErrorOf([&] { platform::ReadWholeFileShared(dir.appDir()); }), "Cannot open file"));
    EXPECT_TRUE(StartsWith(ErrorOf([&] { platform::RewriteFileExclusive(dir.appDir() + "no\\f", "x"); }), "Cannot create file"));
}

} // namespace
