#include "norvane/transfer/nvSyncUtils.h"

#include <algorithm>
#include <mutex>

#include "norvane/platform/Exception.h"

namespace nv {

namespace {
const char* const kNoSyncInfo = "Cannot find SyncInfo for the specified thread synchronizer";
}

TnvThreadSynchronizer::TnvThreadSynchronizer()
    : baseThreadId_(std::this_thread::get_id()), base_(TDispatcher::Current()) {
    SynchronizerManager().AddSynchronizer(*this);
}

TnvThreadSynchronizer::~TnvThreadSynchronizer() {
    try {
        SynchronizerManager().RemoveSynchronizer(*this);
    } catch (const EAssertionFailed&) {
        // A destructor cannot report it; the record was already gone.
    }
}

int TnvThreadSynchronizer::Synchronize(const std::function<void()>& method) {
    base_->Send(method);
    return 0;
}

TnvSynchronizerManager& SynchronizerManager() {
    static TnvSynchronizerManager manager;
    return manager;
}

TnvSyncInfo* TnvSynchronizerManager::Find(std::thread::id baseThreadId) {
    for (auto& info : list_)
        if (info->BaseThreadId == baseThreadId) return info.get();
    return nullptr;
}

void TnvSynchronizerManager::AddSynchronizer(const TnvThreadSynchronizer& synchronizer) {
    std::lock_guard lock(lock_);
    TnvSyncInfo* info = Find(synchronizer.BaseThreadId());
    if (!info) {
        list_.push_back(std::make_unique<TnvSyncInfo>());
        info = list_.back().get();
        info->BaseThreadId = synchronizer.BaseThreadId();
    }
    // A record left by an ended thread whose id the system gave again holds a closed queue, and
    // its count can no longer be released: start it afresh.
    std::shared_ptr<TDispatcher> current = TDispatcher::Current();
    if (info->Window != current) {
        info->Window = current;
        info->RefCount = 0;
    }
    ++info->RefCount;
}

void TnvSynchronizerManager::RemoveSynchronizer(const TnvThreadSynchronizer& synchronizer) {
    std::lock_guard lock(lock_);
    TnvSyncInfo* info = Find(synchronizer.BaseThreadId());
    if (!info) throw EAssertionFailed(kNoSyncInfo);
    info->Window->Post([this, info] { ReleaseSyncInfo(info); });
}

void TnvSynchronizerManager::ReleaseSyncInfo(TnvSyncInfo* info) {
    std::lock_guard lock(lock_);
    const auto found = std::find_if(list_.begin(), list_.end(),
                                    [info](const auto& entry) { return entry.get() == info; });
    if (found == list_.end()) return;
    if (--info->RefCount <= 0) list_.erase(found);
}

int TnvSynchronizerManager::RefCountOf(std::thread::id baseThreadId) {
    std::lock_guard lock(lock_);
    const TnvSyncInfo* info = Find(baseThreadId);
    return info ? info->RefCount : -1;
}

void WaitForThread(const std::shared_ptr<TEvent>& ended, std::thread::id baseThreadId) {
    TEvent* events[] = {ended.get()};
    if (std::this_thread::get_id() == baseThreadId)
        TDispatcher::Current()->WaitFor(events, INFINITE, false);
    else
        ended->WaitFor(INFINITE);
}

}  // namespace nv
