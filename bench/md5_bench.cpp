// MD5File against OpenSSL's MD5 over the same 512 MiB file in the page cache, and against md5sum run
// as a whole process on it; prints ours / theirs throughput for each.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "engine/Md5.h"
#include "platform/Files.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

constexpr std::size_t FileBytes = std::size_t(512) << 20;
std::unique_ptr<testsupport::TempDir> dir;
std::string path;

void MakeFile() {
    dir = std::make_unique<testsupport::TempDir>();
    path = dir->appDir() + "big.bin";
    std::FILE* f = std::fopen(dir->file("big.bin").c_str(), "wb");
    if (!f) std::abort();
    std::string chunk(1 << 20, '\0');
    uint32_t x = 12345;
    for (std::size_t done = 0; done < FileBytes; done += chunk.size()) {
        for (auto& c : chunk) {
            x = x * 1664525u + 1013904223u;
            c = static_cast<char>(x >> 24);
        }
        if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) std::abort();
    }
    std::fclose(f);
}

MD5Digest OpenSslDigest() {
    MD5Digest out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    // The same reads as MD5File, so that the two differ in the digest code alone.
    platform::ReadFileInPieces(path, MD5FileWindow, [&](const unsigned char* p, std::size_t n) {
        EVP_DigestUpdate(ctx, p, n);
    });
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    return out;
}

// md5sum over the file as a process of its own; its digest text, or empty when it failed.
std::string Md5sumProcess() {
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string native = dir->file("big.bin");
    char* argv[] = {const_cast<char*>("md5sum"), const_cast<char*>(native.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return text.substr(0, 32);
}

void BM_MD5File(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MD5File(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes));
}

void BM_md5sum(benchmark::State& state) {
    for (auto _ : state)
        if (Md5sumProcess().size() != 32) state.SkipWithError("md5sum failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes));
}

void BM_OpenSSL_MD5(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(OpenSslDigest());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileBytes));
}

// Keeps the best throughput of each side for the ratio: the two take turns, so that a busy moment of
// the machine does not fall on one side only.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> best;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            double& b = best[run.run_name.function_name];
            if (it->second.value > b) b = it->second.value;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MakeFile();
    if (MD5File(path) != OpenSslDigest()) {
        std::fprintf(stderr, "digests differ\n");
        return 1;
    }
    if (Md5sumProcess() != DigestToHex(MD5File(path))) {
        std::fprintf(stderr, "md5sum gives another digest\n");
        return 1;
    }
    // Wall time throughout: md5sum runs in a process of its own.
    for (int round = 0; round < 4; ++round) {
        benchmark::RegisterBenchmark("MD5File", BM_MD5File)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2)
            ->UseRealTime();
        benchmark::RegisterBenchmark("md5sum", BM_md5sum)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2)
            ->UseRealTime();
        benchmark::RegisterBenchmark("OpenSSL_MD5", BM_OpenSSL_MD5)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2)
            ->UseRealTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.best["MD5File"];
    const double openssl = reporter.best["OpenSSL_MD5"];
    const double md5sum = reporter.best["md5sum"];
    if (ours > 0 && openssl > 0)
        std::printf("MD5File %.0f MiB/s, OpenSSL %.0f MiB/s, ratio ours/OpenSSL = %.3f\n", ours / 1048576,
                    openssl / 1048576, ours / openssl);
    if (ours > 0 && md5sum > 0)
        std::printf("MD5File %.0f MiB/s, md5sum (whole process) %.0f MiB/s, ratio ours/md5sum = %.3f\n",
                    ours / 1048576, md5sum / 1048576, ours / md5sum);
    benchmark::Shutdown();
    dir.reset();
    return 0;
}
