/*
 * Runs TThread with lambdas as thread bodies to pin down starting, self-deletion, the handling of
 * exceptions and the passing of calls to the user-interface thread. The dispatcher is shared by
 * the whole process, so each test first sets it: none, or a queue whose user-interface thread is
 * the test's own. With the queue, a worker inside Synchronize stays blocked until the test thread
 * calls CheckSynchronize, directly or through PumpUntil. FreeOnTerminate is set before Start, and
 * such an object is not touched afterwards; its results come back through promises and atomics.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::TThread;

namespace {

// Drains the queue dispatcher until `done` holds, for at most `limit`.
template <class Pred> bool PumpUntil(Pred done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        // The wait is kept short so that done() is asked again even when no call arrives, as
        // happens when a worker sets its flag only after its last Synchronize.
        platform::CheckSynchronize(20);
    }
    return true;
}

// A thread whose body is a lambda; reports the thread its destructor ran on.
class LambdaThread : public TThread {
  public:
    // The promise is not owned and must outlive the object. Null means that nobody asks where the
    // destructor ran.
    LambdaThread(std::function<void(LambdaThread&)> body, std::promise<std::thread::id>* destroyed = nullptr)
        : body_(std::move(body)), destroyed_(destroyed) {}
    ~LambdaThread() override {
        // This runs before the destructor of TThread, so a ready future means that deletion has
        // begun, not that the base part is already gone.
        if (destroyed_) destroyed_->set_value(std::this_thread::get_id());
    }
    using TThread::Synchronize;

  protected:
    // The body receives the thread itself, which is how a lambda gets at Synchronize.
    void Execute() override { body_(*this); }

  private:
    std::function<void(LambdaThread&)> body_;
    std::promise<std::thread::id>* destroyed_;
};

} // namespace

TEST(TThreadTest, FreeOnTerminateDeletesOnItsOwnThreadAfterExecute) {
    platform::SetUiDispatcher(nullptr);
    std::promise<std::thread::id> destroyed;
    std::promise<std::thread::id> executed;
    auto* t =
        new LambdaThread([&](LambdaThread&) { executed.set_value(std::this_thread::get_id()); }, &destroyed);
    // This has to come before Start: a quick body may end, and the object be deleted, before the
    // next line here is reached.
    t->FreeOnTerminate = true;
    t->Start();
    auto execFuture = executed.get_future();
    auto destroyFuture = destroyed.get_future();
    ASSERT_EQ(execFuture.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(destroyFuture.wait_for(10s), std::future_status::ready);
    const auto execId = execFuture.get();
    EXPECT_NE(execId, std::this_thread::get_id());
    EXPECT_EQ(destroyFuture.get(), execId);
}

TEST(TThreadTest, CreatedSuspendedRunsNothingUntilStarted) {
    platform::SetUiDispatcher(nullptr);
    std::atomic<int> runs{0};
    {
        LambdaThread never([&](LambdaThread&) { ++runs; });
        std::this_thread::sleep_for(50ms);
    }
    // Checked after the scope has closed, so a body started by the destructor would be counted
    // too.
    EXPECT_EQ(runs.load(), 0);

    // Started twice, the body still runs once. Not freeing itself, so the object outlives the body.
    std::promise<void> bodyDone;
    LambdaThread twice([&](LambdaThread&) {
        ++runs;
        bodyDone.set_value();
    });
    twice.Start();
    twice.Start();
    ASSERT_EQ(bodyDone.get_future().wait_for(10s), std::future_status::ready);
    // The promise tells only of the first run; the pause gives a wrong second one time to show in
    // the counter.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs.load(), 1);
}

TEST(TThreadTest, ExceptionsNeverLeaveExecute) {
    platform::SetUiDispatcher(nullptr);
    struct Case {
        const char* name;
        std::function<void()> thrower;
    } cases[] = {
        {"std exception", [] { throw std::runtime_error("boom"); }},
        {"foreign type", [] { throw 42; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<std::thread::id> destroyed;
        // The lambda holds c and destroyed by reference, so the wait at the end of each round also
        // keeps them alive while the thread needs them. The int thrown in the second case is not
        // caught by a handler for std::exception.
        auto* t = new LambdaThread([&](LambdaThread&) { c.thrower(); }, &destroyed);
        t->FreeOnTerminate = true;
        t->Start();
        // The object is still freed: the wrapper caught the exception and went on.
        EXPECT_EQ(destroyed.get_future().wait_for(10s), std::future_status::ready);
    }
}

TEST(TThreadTest, SynchronizeRunsOnTheUiThreadThroughTheQueue) {
    platform::InstallQueueDispatcher();
    ASSERT_TRUE(platform::IsUiThread());
    const auto ui = std::this_thread::get_id();
    constexpr int kThreads = 6, kCalls = 50;
    int counter = 0; // touched only inside synchronized calls: no lock, ThreadSanitizer checks it
    std::atomic<int> offUi{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < kThreads; ++i) {
        auto* t = new LambdaThread([&](LambdaThread& self) {
            EXPECT_FALSE(platform::IsUiThread());
            for (int k = 0; k < kCalls; ++k) {
                int seen = -1;
                self.Synchronize([&] {
                    if (std::this_thread::get_id() != ui) ++offUi;
                    // This runs on the draining thread but writes to a local of the worker, which
                    // stays in place because the worker is blocked meanwhile.
                    seen = ++counter;
                });
                // The worker waited: the call had run, and its write is visible here.
                EXPECT_GT(seen, 0);
            }
            ++finished;
        });
        t->FreeOnTerminate = true;
        t->Start();
    }
    // Draining must go on until all six workers are through, or those left would hang in
    // Synchronize. Only then is the total final: 6 * 50 = 300.
    ASSERT_TRUE(PumpUntil([&] { return finished.load() == kThreads; }));
    EXPECT_EQ(counter, kThreads * kCalls);
    EXPECT_EQ(offUi.load(), 0);
}

TEST(TThreadTest, WorkerBlocksUntilItsCallHasRun) {
    platform::InstallQueueDispatcher();
    std::atomic<bool> returned{false};
    // A plain bool is enough, since it is both written by the call and read on the test thread;
    // returned crosses threads and is atomic.
    bool ran = false;
    std::promise<std::thread::id> destroyed;
    auto* t = new LambdaThread(
        [&](LambdaThread& self) {
            self.Synchronize([&] { ran = true; });
            returned = true;
        },
        &destroyed);
    t->FreeOnTerminate = true;
    t->Start();
    // Nothing drains for a while: the worker must still be waiting.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(platform::CheckSynchronize(10000), 1);
    EXPECT_TRUE(ran);
    // Deletion follows Execute, so once this is ready the worker has also passed the line that
    // sets returned.
    ASSERT_EQ(destroyed.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(platform::CheckSynchronize(0), 0);
}

TEST(TThreadTest, SynchronizedExceptionReachesTheWorker) {
    platform::InstallQueueDispatcher();
    std::atomic<bool> caught{false};
    std::atomic<bool> done{false};
    auto* t = new LambdaThread([&](LambdaThread& self) {
        try {
            // The call throws on the draining thread, but the exception must come out of
            // Synchronize on the worker and not out of CheckSynchronize, where it would break off
            // PumpUntil.
            self.Synchronize([] { throw std::runtime_error("in the call"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        done = true;
    });
    t->FreeOnTerminate = true;
    t->Start();
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    EXPECT_TRUE(caught.load());
}

TEST(TThreadTest, SynchronizeRunsDirectlyOnTheUiThreadOrWithoutDispatcher) {
    // On the user-interface thread itself: at once, no queue involved.
    platform::InstallQueueDispatcher();
    // Never started: Synchronize goes by the calling thread, not by the state of the object.
    LambdaThread local([](LambdaThread&) {});
    bool ran = false;
    local.Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(platform::CheckSynchronize(0), 0);

    // No dispatcher: the worker runs the call itself.
    platform::SetUiDispatcher(nullptr);
    // Without a dispatcher no thread counts as the user-interface thread, not even the one that
    // did a moment ago.
    EXPECT_FALSE(platform::IsUiThread());
    std::promise<std::thread::id> where;
    auto* t = new LambdaThread(
        [&](LambdaThread& self) { self.Synchronize([&] { where.set_value(std::this_thread::get_id()); }); });
    t->FreeOnTerminate = true;
    t->Start();
    auto f = where.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(TThreadTest, CheckSynchronizeWaitsForTheFirstCall) {
    platform::InstallQueueDispatcher();
    std::atomic<bool> done{false};
    auto* t = new LambdaThread([&](LambdaThread& self) {
        // The delay lets the test thread reach CheckSynchronize while the queue is still empty, so
        // a result of 1 shows that it waited instead of returning 0 at once.
        std::this_thread::sleep_for(100ms);
        self.Synchronize([] {});
        done = true;
    });
    t->FreeOnTerminate = true;
    t->Start();
    EXPECT_EQ(platform::CheckSynchronize(10000), 1);
    // The worker still writes to done after its call has run, so the test may not leave before
    // that.
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
}
