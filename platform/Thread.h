#pragma once
// Thread base with the semantics the workers rely on: created suspended, Execute overridden,
// free-on-terminate (the object deletes itself on its own thread after Execute), and Synchronize,
// which runs a function on the user-interface thread and waits for it.
#include <functional>
#include <mutex>

namespace platform {

class TThread {
public:
    TThread(); // always created suspended
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    bool FreeOnTerminate = false;
    // Starts the thread. Throws std::system_error when no thread can be started.
    void Start();

protected:
    virtual void Execute() = 0;
    // Runs fn on the user-interface thread through the installed dispatcher and waits for it.
    // Called on the user-interface thread itself, it runs fn at once.
    void Synchronize(const std::function<void()>& fn);

private:
    static void Run(TThread* self);
    bool started_ = false;
};

// The user-interface dispatcher: takes a function and returns once the user-interface thread has run it.
using UiDispatcher = std::function<void(const std::function<void()>&)>;
// Installs the dispatcher; the calling thread becomes the user-interface thread.
void SetUiDispatcher(UiDispatcher dispatcher);
bool IsUiThread();

// The dispatcher that tests without a window layer install: calls queue up until the
// user-interface thread drains them with CheckSynchronize.
void InstallQueueDispatcher();
// Runs the queued calls; returns how many ran. Waits up to timeoutMs for the first one.
int CheckSynchronize(unsigned timeoutMs = 0);

// The critical section of the download counters.
class CriticalSection {
public:
    void Enter() { m_.lock(); }
    void Leave() { m_.unlock(); }

private:
    std::mutex m_;
};

} // namespace platform
