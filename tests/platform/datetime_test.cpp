#include "platform/DateTime.h"

#include <chrono>
#include <ctime>
#include <gtest/gtest.h>

#include "platform/Text.h"

namespace {

using namespace platform;

DateTimePatterns Patterns(const char* shortDate, const char* longTime) {
    DateTimePatterns p;
    p.ShortDate = shortDate;
    p.LongTime = longTime;
    return p;
}
// The fixed pair of a system without regional patterns, and two systems' regional ones.
DateTimePatterns Fixed() { return Patterns("yyyy/M/d", "H:mm:ss"); }
DateTimePatterns Us() { return Patterns("M/d/yyyy", "h:mm:ss tt"); }
DateTimePatterns De() { return Patterns("dd.MM.yyyy", "HH:mm:ss"); }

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
        EXPECT_EQ(FormatDateTime(v, Fixed()), c.text);
        TDateTime back = -1;
        ASSERT_TRUE(ParseDateTime(c.text, Fixed(), back)) << c.text;
        EXPECT_EQ(MinutesBetween(back, v), 0) << c.text;
        EXPECT_EQ(FormatDateTime(back, Fixed()), c.text);
    }
    // The milliseconds of the moment do not reach the text.
    EXPECT_EQ(FormatDateTime(EncodeDateTime(2024, 5, 6, 13, 4, 5, 999), Fixed()), "2024/5/6 13:04:05");
}

TEST(DateTime, OtherReadableAndUnreadableTexts) {
    TDateTime v = -1;
    ASSERT_TRUE(ParseDateTime("0", Fixed(), v));
    EXPECT_DOUBLE_EQ(v, 0.0);
    ASSERT_TRUE(ParseDateTime("6:00:00", Fixed(), v));
    EXPECT_DOUBLE_EQ(v, 0.25);
    ASSERT_TRUE(ParseDateTime(" 2024/05/06 13:04 ", Fixed(), v));
    EXPECT_EQ(FormatDateTime(v, Fixed()), "2024/5/6 13:04:00");
    for (const char* bad : {"", " ", "abc", "2024/13/1", "2023/2/29", "2024/5/6 24:00:00", "2024/5/6 1:60",
                            "2024-05-06", "06.05.2024", "2024/5/6 13:04:05 PM", "2024/5", "-1", "1.5"}) {
        EXPECT_FALSE(ParseDateTime(bad, Fixed(), v)) << '"' << bad << '"';
    }
    EXPECT_TRUE(ParseDateTime("2024/2/29", Fixed(), v));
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
    const std::string sep = LocalDateTimePatterns().TimeSeparator;
    EXPECT_EQ(FormatLogTime(EncodeDateTime(2024, 5, 6, 13, 4, 5)), "2024-05-06 13" + sep + "04" + sep + "05");
    EXPECT_EQ(FormatLogTime(EncodeDateTime(2024, 5, 6, 0, 5, 0)), "2024-05-06 00" + sep + "05" + sep + "00");
    EXPECT_EQ(FormatLogTime(EncodeDateTime(2024, 12, 31, 23, 59, 59, 999)),
              "2024-12-31 23" + sep + "59" + sep + "59");
}

TEST(DateTime, NowIsTheLocalTime) {
    // Compare with the C library's local time, allowing for a second that turns meanwhile. The system
    // clock is read as Now reads it (time() may lag it by a tick of a coarser clock).
    const auto seconds = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t t = seconds();
        TDateTime now = Now();
        if (seconds() != t) continue;
        const std::tm tm = *std::localtime(&t);
        const std::string sep = LocalDateTimePatterns().TimeSeparator;
        const std::string format = "%Y-%m-%d %H" + sep + "%M" + sep + "%S";
        char buf[64];
        std::strftime(buf, sizeof buf, format.c_str(), &tm);
        EXPECT_EQ(FormatLogTime(now), buf);
        return;
    }
}

// Regional patterns of other systems: 12-hour clocks with designators before or after the time,
// day-first dates, month names and quoted text. Every moment reads back to the second.
TEST(DateTime, RegionalPatternsWriteAndReadBack) {
    const DateTimePatterns us = Us(), de = De();
    DateTimePatterns tw = Patterns("yyyy/M/d", "tt hh:mm:ss");
    tw.AmDesignator = Utf8ToCp936("上午");
    tw.PmDesignator = Utf8ToCp936("下午");
    DateTimePatterns named = Patterns("ddd dd-MMM-yyyy 'wk'", "H'h'mm''ss");
    named.MonthAbbreviations = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    named.DayAbbreviations = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    struct Case {
        const DateTimePatterns* patterns;
        TDateTime moment;
        std::string text;
    } cases[] = {
        {&us, EncodeDateTime(2024, 5, 6, 13, 4, 5), "5/6/2024 1:04:05 PM"},
        {&us, EncodeDateTime(2024, 5, 6, 0, 0, 1), "5/6/2024 12:00:01 AM"},
        {&us, EncodeDateTime(2024, 5, 6, 12, 30, 0), "5/6/2024 12:30:00 PM"},
        {&us, EncodeDateTime(2024, 5, 6, 0, 0, 0), "5/6/2024"},
        {&de, EncodeDateTime(2024, 5, 6, 9, 4, 5), "06.05.2024 09:04:05"},
        {&tw, EncodeDateTime(2024, 12, 31, 23, 59, 59), "2024/12/31 " + Utf8ToCp936("下午") + " 11:59:59"},
        {&tw, EncodeDateTime(2024, 1, 2, 8, 0, 0), "2024/1/2 " + Utf8ToCp936("上午") + " 08:00:00"},
        {&named, EncodeDateTime(2024, 5, 6, 7, 8, 9), "Mon 06-May-2024 wk 7h08'09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatDateTime(c.moment, *c.patterns), c.text);
        TDateTime back = -1;
        ASSERT_TRUE(ParseDateTime(c.text, *c.patterns, back));
        EXPECT_EQ(MinutesBetween(back, c.moment), 0);
        EXPECT_EQ(FormatDateTime(back, *c.patterns), c.text);
    }
    TDateTime v = -1;
    ASSERT_TRUE(ParseDateTime("5/6/2024 1:04:05 pm", us, v)); // designators read without regard to case
    EXPECT_EQ(FormatDateTime(v, us), "5/6/2024 1:04:05 PM");
    for (const char* bad : {"5/6/2024 13:04:05", "5/6/2024 1:04:05", "5/6/2024 0:04:05 AM", "5/6/2024 1:04 PM"})
        EXPECT_FALSE(ParseDateTime(bad, us, v)) << bad;
}

// After the regional patterns change, a stamp written under the old ones that the new ones cannot
// read stays unreadable (and so counts as expired), rather than being read as another moment.
TEST(DateTime, TextOfOtherPatternsIsNotRead) {
    const DateTimePatterns us = Us(), de = De();
    const TDateTime moment = EncodeDateTime(2024, 5, 6, 13, 4, 5);
    TDateTime v = -1;
    EXPECT_FALSE(ParseDateTime(FormatDateTime(moment, Fixed()), us, v));
    EXPECT_FALSE(ParseDateTime(FormatDateTime(moment, Fixed()), de, v));
    EXPECT_FALSE(ParseDateTime(FormatDateTime(moment, us), de, v));
    EXPECT_FALSE(ParseDateTime(FormatDateTime(moment, de), Fixed(), v));
}

// Whatever the system's patterns are, a stamp written now reads back as the same moment to the second.
TEST(DateTime, SystemPatternsReadBackWhatTheyWrite) {
    const TDateTime now = Now();
    TDateTime back = -1;
    const std::string text = DateTimeToStr(now);
    ASSERT_TRUE(TryStrToDateTime(text, back)) << text;
    EXPECT_LT(std::abs(back - now) * 86400.0, 1.0) << text;
    const TDateTime midnight = EncodeDateTime(2024, 5, 6, 0, 0, 0);
    ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(midnight), back));
    EXPECT_DOUBLE_EQ(back, midnight);
}

} // namespace
