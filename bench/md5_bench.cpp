// MD5File against OpenSSL's MD5 over the same 512 MiB file; prints ours / OpenSSL throughput.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "engine/Md5.h"
#include "platform/Files.h"
#include "tests/support/TempDir.h"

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
    platform::FileMapping map(path);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    if (map.valid()) EVP_DigestUpdate(ctx, map.data(), map.size());
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    return out;
}

void BM_MD5File(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(MD5File(path));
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
    for (int round = 0; round < 4; ++round) {
        benchmark::RegisterBenchmark("MD5File", BM_MD5File)->Unit(benchmark::kMillisecond)->Iterations(2);
        benchmark::RegisterBenchmark("OpenSSL_MD5", BM_OpenSSL_MD5)->Unit(benchmark::kMillisecond)->Iterations(2);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.best["MD5File"];
    double theirs = reporter.best["OpenSSL_MD5"];
    if (ours > 0 && theirs > 0)
        std::printf("MD5File %.0f MiB/s, OpenSSL %.0f MiB/s, ratio ours/OpenSSL = %.3f\n", ours / 1048576,
                    theirs / 1048576, ours / theirs);
    benchmark::Shutdown();
    dir.reset();
    return 0;
}
