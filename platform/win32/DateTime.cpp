// The clock, the pause and the regional patterns of the user's settings.
#include "platform/DateTime.h"

#include "platform/win32/Wide.h"

#include <timeapi.h>

#include <atomic>

namespace platform {

namespace {

std::string LocaleText(LCTYPE type) {
    wchar_t buf[128];
    const int n = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buf, static_cast<int>(std::size(buf)));
    return n > 0 ? win32::FromWideLossy(std::wstring_view(buf, static_cast<std::size_t>(n - 1))) : std::string();
}

} // namespace

TDateTime Now() {
    SYSTEMTIME t;
    ::GetLocalTime(&t);
    return EncodeDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
}

DateTimePatterns LocalDateTimePatterns() {
    DateTimePatterns p;
    p.ShortDate = LocaleText(LOCALE_SSHORTDATE);
    p.LongTime = LocaleText(LOCALE_STIMEFORMAT);
    p.TimeSeparator = LocaleText(LOCALE_STIME);
    p.AmDesignator = LocaleText(LOCALE_S1159);
    p.PmDesignator = LocaleText(LOCALE_S2359);
    for (int m = 0; m < 12; ++m) {
        p.MonthNames[static_cast<std::size_t>(m)] = LocaleText(LOCALE_SMONTHNAME1 + m);
        p.MonthAbbreviations[static_cast<std::size_t>(m)] = LocaleText(LOCALE_SABBREVMONTHNAME1 + m);
    }
    // The system counts the days from Monday, the patterns from Sunday.
    for (int d = 0; d < 7; ++d) {
        const LCTYPE offset = static_cast<LCTYPE>((d + 6) % 7);
        p.DayNames[static_cast<std::size_t>(d)] = LocaleText(LOCALE_SDAYNAME1 + offset);
        p.DayAbbreviations[static_cast<std::size_t>(d)] = LocaleText(LOCALE_SABBREVDAYNAME1 + offset);
    }
    return p;
}

void Sleep(unsigned milliseconds) {
    // A pause follows the system timer's resolution: about 15.6 ms outside a FineTimer scope.
    ::Sleep(milliseconds);
}

namespace {
std::atomic<int> g_fineTimers{0};
} // namespace

FineTimer::FineTimer() : held_(::timeBeginPeriod(1) == TIMERR_NOERROR) {
    if (held_) ++g_fineTimers;
}

FineTimer::~FineTimer() {
    if (!held_) return;
    ::timeEndPeriod(1);
    --g_fineTimers;
}

int FineTimersHeld() {
    return g_fineTimers.load();
}

} // namespace platform
