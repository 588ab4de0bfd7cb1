// Downloads from a loopback server that runs in a process of its own.
//
// 20 files of 50 MiB, five at a time: our download workers (each streams its file to disk and checks
// its digest) run in a child process, timed from its start to its end, which also gives the peak
// resident memory of that run alone. The anchors are real processes on the same files from the same
// server in the same rounds: curl --parallel --parallel-max 5 alone, and curl followed by md5sum of the
// files in five parallel processes. Printed as speed ratios (anchor time / our time) and our peak memory.
//
// One file of 1 GiB: the peak resident memory of our run, with curl alone as a time anchor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
constexpr int kParallel = 5;
constexpr int kRounds = 3;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string Self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// ---- processes

struct Child {
    pid_t pid = -1;
    int out = -1; // read end of its standard output, or -1
    int in = -1;  // write end of its standard input, or -1
};

// Starts a program; its standard output comes back through a pipe when `captureOut` is set, and its
// standard input is a pipe that ends when `in` is closed when `feedIn` is set. Output not captured, and
// every error output, goes to /dev/null.
Child Start(const std::vector<std::string>& args, bool captureOut, bool feedIn = false) {
    Child c;
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    if (captureOut && ::pipe2(out, O_CLOEXEC) != 0) return c;
    if (feedIn && ::pipe2(in, O_CLOEXEC) != 0) return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (captureOut)
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (feedIn) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (captureOut) {
        ::close(out[1]);
        c.out = out[0];
    }
    if (feedIn) {
        ::close(in[0]);
        c.in = in[1];
    }
    return c;
}

std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Waits for a child; true when it exited with 0. `maxRssKiB` receives its peak resident memory.
bool Wait(pid_t pid, long* maxRssKiB = nullptr) {
    int status = 0;
    rusage ru{};
    while (::wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) return false;
    }
    if (maxRssKiB) *maxRssKiB = ru.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- the server process: serves a folder until its standard input ends

int Serve(const char* root) {
    testsupport::HttpTestServer server(root);
    std::printf("%u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}

class ServerProcess {
  public:
    explicit ServerProcess(const std::string& root) {
        child_ = Start({Self(), "--serve", root}, true, true);
        std::string line;
        char ch;
        while (child_.out >= 0 && ::read(child_.out, &ch, 1) == 1 && ch != '\n')
            line += ch;
        port_ = std::atoi(line.c_str());
    }
    ~ServerProcess() {
        if (child_.in >= 0) ::close(child_.in);
        if (child_.out >= 0) ::close(child_.out);
        if (child_.pid > 0) Wait(child_.pid);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    bool ok() const { return child_.pid > 0 && port_ > 0; }
    std::string url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
    }

  private:
    Child child_;
    int port_ = 0;
};

// ---- our run, in a process of its own: five workers under way at all times, a new one as soon as
// one is counted done; exits 0 when every file was saved and its digest matched.

platform::CriticalSection FetchCountLock;

int Fetch(int argc, char** argv) {
    // --fetch <address of the folder> <output folder as the program writes it> <name=digest>...
    const std::string base = argv[2];
    AppDir = argv[3];
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        files.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    }
    platform::InstallQueueDispatcher();
    CountLock = &FetchCountLock;
    UseProxy = false;
    const auto count = static_cast<int>(files.size());
    int next = 0;
    while (DoneDownloads < count && !StopUpdate) {
        while (next < count && next - DoneDownloads < kParallel) {
            const auto& [name, digest] = files[static_cast<std::size_t>(next)];
            DownThread::Create(base + name, AppDir + name + ".tmp", digest);
            ++next;
        }
        platform::CheckSynchronize(5);
    }
    const bool ok = UpdateOk && DoneDownloads == count;
    std::fflush(stdout);
    // Workers that have counted themselves done may still be freeing themselves: leave at once.
    std::_Exit(ok ? 0 : 1);
}

// ---- the source files

struct Source {
    testsupport::TempDir dir;
    std::vector<std::string> names, digests;
    std::size_t bytes = 0;
};

std::unique_ptr<Source> MakeSource(int files, std::size_t fileBytes, uint32_t seed) {
    auto src = std::make_unique<Source>();
    src->bytes = fileBytes;
    std::string chunk(std::size_t{1} << 20, '\0');
    for (int i = 0; i < files; ++i) {
        const std::string name = "f" + std::to_string(i);
        std::FILE* f = std::fopen(src->dir.file(name).c_str(), "wb");
        if (!f) std::abort();
        MD5_CTX ctx;
        MD5Init(ctx);
        for (std::size_t done = 0; done < fileBytes; done += chunk.size()) {
            const std::size_t n = std::min(chunk.size(), fileBytes - done);
            for (std::size_t j = 0; j < n; j += 4) {
                seed = seed * 1664525u + 1013904223u;
                std::memcpy(&chunk[j], &seed, std::min<std::size_t>(4, n - j));
            }
            if (std::fwrite(chunk.data(), 1, n, f) != n) std::abort();
            MD5Update(ctx, chunk.data(), static_cast<uint32_t>(n));
        }
        std::fclose(f);
        src->names.push_back(name);
        src->digests.push_back(DigestToHex(MD5Final(ctx)));
    }
    ::sync(); // no run pays for these writes
    return src;
}

// ---- the runs; each gives its wall time in seconds, or -1 when it failed

double RunOurs(const ServerProcess& server, const Source& src, long& maxRssKiB) {
    testsupport::TempDir out;
    std::vector<std::string> args = {Self(), "--fetch", server.url(""), out.appDir()};
    for (std::size_t i = 0; i < src.names.size(); ++i)
        args.push_back(src.names[i] + "=" + src.digests[i]);
    ::sync();
    const auto start = Clock::now();
    const Child c = Start(args, false);
    const bool ok = c.pid > 0 && Wait(c.pid, &maxRssKiB);
    const double seconds = Seconds(Clock::now() - start);
    if (!ok) return -1;
    for (const auto& name : src.names)
        if (std::filesystem::file_size(out.file(name + ".tmp")) != src.bytes) return -1;
    return seconds;
}

// curl alone, then md5sum of what it saved in five parallel processes (each over every fifth file).
// Gives curl's time and the time of the two together; the md5sum digests are checked.
bool RunAnchors(const ServerProcess& server, const Source& src, bool withMd5sum, double& curlSeconds,
                double& curlMd5sumSeconds) {
    testsupport::TempDir out;
    std::vector<std::string> args = {"curl",       "--silent",       "--no-progress-meter",    "--fail",
                                     "--parallel", "--parallel-max", std::to_string(kParallel)};
    for (const auto& name : src.names) {
        args.push_back("-o");
        args.push_back(out.file(name));
        args.push_back(server.url(name));
    }
    ::sync();
    const auto start = Clock::now();
    const Child curl = Start(args, false);
    if (curl.pid <= 0 || !Wait(curl.pid)) return false;
    curlSeconds = Seconds(Clock::now() - start);
    if (!withMd5sum) return true;

    std::vector<Child> sums;
    for (int p = 0; p < kParallel; ++p) {
        std::vector<std::string> sumArgs = {"md5sum"};
        for (std::size_t i = static_cast<std::size_t>(p); i < src.names.size(); i += kParallel)
            sumArgs.push_back(out.file(src.names[i]));
        if (sumArgs.size() > 1) sums.push_back(Start(sumArgs, true));
    }
    std::string text;
    bool ok = true;
    for (auto& s : sums) {
        text += ReadAll(s.out);
        ::close(s.out);
        ok = s.pid > 0 && Wait(s.pid) && ok;
    }
    curlMd5sumSeconds = Seconds(Clock::now() - start);
    for (std::size_t i = 0; i < src.names.size(); ++i)
        ok = ok && text.find(src.digests[i] + "  " + out.file(src.names[i]) + "\n") != std::string::npos;
    return ok;
}

void BM_Download_20x50MiB(benchmark::State& state) {
    const auto src = MakeSource(20, std::size_t{50} << 20, 7);
    ServerProcess server(src->dir.path());
    if (!server.ok()) {
        state.SkipWithError("the server process did not start");
        return;
    }
    std::vector<double> ours, curl, curlMd5sum, vsCurl, vsCurlMd5sum;
    long peakKiB = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double o = -1, c = -1, cm = -1;
            long rss = 0;
            // Who goes first changes from round to round, so that a drift of the machine hits both.
            if (round % 2 == 0) o = RunOurs(server, *src, rss);
            const bool anchorsOk = RunAnchors(server, *src, true, c, cm);
            if (round % 2 == 1) o = RunOurs(server, *src, rss);
            if (o < 0 || !anchorsOk) {
                state.SkipWithError("a download failed");
                return;
            }
            ours.push_back(o);
            curl.push_back(c);
            curlMd5sum.push_back(cm);
            vsCurl.push_back(c / o);
            vsCurlMd5sum.push_back(cm / o);
            peakKiB = std::max(peakKiB, rss);
            std::printf("round %d: ours %.3f s (peak %.1f MiB); curl %.3f s; curl + md5sum %.3f s; "
                        "ratios %.2f and %.2f\n",
                        round + 1, o, rss / 1024.0, c, cm, c / o, cm / o);
        }
        state.SetIterationTime(Median(ours));
    }
    state.counters["ours_s"] = Median(ours);
    state.counters["curl_s"] = Median(curl);
    state.counters["curl_md5sum_s"] = Median(curlMd5sum);
    state.counters["vs_curl"] = Median(vsCurl);
    state.counters["vs_curl_md5sum"] = Median(vsCurlMd5sum);
    state.counters["peak_MiB"] = peakKiB / 1024.0;
    std::printf("20 x 50 MiB, 5 at a time, median of %d rounds: ours %.3f s, curl --parallel %.3f s, "
                "curl + 5 x md5sum %.3f s\n"
                "  speed vs curl + md5sum %.2f, vs curl alone %.2f; our peak resident memory %.1f MiB\n",
                kRounds, Median(ours), Median(curl), Median(curlMd5sum), Median(vsCurlMd5sum), Median(vsCurl),
                peakKiB / 1024.0);
}

void BM_Download_1x1GiB(benchmark::State& state) {
    const auto src = MakeSource(1, std::size_t{1} << 30, 11);
    ServerProcess server(src->dir.path());
    if (!server.ok()) {
        state.SkipWithError("the server process did not start");
        return;
    }
    double o = -1, c = -1, unused = 0;
    long rss = 0;
    for (auto _ : state) {
        o = RunOurs(server, *src, rss);
        if (o < 0 || !RunAnchors(server, *src, false, c, unused)) {
            state.SkipWithError("a download failed");
            return;
        }
        state.SetIterationTime(o);
    }
    state.counters["ours_s"] = o;
    state.counters["curl_s"] = c;
    state.counters["vs_curl"] = c / o;
    state.counters["peak_MiB"] = rss / 1024.0;
    std::printf("1 x 1 GiB: ours %.3f s, curl %.3f s (ratio %.2f); our peak resident memory %.1f MiB\n", o, c,
                c / o, rss / 1024.0);
}

BENCHMARK(BM_Download_20x50MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Download_1x1GiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    // The same program serves as the server process and as the process of our download run.
    if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return Serve(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "--fetch") == 0) return Fetch(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
