#pragma once
// Date-time values as the updater counts them: days since 30 December 1899, the time of day as the
// fraction. Their text follows the system's regional patterns where the operating system has them;
// Linux has none, so there one fixed pair serves for writing and reading: short date "yyyy/M/d",
// long time "H:mm:ss", time separator ":".
#include <array>
#include <cstdint>
#include <string>

namespace platform {

using TDateTime = double;

TDateTime Now(); // local time, to the millisecond
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms = 0);

// The patterns a date-time text is written and read with, in the operating system's notation:
// d dd (day), ddd dddd (day name), M MM (month), MMM MMMM (month name), y yy yyyy (year), h hh (hour of
// 12), H HH (hour of 24), m mm (minute), s ss (second), t tt (the AM/PM designator, its first character
// or whole), g gg (era, left out), text in single quotes ('' for a quote), every other character as
// it stands. Texts are cp936.
struct DateTimePatterns {
    std::string ShortDate;
    std::string LongTime;
    std::string TimeSeparator = ":"; // stands for ":" in the log line's time
    std::string AmDesignator = "AM";
    std::string PmDesignator = "PM";
    std::array<std::string, 12> MonthNames{}, MonthAbbreviations{}; // January first
    std::array<std::string, 7> DayNames{}, DayAbbreviations{};      // Sunday first
};
// The system's patterns as they stand now: the operating system's regional settings, or the fixed pair.
DateTimePatterns LocalDateTimePatterns();

// The date in the short-date pattern, then, unless the time of day is exactly midnight (to the
// second), one blank and the time in the long-time pattern.
std::string FormatDateTime(TDateTime value, const DateTimePatterns& patterns);
// Reads what FormatDateTime writes with the same patterns back to its moment. Also read: a date alone
// (midnight), a time alone (on day zero), a time cut after its hour or minute when the pattern has no
// designator, one- or two-digit numbers whatever the pattern's width, runs of blanks for a blank, and
// blanks around the text. False for anything else.
bool ParseDateTime(const std::string& text, const DateTimePatterns& patterns, TDateTime& value);

// Both with LocalDateTimePatterns().
std::string DateTimeToStr(TDateTime value);
bool TryStrToDateTime(const std::string& text, TDateTime& value);

// Whole minutes between two moments: |a - b| * 1440, fractions dropped toward zero.
int64_t MinutesBetween(TDateTime a, TDateTime b);
// "yyyy-mm-dd hh:nn:ss" for a log line, ":" being the system's time separator.
std::string FormatLogTime(TDateTime value);

// A pause of about the milliseconds asked, 1 ms included: on Windows through a high-resolution
// waitable timer of the calling thread where the system has one (Windows 10 1803 on), else through the
// system timer (about 15.6 ms a tick outside a FineTimer scope); on Linux with the thread's timer slack
// made tight.
void Sleep(unsigned milliseconds);

// Held over each stretch of work that pauses often (1 ms at a time), and no longer: where the calling
// thread's pauses follow the system timer (Windows before 10 1803), it runs the system timer at 1 ms
// while it lives, a cost to the whole machine's power, so never for the life of the process. Elsewhere
// it does nothing.
class FineTimer {
  public:
    FineTimer();
    ~FineTimer();
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;

  private:
    bool held_;
};

} // namespace platform
