// The clock, the pause and the regional patterns of the user's settings.
#include "platform/DateTime.h"

#include "platform/win32/Wide.h"

#include <timeapi.h>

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

namespace {

// Older headers lack it; Windows 10 1803 and later take it, earlier systems refuse the flag.
constexpr DWORD kHighResolutionTimer = 0x00000002; // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

// The calling thread's pause timer: made on its first pause, closed when the thread ends. Its
// resolution is the timer's own, whatever the system timer runs at, so it neither needs the system
// timer raised nor is subject to the rules that ignore a hidden window's request to raise it.
class PauseTimer {
  public:
    PauseTimer()
        : handle_(::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer,
                                           TIMER_MODIFY_STATE | SYNCHRONIZE)) {}
    ~PauseTimer() {
        if (handle_) ::CloseHandle(handle_);
    }
    PauseTimer(const PauseTimer&) = delete;
    PauseTimer& operator=(const PauseTimer&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

// Null where the system has no high-resolution timer.
HANDLE ThreadPauseTimer() {
    thread_local const PauseTimer timer;
    return timer.get();
}

} // namespace

void Sleep(unsigned milliseconds) {
    if (milliseconds > 0) {
        if (HANDLE timer = ThreadPauseTimer()) {
            LARGE_INTEGER due;
            due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000; // relative, in 100 ns
            if (::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
                ::WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0)
                return;
        }
    }
    // Without that timer the pause follows the system timer: about 15.6 ms outside a FineTimer scope.
    ::Sleep(milliseconds);
}

// A thread whose pauses take the high-resolution timer leaves the system timer alone: raising it
// costs power for the whole machine.
FineTimer::FineTimer() : held_(!ThreadPauseTimer() && ::timeBeginPeriod(1) == TIMERR_NOERROR) {}

FineTimer::~FineTimer() {
    if (held_) ::timeEndPeriod(1);
}

} // namespace platform
