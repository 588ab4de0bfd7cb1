// Time stamps and log times on Windows follow the user's regional settings as they stand; a short
// pause takes a high-resolution timer of its own thread where the system has one.
#include "platform/DateTime.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform;

// Sets regional values of the user for one test and puts the former ones back.
class RegionalSettings : public ::testing::Test {
  protected:
    void Set(LCTYPE type, const wchar_t* value) {
        wchar_t old[128];
        ASSERT_GT(::GetLocaleInfoW(LOCALE_USER_DEFAULT, type, old, 128), 0);
        saved_.emplace_back(type, old);
        ASSERT_TRUE(::SetLocaleInfoW(LOCALE_USER_DEFAULT, type, value));
    }
    void TearDown() override {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            ::SetLocaleInfoW(LOCALE_USER_DEFAULT, it->first, it->second.c_str());
    }

  private:
    std::vector<std::pair<LCTYPE, std::wstring>> saved_;
};

TEST_F(RegionalSettings, StampsFollowThePatternsOfTheUser) {
    Set(LOCALE_SSHORTDATE, L"dd.MM.yyyy");
    Set(LOCALE_STIMEFORMAT, L"HH:mm:ss");
    const TDateTime moment = EncodeDateTime(2024, 5, 6, 13, 4, 5);
    const std::string written = DateTimeToStr(moment);
    EXPECT_EQ(written, "06.05.2024 13:04:05");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 5, 6, 0, 0, 0)), "06.05.2024");
    TDateTime back = -1;
    ASSERT_TRUE(TryStrToDateTime(written, back));
    EXPECT_EQ(MinutesBetween(back, moment), 0);

    // The user changes the patterns between two starts: the old stamp no longer reads.
    Set(LOCALE_SSHORTDATE, L"yyyy/M/d");
    Set(LOCALE_STIMEFORMAT, L"tt h:mm:ss");
    Set(LOCALE_S1159, L"上午");
    Set(LOCALE_S2359, L"下午");
    EXPECT_FALSE(TryStrToDateTime(written, back));
    const std::string now = DateTimeToStr(moment);
    EXPECT_EQ(now, "2024/5/6 \xCF\xC2\xCE\xE7 1:04:05"); // 下午, in cp936
    ASSERT_TRUE(TryStrToDateTime(now, back));
    EXPECT_EQ(MinutesBetween(back, moment), 0);
}

TEST_F(RegionalSettings, LogTimeTakesTheTimeSeparator) {
    Set(LOCALE_STIME, L".");
    EXPECT_EQ(FormatLogTime(EncodeDateTime(2024, 5, 6, 0, 5, 0)), "2024-05-06 00.05.00");
}

// The timer objects the process holds, as the system names each handle's type. Handle values are
// multiples of 4; a test process holds far fewer than the values walked.
int TimerObjectsOfProcess() {
    using Query = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    if (!query) return -1;
    struct TypeName {
        USHORT length, maximumLength;
        wchar_t* buffer;
    };
    int timers = 0;
    for (ULONG_PTR value = 4; value < 4 * 4096; value += 4) {
        alignas(8) unsigned char info[1024];
        if (query(reinterpret_cast<HANDLE>(value), 2 /* the object's type */, info, sizeof info, nullptr) != 0)
            continue;
        const auto* name = reinterpret_cast<const TypeName*>(info);
        if (std::wstring_view(name->buffer, name->length / sizeof(wchar_t)) == L"Timer") ++timers;
    }
    return timers;
}

// Whether the system makes high-resolution waitable timers (Windows 10 1803 on; earlier systems
// refuse the flag).
bool SystemHasHighResolutionTimers() {
    HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0x2 /* CREATE_WAITABLE_TIMER_HIGH_RESOLUTION */,
                                            SYNCHRONIZE);
    if (!timer) return false;
    ::CloseHandle(timer);
    return true;
}

// The default system timer makes a pause of 1 ms last a tick of about 15.6 ms; the high-resolution
// timer does not, whatever the system timer runs at. Each thread that pauses takes one such timer,
// keeps it over its pauses and gives it back when it ends (the check starts a thread every run).
// Threads the system keeps in the process may make timers of their own meanwhile: a round in which
// they did is measured again.
TEST(Pauses, TakeAHighResolutionTimerOfTheirOwnThreadWhileItLives) {
    {
        const int before = TimerObjectsOfProcess();
        HANDLE own = ::CreateWaitableTimerW(nullptr, FALSE, nullptr);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(TimerObjectsOfProcess(), before + 1) << "the count sees a timer";
        ::CloseHandle(own);
    }
    const int perThread = SystemHasHighResolutionTimers() ? 1 : 0;
    struct Round {
        int before = 0, firstPause = 0, morePauses = 0, twoThreads = 0, after = 0;
    };
    std::vector<Round> rounds;
    for (int round = 0; round < 5; ++round) {
        Round r;
        std::mutex m;
        std::condition_variable cv;
        int paused = 0;
        bool release = false;
        auto worker = [&](bool first) {
            platform::Sleep(1);
            if (first) {
                r.firstPause = TimerObjectsOfProcess();
                for (int i = 0; i < 3; ++i)
                    platform::Sleep(1);
                r.morePauses = TimerObjectsOfProcess();
            }
            std::unique_lock lock(m);
            ++paused;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        };
        r.before = TimerObjectsOfProcess();
        std::thread a(worker, true);
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return paused == 1; });
        }
        std::thread b(worker, false);
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return paused == 2; });
            r.twoThreads = TimerObjectsOfProcess();
            release = true;
            cv.notify_all();
        }
        a.join();
        b.join();
        r.after = TimerObjectsOfProcess();
        rounds.push_back(r);
        if (r.firstPause == r.before + perThread && r.morePauses == r.firstPause &&
            r.twoThreads == r.before + 2 * perThread && r.after == r.before)
            return;
    }
    for (const Round& r : rounds)
        ADD_FAILURE() << "timers before " << r.before << ", after a thread's first pause " << r.firstPause
                      << ", after its further pauses " << r.morePauses << ", with a second thread paused "
                      << r.twoThreads << ", after both ended " << r.after << " (each pausing thread takes "
                      << perThread << ")";
}

} // namespace
