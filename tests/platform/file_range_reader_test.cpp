// Reading a few bytes of a file where asked, as a header is read.
#include "platform/Files.h"

#include <gtest/gtest.h>

#include "platform/Text.h"
#include "tests/support/TempDir.h"

namespace {

using namespace platform;
using testsupport::TempDir;

// The file holds 14 bytes: the digits at offsets 0 to 9, a NUL at 10 and "end" at 11 to 13.
TEST(FileRangeReader, ReadsWhereAskedAndStopsAtTheEnd) {
    TempDir dir;
    ASSERT_TRUE(ForceDirectories(dir.appDir() + Utf8ToCp936("头部")));
    const std::string path = dir.appDir() + Utf8ToCp936("头部\\文件.bin");
    ASSERT_TRUE(WriteFileBytes(path, std::string("0123456789") + std::string(1, '\0') + "end"));
    FileRangeReader file(path);
    ASSERT_TRUE(file.opened());
    const struct {
        uint64_t offset;
        std::size_t size;
        // A std::string, since a plain C string would end at the NUL in the third case.
        std::string bytes;
    } reads[] = {
        {3, 4, "3456"},
        {0, 2, "01"}, // back again: each read says where
        {8, 10, std::string("89") + std::string(1, '\0') + "end"},
        {14, 5, ""},
        {uint64_t(1) << 40, 5, ""},
        {5, 0, ""},
    };
    // Asking for 10 bytes at offset 8 yields only the six at 8 to 13. At offset 14 or far beyond,
    // a read still succeeds and hands back nothing.
    for (const auto& r : reads) {
        // Filled beforehand, so that a read that appends, or that leaves the string alone when it
        // finds no bytes, shows up.
        std::string bytes = "left over";
        EXPECT_TRUE(file.Read(r.offset, r.size, bytes)) << r.offset;
        EXPECT_EQ(bytes, r.bytes) << r.offset;
    }
    // Running into the end is not recorded as an error.
    EXPECT_EQ(file.error(), 0);
}

TEST(FileRangeReader, EmptyAndMissingFiles) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.appDir() + "empty", ""));
    FileRangeReader empty(dir.appDir() + "empty");
    std::string bytes = "x";
    ASSERT_TRUE(empty.opened());
    EXPECT_TRUE(empty.Read(0, 64, bytes));
    EXPECT_EQ(bytes, "");

    FileRangeReader missing(dir.appDir() + "missing");
    EXPECT_FALSE(missing.opened());
    EXPECT_NE(missing.error(), 0);
    EXPECT_FALSE(missing.Read(0, 64, bytes));
}

} // namespace
