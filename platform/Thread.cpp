#include "platform/Thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>

namespace platform {

namespace {

// The installed dispatcher and the thread that installed it.
struct UiState {
    std::mutex m;
    UiDispatcher dispatcher;
    std::thread::id uiThread;
    bool installed = false;
};

UiState& Ui() {
    static UiState state;
    return state;
}

// One call waiting in the queue dispatcher. It lives on the waiting worker's stack.
struct QueuedCall {
    const std::function<void()>* fn = nullptr;
    bool done = false;
    std::exception_ptr error;
};

struct CallQueue {
    std::mutex m;
    std::condition_variable queued; // a call was added
    std::condition_variable ran;    // a call has run
    std::deque<QueuedCall*> calls;
};

CallQueue& Queue() {
    static CallQueue queue;
    return queue;
}

void QueueDispatch(const std::function<void()>& fn) {
    CallQueue& q = Queue();
    QueuedCall call;
    call.fn = &fn;
    std::unique_lock<std::mutex> lock(q.m);
    q.calls.push_back(&call);
    q.queued.notify_all();
    q.ran.wait(lock, [&] { return call.done; });
    lock.unlock();
    if (call.error) std::rethrow_exception(call.error);
}

} // namespace

TThread::TThread() = default;

TThread::~TThread() = default;

void TThread::Start() {
    if (started_) return;
    // Marked before the thread exists: a free-on-terminate thread may be gone before the next line.
    started_ = true;
    try {
        std::thread(&TThread::Run, this).detach();
    } catch (...) {
        started_ = false; // std::system_error: no thread was started
        throw;
    }
}

void TThread::Run(TThread* self) {
    // Read before Execute: a non-freeing owner may delete the object as soon as Execute has ended.
    const bool freeOnTerminate = self->FreeOnTerminate;
    try {
        self->Execute();
    } catch (...) {
        // Nothing leaves a thread body; the worker's own guard decides what a failure means.
    }
    if (freeOnTerminate) delete self;
}

void TThread::Synchronize(const std::function<void()>& fn) {
    UiDispatcher dispatcher;
    {
        UiState& ui = Ui();
        std::lock_guard<std::mutex> lock(ui.m);
        if (ui.installed && ui.uiThread != std::this_thread::get_id()) dispatcher = ui.dispatcher;
    }
    if (dispatcher)
        dispatcher(fn);
    else
        fn();
}

void SetUiDispatcher(UiDispatcher dispatcher) {
    UiState& ui = Ui();
    std::lock_guard<std::mutex> lock(ui.m);
    ui.dispatcher = std::move(dispatcher);
    ui.installed = static_cast<bool>(ui.dispatcher);
    ui.uiThread = std::this_thread::get_id();
}

bool IsUiThread() {
    UiState& ui = Ui();
    std::lock_guard<std::mutex> lock(ui.m);
    return ui.installed && ui.uiThread == std::this_thread::get_id();
}

void InstallQueueDispatcher() {
    SetUiDispatcher(&QueueDispatch);
}

int CheckSynchronize(unsigned timeoutMs) {
    CallQueue& q = Queue();
    std::unique_lock<std::mutex> lock(q.m);
    if (q.calls.empty() && timeoutMs > 0)
        q.queued.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !q.calls.empty(); });
    int count = 0;
    while (!q.calls.empty()) {
        QueuedCall* call = q.calls.front();
        q.calls.pop_front();
        lock.unlock();
        std::exception_ptr error;
        try {
            (*call->fn)();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        call->error = error;
        call->done = true;
        ++count;
        q.ran.notify_all();
    }
    return count;
}

} // namespace platform
