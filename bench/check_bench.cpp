// One check of a tree of 10,000 files (1 GiB in all) against its floor: the worker's own pauses
// (2n of them, at the measured length of a 1 ms pause) plus hashing every byte at the measured digest
// speed. Printed as a ratio: 1.0 would be a check that costs nothing beyond those two.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/CheckUpThread.h"
#include "engine/Md5.h"
#include "engine/Settings.h"
#include "engine/Shared.h"
#include "platform/DateTime.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr std::size_t kFileBytes = (std::size_t{1} << 30) / (kFolders * kFilesPerFolder);

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double MeasuredPauseSeconds() {
    constexpr int n = 500;
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        platform::Sleep(1);
    return Seconds(Clock::now() - start) / n;
}

double MeasuredDigestBytesPerSecond() {
    std::string block(64 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 2654435761u >> 13);
    MD5_CTX ctx;
    MD5Init(ctx);
    const auto start = Clock::now();
    MD5Update(ctx, block.data(), static_cast<uint32_t>(block.size()));
    benchmark::DoNotOptimize(MD5Final(ctx));
    return static_cast<double>(block.size()) / Seconds(Clock::now() - start);
}

// The tree, and a server manifest that matches it (so the comparison walks every key).
void BuildTree(const testsupport::TempDir& td, std::string& manifest) {
    std::string content(kFileBytes, '\0');
    manifest = "[UpdateDec]\r\nFileVer=1.0\r\n[FileMD5Value]\r\n";
    uint32_t seed = 1;
    for (int d = 0; d < kFolders; ++d) {
        const std::string folder = "dir_" + std::to_string(d);
        std::filesystem::create_directories(td.file(folder));
        for (int f = 0; f < kFilesPerFolder; ++f) {
            for (std::size_t i = 0; i < content.size(); i += 4) {
                seed = seed * 1664525u + 1013904223u;
                content[i] = static_cast<char>(seed >> 24);
            }
            const std::string name = "file_" + std::to_string(f) + ".bin";
            std::ofstream(td.file(folder + "/" + name), std::ios::binary)
                .write(content.data(), static_cast<std::streamsize>(content.size()));
            MD5_CTX ctx;
            MD5Init(ctx);
            MD5Update(ctx, content.data(), static_cast<uint32_t>(content.size()));
            manifest += folder + "\\" + name + "=" + DigestToHex(MD5Final(ctx)) + "\r\n";
        }
    }
}

void BM_CheckTree(benchmark::State& state) {
    testsupport::TempDir td;
    std::string manifest;
    BuildTree(td, manifest);
    testsupport::HttpTestServer server;
    server.setBody("/rel/SerValueMD5.ini", manifest);

    AppDir = td.appDir();
    BaseUrl = server.url("/rel/");
    IsSelfOpen = true;
    UpdateList = std::make_unique<TStringList>();

    ::sync(); // the tree's writes are not paid for by the check
    const double pause = MeasuredPauseSeconds();
    const double digest = MeasuredDigestBytesPerSecond();
    const double n = kFolders * kFilesPerFolder;
    const double floor = 2 * n * pause + static_cast<double>(kFileBytes) * n / digest;

    double checkSeconds = 0;
    for (auto _ : state) {
        CheckDone = false;
        const auto start = Clock::now();
        new CheckUpThread(AppDir);
        while (!CheckDone.load(std::memory_order_acquire))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        checkSeconds = Seconds(Clock::now() - start);
        state.SetIterationTime(checkSeconds);
    }
    if (CheckState.load() != csNoUpdates || !UpdateList->empty())
        state.SkipWithError("the check did not come out clean");
    state.counters["check_s"] = checkSeconds;
    state.counters["floor_s"] = floor;
    state.counters["pause_ms"] = pause * 1000;
    state.counters["md5_MiBps"] = digest / (1 << 20);
    state.counters["ratio"] = checkSeconds / floor;
    std::printf("check of %d files (1 GiB): %.2f s; floor %.2f s (2n pauses of %.3f ms + MD5 at %.0f MiB/s); "
                "ratio %.2f\n",
                static_cast<int>(n), checkSeconds, floor, pause * 1000, digest / (1 << 20),
                checkSeconds / floor);
    UpdateList.reset();
}

BENCHMARK(BM_CheckTree)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
