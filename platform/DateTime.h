#pragma once
// Date-time values as the updater counts them: days since 30 December 1899, the time of day as the
// fraction. Linux has no regional patterns, so one fixed pair serves for writing and reading:
// short date "yyyy/m/d", long time "h:nn:ss", time separator ":".
#include <cstdint>
#include <string>

namespace platform {

using TDateTime = double;

TDateTime Now(); // local time, to the millisecond
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms = 0);
// Date alone when the time of day is exactly midnight, else date, one blank and time.
std::string DateTimeToStr(TDateTime value);
// Reads what DateTimeToStr writes (also a date alone, or a number / time alone as a time on day zero).
bool TryStrToDateTime(const std::string& text, TDateTime& value);
// Whole minutes between two moments: |a - b| * 1440, fractions dropped toward zero.
int64_t MinutesBetween(TDateTime a, TDateTime b);
// "yyyy-mm-dd hh:nn:ss" for a log line.
std::string FormatLogTime(TDateTime value);

void Sleep(unsigned milliseconds);

} // namespace platform
