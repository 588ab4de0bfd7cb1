// Linux has no regional patterns: stamps are written and read with one fixed pair.
#include <gtest/gtest.h>

#include "platform/DateTime.h"

namespace {

using namespace platform;

TEST(DateTimeFixed, LinuxWritesAndReadsTheFixedPair) {
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 5, 6, 13, 4, 5)), "2024/5/6 13:04:05");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 5, 6, 0, 0, 0)), "2024/5/6");
    TDateTime v = -1;
    ASSERT_TRUE(TryStrToDateTime("2030/1/9 23:59:59", v));
    EXPECT_EQ(MinutesBetween(v, EncodeDateTime(2030, 1, 9, 23, 59, 59)), 0);
    EXPECT_FALSE(TryStrToDateTime("5/6/2024 1:04:05 PM", v));
    EXPECT_EQ(FormatLogTime(EncodeDateTime(2024, 5, 6, 0, 5, 0)), "2024-05-06 00:05:00");
}

} // namespace
