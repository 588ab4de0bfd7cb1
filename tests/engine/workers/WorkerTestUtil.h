#pragma once
// Small helpers shared by the worker tests.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/DownThread.h"
#include "engine/Md5.h"
#include "engine/Shared.h"
#include "platform/Thread.h"
#include "tests/support/Programs.h"

namespace workertest {

using testsupport::RunningProgram;
using testsupport::RunProgram;
using testsupport::ThreadCount;

inline std::string Md5Hex(const std::string& bytes) {
    MD5_CTX ctx;
    MD5Init(ctx);
    MD5Update(ctx, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return DigestToHex(MD5Final(ctx));
}

// A fresh download run: no download counted, no failure, no stop, the synchronous calls drained by the test.
inline void ResetDownloadRun() {
    static platform::CriticalSection lock;
    platform::InstallQueueDispatcher();
    ActiveDownloads = 0;
    DoneDownloads = 0;
    CountLock = &lock;
    UpdateOk = true;
    StopUpdate = false;
}

// Polls `done` until it holds or `limit` has passed; true when it holds.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Self-freeing workers outlive the flags they set by a moment; a test waits for their threads to end
// so that nothing of theirs is still being torn down when the process exits.
inline void WaitForThreadsToEnd(int baseline) {
    WaitFor([baseline] { return ThreadCount() <= baseline; }, std::chrono::seconds(5));
}

} // namespace workertest
