#include "platform/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/prctl.h>
#include <thread>

namespace platform {

namespace {

constexpr double MsPerDay = 86400000.0;

// Days from 1 January 1970 for a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

const int64_t DayZero = DaysFromCivil(1899, 12, 30);

struct Parts {
    int year, month, day, hour, minute, second, ms;
};

Parts Decode(TDateTime value) {
    // Round to the millisecond first, so that 13:04:05 does not come back as 13:04:04.999.
    auto totalMs = static_cast<int64_t>(std::llround(value * MsPerDay));
    int64_t days = totalMs / 86400000;
    int64_t msOfDay = totalMs % 86400000;
    if (msOfDay < 0) {
        msOfDay += 86400000;
        --days;
    }
    Parts p{};
    CivilFromDays(days + DayZero, p.year, p.month, p.day);
    p.hour = static_cast<int>(msOfDay / 3600000);
    p.minute = static_cast<int>(msOfDay / 60000 % 60);
    p.second = static_cast<int>(msOfDay / 1000 % 60);
    p.ms = static_cast<int>(msOfDay % 1000);
    return p;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Reads up to `maxDigits` decimal digits at s[i]; false when there is none.
bool Number(const std::string& s, std::size_t& i, int maxDigits, int& out) {
    int n = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < maxDigits) {
        n = n * 10 + (s[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0) return false;
    out = n;
    return true;
}

// "h", "h:nn" or "h:nn:ss" to the end of the text.
bool ParseTime(const std::string& s, std::size_t i, double& fraction) {
    int h = 0, n = 0, sec = 0;
    if (!Number(s, i, 2, h)) return false;
    if (i < s.size()) {
        if (s[i] != ':') return false;
        ++i;
        if (!Number(s, i, 2, n)) return false;
        if (i < s.size()) {
            if (s[i] != ':') return false;
            ++i;
            if (!Number(s, i, 2, sec)) return false;
        }
    }
    if (i != s.size() || h > 23 || n > 59 || sec > 59) return false;
    fraction = (h * 3600 + n * 60 + sec) / 86400.0;
    return true;
}

} // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int ms) {
    double days = static_cast<double>(DaysFromCivil(year, month, day) - DayZero);
    return days + (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + ms) / MsPerDay;
}

TDateTime Now() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm;
    localtime_r(&ts.tv_sec, &tm);
    return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          static_cast<int>(ts.tv_nsec / 1000000));
}

std::string DateTimeToStr(TDateTime value) {
    Parts p = Decode(value);
    char buf[64];
    if (p.hour == 0 && p.minute == 0 && p.second == 0)
        std::snprintf(buf, sizeof buf, "%04d/%d/%d", p.year, p.month, p.day);
    else
        std::snprintf(buf, sizeof buf, "%04d/%d/%d %d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
    return buf;
}

bool TryStrToDateTime(const std::string& text, TDateTime& value) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    std::string s = text.substr(b, e - b);
    if (s.empty()) return false;

    if (s.find('/') == std::string::npos) { // a time, or a number standing for hours, on day zero
        double fraction;
        if (!ParseTime(s, 0, fraction)) return false;
        value = fraction;
        return true;
    }
    std::size_t i = 0;
    int y, m, d;
    if (!Number(s, i, 4, y) || i >= s.size() || s[i++] != '/') return false;
    if (!Number(s, i, 2, m) || i >= s.size() || s[i++] != '/') return false;
    if (!Number(s, i, 2, d)) return false;
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
    double fraction = 0;
    if (i < s.size()) {
        if (s[i] != ' ') return false;
        while (i < s.size() && s[i] == ' ') ++i;
        if (!ParseTime(s, i, fraction)) return false;
    }
    value = static_cast<double>(DaysFromCivil(y, m, d) - DayZero) + fraction;
    return true;
}

int64_t MinutesBetween(TDateTime a, TDateTime b) {
    // To the millisecond first, so that a span of exactly n minutes is not cut to n - 1.
    double ms = std::round(std::fabs(a - b) * MsPerDay);
    return static_cast<int64_t>(ms / 60000.0);
}

std::string FormatLogTime(TDateTime value) {
    Parts p = Decode(value);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return buf;
}

void Sleep(unsigned milliseconds) {
    // The default timer slack of 50 us lengthens every short pause; the check pauses once per entry,
    // and a pause of 1 ms should last about that.
    thread_local const bool tight = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)tight;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace platform
