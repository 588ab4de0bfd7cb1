#include "platform/DateTime.h"

#include <ctime>
#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(DateTime, DaysCountFromDayZero) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 0, 0, 0), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2024, 5, 6, 0, 0, 0), 45418.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2024, 5, 6, 18, 0, 0), 45418.75);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2024, 3, 1, 0, 0, 0) - EncodeDateTime(2024, 2, 28, 0, 0, 0), 2.0);
}

TEST(DateTime, StampTextWrittenAndReadBack) {
    struct Case {
        int y, mo, d, h, mi, s;
        const char* text;
    } cases[] = {
        {2024, 5, 6, 13, 4, 5, "2024/5/6 13:04:05"}, {2024, 5, 6, 0, 0, 0, "2024/5/6"},
        {2024, 12, 31, 0, 0, 1, "2024/12/31 0:00:01"}, {1899, 12, 30, 0, 0, 0, "1899/12/30"},
        {2030, 1, 9, 23, 59, 59, "2030/1/9 23:59:59"},
    };
    for (const auto& c : cases) {
        TDateTime v = EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(DateTimeToStr(v), c.text);
        TDateTime back = -1;
        ASSERT_TRUE(TryStrToDateTime(c.text, back)) << c.text;
        EXPECT_EQ(MinutesBetween(back, v), 0) << c.text;
        EXPECT_EQ(DateTimeToStr(back), c.text);
    }
    // The milliseconds of the moment do not reach the text.
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 5, 6, 13, 4, 5, 999)), "2024/5/6 13:04:05");
}

TEST(DateTime, OtherReadableAndUnreadableTexts) {
    TDateTime v = -1;
    ASSERT_TRUE(TryStrToDateTime("0", v));
    EXPECT_DOUBLE_EQ(v, 0.0);
    ASSERT_TRUE(TryStrToDateTime("6:00:00", v));
    EXPECT_DOUBLE_EQ(v, 0.25);
    ASSERT_TRUE(TryStrToDateTime(" 2024/05/06 13:04 ", v));
    EXPECT_EQ(DateTimeToStr(v), "2024/5/6 13:04:00");
    for (const char* bad : {"", " ", "abc", "2024/13/1", "2023/2/29", "2024/5/6 24:00:00", "2024/5/6 1:60",
                            "2024-05-06", "06.05.2024", "2024/5/6 13:04:05 PM", "2024/5", "-1", "1.5"}) {
        EXPECT_FALSE(TryStrToDateTime(bad, v)) << '"' << bad << '"';
    }
    EXPECT_TRUE(TryStrToDateTime("2024/2/29", v));
}

TEST(DateTime, WholeMinutesBetweenDropFractions) {
    const TDateTime base = EncodeDateTime(2024, 5, 6, 12, 0, 0);
    struct Case {
        TDateTime other;
        int64_t minutes;
    } cases[] = {
        {EncodeDateTime(2024, 5, 6, 18, 0, 30), 360}, {EncodeDateTime(2024, 5, 6, 18, 2, 0), 362},
        {EncodeDateTime(2024, 5, 6, 18, 0, 0), 360},  {EncodeDateTime(2024, 5, 6, 17, 59, 59), 359},
        {EncodeDateTime(2024, 5, 6, 5, 0, 0), 420},   {base, 0},
        {0.0, 45418LL * 1440 + 720},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MinutesBetween(base, c.other), c.minutes);
        EXPECT_EQ(MinutesBetween(c.other, base), c.minutes);
    }
}

TEST(DateTime, LogTimeHasTwoDigitFields) {
    EXPECT_EQ(FormatLogTime(EncodeDateTime(2024, 5, 6, 13, 4, 5)), "2024-05-06 13:04:05");
    EXPECT_EQ(FormatLogTime(EncodeDateTime(2024, 5, 6, 0, 5, 0)), "2024-05-06 00:05:00");
    EXPECT_EQ(FormatLogTime(EncodeDateTime(2024, 12, 31, 23, 59, 59, 999)), "2024-12-31 23:59:59");
}

TEST(DateTime, NowIsTheLocalTime) {
    // Compare with the C library's local time, allowing for a second that turns meanwhile.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::time_t t = std::time(nullptr);
        TDateTime now = Now();
        if (std::time(nullptr) != t) continue;
        std::tm tm;
        localtime_r(&t, &tm);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
        EXPECT_EQ(FormatLogTime(now), buf);
        return;
    }
}

} // namespace
