// A release file larger than 4 GiB through the download worker and the digest of a 32-bit program:
// every size and offset past 32 bits must survive, and a body larger than the whole address space must
// stream through, never be held. Only the i686 build has these limits, so only it builds this program.
#include <gtest/gtest.h>

#include <windows.h>
// kernel32's own entry (K32GetProcessMemoryInfo): the programs import system DLLs alone, psapi.dll not.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <chrono>
#include <string>

#include "engine/DownThread.h"
#include "engine/Shared.h"
#include "platform/Thread.h"
#include "tests/engine/workers/WorkerTestUtil.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/TempDir.h"

namespace {

// 4 GiB + 1 MiB: zeros, then this tail. Its digest, made once outside the program:
//   { head -c $((4 * 1024**3 + 1024**2 - 24)) /dev/zero; printf 'end of a file past 4 GiB'; } | md5sum
constexpr uint64_t kSize = (uint64_t(4) << 30) + (uint64_t(1) << 20);
constexpr char kTail[] = "end of a file past 4 GiB";
constexpr char kDigest[] = "bc6dbeaef6cf964614bd5a7cf3480fa4";
// What the process may hold at its peak: the program, Wine, a digest window and the transfer's buffers,
// far below the file and the 4 GiB address space.
constexpr uint64_t kMemoryBound = uint64_t(200) << 20;

// The zeros are a hole: the file costs the disk only its tail.
void WriteSparse(const std::string& path) {
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(kSize - (sizeof kTail - 1));
    DWORD written = 0;
    const bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
                    WriteFile(h, kTail, sizeof kTail - 1, &written, nullptr) && written == sizeof kTail - 1;
    CloseHandle(h);
    ASSERT_TRUE(ok);
}

uint64_t FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

struct Peaks {
    uint64_t workingSet;
    uint64_t committed;
};

Peaks PeakMemory() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    EXPECT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
    return {counters.PeakWorkingSetSize, counters.PeakPagefileUsage};
}

} // namespace

TEST(LargeDownload, FilePastFourGiBDownloadsAndDigestsWithinBoundedMemory) {
    static_assert(sizeof(void*) == 4, "this program is for the 32-bit build");
    testsupport::TempDir served;
    testsupport::TempDir app;
    WriteSparse(served.file("big.bin"));
    testsupport::HttpTestServer server(served.path());
    // Wine's WinHTTP reads a Content-Length as a signed 32-bit number: past 2 GiB it takes 2 GiB - 1
    // and ends the body there. Its chunked reading adds the chunk sizes in 32 bits and ends the body
    // where the sum wraps to 0. A body that ends where the connection closes has no length for it to
    // cut, so every byte past 4 GiB is our client's, our part file's and our digest's to handle.
    server.setFileLengthsUnannounced(true);

    workertest::ResetDownloadRun();
    AppDir = app.appDir();
    const int threads = workertest::ThreadCount();

    DownThread::Create(server.url("/big.bin"), AppDir + "big.bin.tmp", kDigest);
    // Bounded by the run's own limit: the transfer and the digest take minutes under emulation.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(20);
    while (DoneDownloads < 1 && !StopUpdate && std::chrono::steady_clock::now() < deadline)
        platform::CheckSynchronize(200);
    workertest::WaitForThreadsToEnd(threads);

    // The worker counts a download as done only when the file's digest is the expected one.
    EXPECT_TRUE(UpdateOk && !StopUpdate && DoneDownloads == 1 && ActiveDownloads == 0)
        << "the download or its digest failed";
    EXPECT_EQ(FileSize(app.file("big.bin.tmp")), kSize);

    const Peaks peak = PeakMemory();
    EXPECT_LT(peak.workingSet, kMemoryBound) << "peak working set";
    EXPECT_LT(peak.committed, kMemoryBound) << "peak committed memory";
}
