#pragma once

#include <mutex>

#include "norvane/platform/nvExport.h"

namespace nv {

// A lock that the owning thread may enter again. Usable with std::lock_guard.
class NV_EXPORT TCriticalSection {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex_;
};

}  // namespace nv
