// One check of a tree of 10,000 files (1 GiB in all) against its floor: the worker's own pauses (one
// per directory entry that the listing examines, "." and ".." and folders included, and one per
// manifest entry, at the measured length of a 1 ms pause) plus hashing every byte. Printed as two
// ratios, 1.0 being a check that costs nothing beyond its floor: with the hashing floor taken as the
// digest's speed over bytes in memory, and as MD5File's own reads of the same files.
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
#include "platform/Files.h"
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

// One pause as the check makes it (platform::Sleep), or as a plain 1 ms sleep of the thread.
double MeasuredPauseSeconds(bool platformSleep) {
    constexpr int n = 500;
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) {
        if (platformSleep)
            platform::Sleep(1);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Seconds(Clock::now() - start) / n;
}

// What the check will pause for and hash. The pauses of the listing and the manifest: one per entry
// of every folder listed ("." and ".." included), and one per file written to the manifest. Names with
// "~" or "$" are not entered.
void WalkTree(const std::string& dir, long& pauses, TStringList& files) {
    for (const auto& entry : platform::ListDirectory(dir)) {
        ++pauses;
        const std::string& name = entry.name;
        if (name == "." || name == ".." || name.find_first_of("~$") != std::string::npos) continue;
        if (entry.isDirectory) {
            WalkTree(dir + name + "\\", pauses, files);
        } else {
            ++pauses;
            files.push_back(dir + name);
        }
    }
}

// MD5File over every file, one after the other, with nothing else in between.
double FileDigestSeconds(const TStringList& files) {
    const auto start = Clock::now();
    for (const auto& path : files)
        benchmark::DoNotOptimize(MD5File(path));
    return Seconds(Clock::now() - start);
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
    // Measured before the process's first platform::Sleep: threads inherit the timer slack.
    const double plainPause = MeasuredPauseSeconds(false);
    const double pause = MeasuredPauseSeconds(true);
    const double digest = MeasuredDigestBytesPerSecond();
    const double n = kFolders * kFilesPerFolder;
    long pauses = 0;
    TStringList files;
    WalkTree(AppDir, pauses, files);
    const double read = FileDigestSeconds(files);
    const double floor = static_cast<double>(pauses) * pause + static_cast<double>(kFileBytes) * n / digest;
    const double readFloor = static_cast<double>(pauses) * pause + read;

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
    state.counters["read_floor_s"] = readFloor;
    state.counters["pauses"] = static_cast<double>(pauses);
    state.counters["pause_ms"] = pause * 1000;
    state.counters["plain_pause_ms"] = plainPause * 1000;
    state.counters["md5_MiBps"] = digest / (1 << 20);
    state.counters["ratio"] = checkSeconds / floor;
    state.counters["read_ratio"] = checkSeconds / readFloor;
    std::printf("check of %d files (1 GiB): %.2f s\n"
                "  pauses: %ld at %.3f ms (a plain 1 ms sleep of a thread: %.3f ms)\n"
                "  floor %.2f s with MD5 at %.0f MiB/s in memory: ratio %.2f\n"
                "  floor %.2f s with MD5File's reads (%.2f s): ratio %.2f\n",
                static_cast<int>(n), checkSeconds, pauses, pause * 1000, plainPause * 1000, floor,
                digest / (1 << 20), checkSeconds / floor, readFloor, read, checkSeconds / readFloor);
    UpdateList.reset();
}

BENCHMARK(BM_CheckTree)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
