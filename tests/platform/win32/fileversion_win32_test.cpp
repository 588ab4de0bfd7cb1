// The file version on Windows, read through the system's version functions from a real version
// resource (the test helper program's).
#include "platform/FileVersion.h"

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/win32/Child.h"

namespace {

using testsupport::TempDir;

TEST(FileVersionWin32, FixedVersionOfARealResource) {
    TempDir dir;
    testsupport::CopyHelper(dir.file("有版本.exe"), "x");
    dir.write("text.exe", "just text, no image\n");
    dir.write("empty.exe", "");
    uint32_t ms = 0, ls = 0;
    ASSERT_TRUE(platform::ReadFixedFileVersion(dir.appDir() + "\xD3\xD0\xB0\xE6\xB1\xBE.exe", ms, ls)); // 有版本.exe
    EXPECT_EQ(ms, (2u << 16) | 10u);
    EXPECT_EQ(ls, (0u << 16) | 3u);
    // An image without a version resource (this test program), and files that are no image.
    EXPECT_FALSE(platform::ReadFixedFileVersion(platform::ExecutablePath(), ms, ls));
    for (const char* name : {"text.exe", "empty.exe", "missing.exe"})
        EXPECT_FALSE(platform::ReadFixedFileVersion(dir.appDir() + name, ms, ls)) << name;
}

} // namespace
