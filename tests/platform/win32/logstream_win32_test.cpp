// The log's sharing on Windows, as other programs meet it: the system's share modes.
#include "platform/LogStream.h"


#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/support/win32/Child.h"

namespace {

using testsupport::Wide;

using platform::LogStream;
using testsupport::TempDir;


// Another program opening the file with the given access, sharing everything: the error, or 0.
DWORD OtherOpen(const std::string& native, DWORD access) {
    const HANDLE h = ::CreateFileW(Wide(native).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    ::CloseHandle(h);
    return 0;
}

TEST(LogStreamSharing, NewLogIsClosedToEveryOtherOpener) {
    TempDir dir;
    const std::string native = dir.file("log.txt");
    {
        LogStream log(dir.appDir() + "log.txt", LogStream::Mode::CreateNew);
        EXPECT_TRUE(log.AppendAtEnd("one\r\n"));
        EXPECT_EQ(OtherOpen(native, GENERIC_READ), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(OtherOpen(native, GENERIC_WRITE), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(dir.read("log.txt"), "");
    }
    EXPECT_EQ(OtherOpen(native, GENERIC_READ), 0u);
    EXPECT_EQ(dir.read("log.txt"), "one\r\n");
}

TEST(LogStreamSharing, ExistingLogMayBeReadAndWrittenButNotDeletedOrRenamed) {
    TempDir dir;
    dir.write("log.txt", "old\r\n");
    const std::string native = dir.file("log.txt");
    LogStream log(dir.appDir() + "log.txt", LogStream::Mode::OpenExisting);
    EXPECT_EQ(OtherOpen(native, GENERIC_READ), 0u);
    EXPECT_EQ(OtherOpen(native, GENERIC_WRITE), 0u);
    EXPECT_FALSE(::DeleteFileW(Wide(native).c_str()));
    EXPECT_FALSE(::MoveFileW(Wide(native).c_str(), Wide(dir.file("moved.txt")).c_str()));
    EXPECT_TRUE(dir.exists("log.txt"));
    // The trim's read lets others read but not write: it cannot start while the log is open for writing.
    EXPECT_THROW(platform::ReadWholeFileShared(dir.appDir() + "log.txt"), platform::FileStreamError);
}

TEST(LogStreamSharing, TrimReadLetsOthersReadButNotWrite) {
    TempDir dir;
    dir.write("log.txt", "a\r\n");
    const std::string native = dir.file("log.txt");
    // Another program writing the log: the trim cannot read it.
    const HANDLE writer = ::CreateFileW(Wide(native).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    try {
        platform::ReadWholeFileShared(dir.appDir() + "log.txt");
        ADD_FAILURE() << "read while another program writes";
    } catch (const platform::FileStreamError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + dir.appDir() + "log.txt\". ", 0), 0u) << e.what();
    }
    ::CloseHandle(writer);
    // Another program only reading it: the trim reads.
    const HANDLE reader = ::CreateFileW(Wide(native).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::ReadWholeFileShared(dir.appDir() + "log.txt"), "a\r\n");
    ::CloseHandle(reader);
}

} // namespace
