#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "norvane/platform/CriticalSection.h"
#include "norvane/platform/Dispatcher.h"
#include "norvane/platform/Event.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// Runs a worker's notifications on the thread that constructed the synchronizer (its base
// thread) while the worker waits. One synchronizer serves one caller at a time: each worker and
// each connection owns its own.
class NV_EXPORT TnvThreadSynchronizer {
public:
    // Must run on the thread that is to run the notifications.
    TnvThreadSynchronizer();
    // May run on any thread; the base thread's record is released there later.
    ~TnvThreadSynchronizer();
    TnvThreadSynchronizer(const TnvThreadSynchronizer&) = delete;
    TnvThreadSynchronizer& operator=(const TnvThreadSynchronizer&) = delete;

    // Runs `method` on the base thread and returns when it has run; on the base thread itself it
    // runs at once. The base thread runs it when it next services its queue (its event loop, or
    // WaitForThread). An exception that `method` raises there is raised again here, the same
    // object. Returns 0, as the platform's message result; a base thread that has ended runs
    // nothing and the call returns at once.
    int Synchronize(const std::function<void()>& method);
    // The first step of a Synchronize whose caller goes on meanwhile: `method` runs on the base
    // thread in its turn, and TDispatcher::Finish(sent) waits for it (see TDispatcher::Start).
    void Start(TSentCall& sent, const std::function<void()>& method, TWake wake = TWake::Now) {
        base_->Start(sent, method, wake);
    }
    // Wakes the base thread for the methods started with TWake::Later.
    void Wake() { base_->Wake(); }

    std::thread::id BaseThreadId() const { return baseThreadId_; }

private:
    std::thread::id baseThreadId_;
    std::shared_ptr<TDispatcher> base_;
};

// One record per base thread: its queue and the number of synchronizers whose release has not
// been serviced yet.
struct NV_EXPORT TnvSyncInfo {
    std::thread::id BaseThreadId;
    std::shared_ptr<TDispatcher> Window;
    int RefCount = 0;
};

// The process-wide registry of base-thread records. Its lock guards the list and every count and
// is never held while a notification runs.
class NV_EXPORT TnvSynchronizerManager {
public:
    TnvSynchronizerManager() = default;
    ~TnvSynchronizerManager() = default;
    TnvSynchronizerManager(const TnvSynchronizerManager&) = delete;
    TnvSynchronizerManager& operator=(const TnvSynchronizerManager&) = delete;

    // On the synchronizer's base thread.
    void AddSynchronizer(const TnvThreadSynchronizer& synchronizer);
    // On any thread: posts the release to the base thread. Raises EAssertionFailed when the base
    // thread has no record.
    void RemoveSynchronizer(const TnvThreadSynchronizer& synchronizer);
    // On the base thread: one release; the record goes when its count reaches 0.
    void ReleaseSyncInfo(TnvSyncInfo* info);

    // The current count of a base thread's record; -1 when it has none.
    int RefCountOf(std::thread::id baseThreadId);

private:
    TnvSyncInfo* Find(std::thread::id baseThreadId);

    TCriticalSection lock_;
    std::vector<std::unique_ptr<TnvSyncInfo>> list_;
};

// The process-wide manager, made on first use.
NV_EXPORT TnvSynchronizerManager& SynchronizerManager();

// Waits until a worker thread has ended, given its end event (which outlives a thread that frees
// itself). On the worker's base thread the wait runs the notifications the worker sends
// meanwhile, so that a worker inside Synchronize can finish; elsewhere it simply waits.
NV_EXPORT void WaitForThread(const std::shared_ptr<TEvent>& ended, std::thread::id baseThreadId);

}  // namespace nv
