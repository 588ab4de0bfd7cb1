// The pause of 1 ms as the updater makes it (platform::Sleep inside a FineTimer scope, as the log trim,
// the check, the rollback and the removal of temporary files pause) against the system's plain pause
// of 1 ms (nanosleep on Linux, ::Sleep(1) on Windows), each run on a fresh thread of this process over
// the same count. Printed as a ratio: 1.0 is a pause as long as the plain one; the log trim's 500
// pauses cost 500 times the printed length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "platform/DateTime.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPauses = 500;

void PlainPause() {
#ifdef _WIN32
    ::Sleep(1);
#else
    timespec ms{0, 1000000};
    while (::nanosleep(&ms, &ms) != 0) {
    }
#endif
}

// Seconds per pause, on a thread of its own: a thread inherits the timer slack of the one that starts
// it, and platform::Sleep tightens its own thread's.
double SecondsPerPause(bool ours) {
    double seconds = 0;
    std::thread([&] {
        const auto start = Clock::now();
        if (ours) {
            const platform::FineTimer fine; // held over the whole stretch, as the callers do
            for (int i = 0; i < kPauses; ++i)
                platform::Sleep(1);
        } else {
            for (int i = 0; i < kPauses; ++i)
                PlainPause();
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count() / kPauses;
    }).join();
    return seconds;
}

void BM_Pause(benchmark::State& state) {
    double plain = 0, ours = 0;
    for (auto _ : state) {
        plain = SecondsPerPause(false);
        ours = SecondsPerPause(true);
        state.SetIterationTime(ours * kPauses);
    }
    state.counters["pause_ms"] = ours * 1000;
    state.counters["plain_pause_ms"] = plain * 1000;
    state.counters["ratio"] = ours / plain;
    std::printf("%d pauses of 1 ms: %.3f ms each; the system's plain pause: %.3f ms; ratio %.2f\n", kPauses,
                ours * 1000, plain * 1000, ours / plain);
}

BENCHMARK(BM_Pause)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
