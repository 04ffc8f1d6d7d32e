#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "norvane/platform/Event.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// Scheduling priority of a worker: one step below normal, normal, one step above.
enum class TThreadPriority { tpLower, tpNormal, tpHigher };

// A thread of execution running Execute. It is created suspended and runs after Start, or after
// StartFreeOnTerminate, which hands the object over to the thread: it deletes itself when Execute
// has returned; EndedEvent outlives it, so that another thread can still wait for its end.
// Otherwise its owner deletes it. The members Execute uses are gone before ~TThread runs, so a
// subclass stops its running thread and waits for its end in its own destructor; ~TThread only
// waits. Execute runs on a system thread of the pool (ThreadPool), as on a new one.
class NV_EXPORT TThread {
public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts a thread that its owner deletes.
    void Start();
    // Starts `thread`, which then owns itself and is deleted by its own thread once Execute has
    // returned; the caller must not touch it afterwards except through what it took before
    // (EndedEvent).
    static void StartFreeOnTerminate(std::unique_ptr<TThread> thread);
    bool Started() const { return started_; }

    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }

    bool FreeOnTerminate() const { return freeOnTerminate_; }

    TThreadPriority Priority() const {
        std::lock_guard lock(priorityLock_);
        return priority_;
    }
    // Applied when the thread starts, or at once when it runs. Raising the priority needs a right
    // the process may lack; the thread then keeps the normal one.
    void SetPriority(TThreadPriority priority);

    // Manual-reset, signalled once Execute has returned (and, with FreeOnTerminate, the object is
    // gone). Hold the shared pointer to wait for a thread that frees itself.
    std::shared_ptr<TEvent> EndedEvent() const { return ended_; }

    // Waits for the end of a thread that does not free itself.
    void WaitFor();

    std::thread::id ThreadID() const { return threadId_.load(); }

    // The message of an exception that escaped Execute, empty when none did.
    const std::string& FatalError() const { return fatalError_; }

protected:
    virtual void Execute() = 0;

private:
    static void Run(TThread* self, bool freeOnEnd);
    void ApplyPriority();

    std::atomic<std::thread::id> threadId_{};
    mutable std::mutex priorityLock_;  // guards the three below, set by the thread and its owner
    int systemId_ = 0;                 // while Execute runs
    bool reniced_ = false;
    std::shared_ptr<TEvent> ended_;
    std::atomic<bool> terminated_{false};
    bool started_ = false;
    bool freeOnTerminate_ = false;
    TThreadPriority priority_ = TThreadPriority::tpNormal;
    std::string fatalError_;
};

}  // namespace nv
