// The log's sharing on Linux: advisory locks, which bind only openers that take them.
#include "platform/LogStream.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

using platform::LogStream;
using testsupport::TempDir;

TEST(LogStream, LocksBindOnlyOpenersThatTakeThem) {
    TempDir dir;
    const std::string path = dir.appDir() + "log.txt";
    {
        LogStream log(path, LogStream::Mode::CreateNew);
        EXPECT_TRUE(log.AppendAtEnd("one\r\n"));
        EXPECT_EQ(dir.read("log.txt"), "one\r\n"); // a plain reader is not held off
    }
    dir.write("old.txt", "old\r\n");
    LogStream log(dir.appDir() + "old.txt", LogStream::Mode::OpenExisting);
    EXPECT_TRUE(log.AppendAtEnd("a\r\n"));
    // The trim's shared read takes no lock that an open for appending holds against it.
    EXPECT_EQ(platform::ReadWholeFileShared(dir.appDir() + "old.txt"), "old\r\na\r\n");
}

} // namespace
