// 20 files of 50 MiB fetched from a loopback server by five download workers at a time (each saves its
// file and checks its digest), against curl fetching the same files from the same server with
// --parallel --parallel-max 5. Printed as a ratio of the two wall times.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/DownThread.h"
#include "engine/Md5.h"
#include "engine/Settings.h"
#include "engine/Shared.h"
#include "platform/Thread.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFiles = 20;
constexpr std::size_t kFileBytes = std::size_t{50} << 20;
constexpr int kParallel = 5;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

platform::CriticalSection BenchCountLock;

std::vector<std::string> MakeFiles(const testsupport::TempDir& td) {
    std::vector<std::string> digests;
    std::string content(kFileBytes, '\0');
    uint32_t seed = 7;
    for (int i = 0; i < kFiles; ++i) {
        for (std::size_t j = 0; j < content.size(); j += 4) {
            seed = seed * 1664525u + 1013904223u;
            content[j] = static_cast<char>(seed >> 24);
        }
        std::ofstream(td.file("f" + std::to_string(i)), std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        MD5_CTX ctx;
        MD5Init(ctx);
        MD5Update(ctx, content.data(), static_cast<uint32_t>(content.size()));
        digests.push_back(DigestToHex(MD5Final(ctx)));
    }
    return digests;
}

double RunWorkers(const testsupport::HttpTestServer& server, const testsupport::TempDir& out,
                  const std::vector<std::string>& digests) {
    platform::InstallQueueDispatcher();
    ActiveDownloads = 0;
    DoneDownloads = 0;
    CountLock = &BenchCountLock;
    UseProxy = false;
    UpdateOk = true;
    StopUpdate = false;
    AppDir = out.appDir();
    const auto start = Clock::now();
    int next = 0;
    while (DoneDownloads < kFiles && !StopUpdate) {
        // Five under way at all times: a new one as soon as one is counted done.
        while (next < kFiles && next - DoneDownloads < kParallel) {
            const std::string name = "f" + std::to_string(next);
            DownThread::Create(server.url("/" + name), AppDir + name + ".tmp",
                               digests[static_cast<std::size_t>(next)]);
            ++next;
        }
        platform::CheckSynchronize(5);
    }
    const double seconds = Seconds(Clock::now() - start);
    return UpdateOk && DoneDownloads == kFiles ? seconds : -1;
}

double RunCurl(const testsupport::HttpTestServer& server, const testsupport::TempDir& out) {
    std::vector<std::string> args = {"curl",       "--silent",       "--fail",
                                     "--parallel", "--parallel-max", std::to_string(kParallel)};
    for (int i = 0; i < kFiles; ++i) {
        args.push_back("-o");
        args.push_back(out.file("f" + std::to_string(i)));
        args.push_back(server.url("/f" + std::to_string(i)));
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    const double seconds = Seconds(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    for (int i = 0; i < kFiles; ++i)
        if (std::filesystem::file_size(out.file("f" + std::to_string(i))) != kFileBytes) return -1;
    return seconds;
}

void BM_Download(benchmark::State& state) {
    testsupport::TempDir source;
    const std::vector<std::string> digests = MakeFiles(source);
    testsupport::HttpTestServer server(source.path());

    double workers = 0, curl = 0;
    for (auto _ : state) {
        testsupport::TempDir workerOut, curlOut;
        // Each run starts with no dirty pages of an earlier write pending, so neither pays for another.
        ::sync();
        workers = RunWorkers(server, workerOut, digests);
        ::sync();
        curl = RunCurl(server, curlOut);
        state.SetIterationTime(workers);
    }
    if (workers < 0 || curl < 0) {
        state.SkipWithError("a download failed");
        return;
    }
    state.counters["workers_s"] = workers;
    state.counters["curl_s"] = curl;
    state.counters["ratio"] = workers / curl;
    std::printf("20 x 50 MiB, 5 at a time: workers %.2f s, curl --parallel %.2f s; ratio %.2f\n", workers,
                curl, workers / curl);
}

BENCHMARK(BM_Download)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
