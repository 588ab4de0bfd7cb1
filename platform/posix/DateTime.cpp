#include "platform/DateTime.h"

#include <chrono>
#include <ctime>
#include <sys/prctl.h>
#include <thread>

namespace platform {

TDateTime Now() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm;
    localtime_r(&ts.tv_sec, &tm);
    return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          static_cast<int>(ts.tv_nsec / 1000000));
}

// Linux has no regional patterns: the fixed pair, in writing and in reading.
DateTimePatterns LocalDateTimePatterns() {
    DateTimePatterns p;
    p.ShortDate = "yyyy/M/d";
    p.LongTime = "H:mm:ss";
    p.TimeSeparator = ":";
    return p;
}

void Sleep(unsigned milliseconds) {
    // The default timer slack of 50 us lengthens every short pause; the check pauses once per entry,
    // and a pause of 1 ms should last about that.
    thread_local const bool tight = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)tight;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Sleep's timer slack is tight for every pause already: nothing more to hold.
FineTimer::FineTimer() : held_(false) {}

FineTimer::~FineTimer() = default;

} // namespace platform
