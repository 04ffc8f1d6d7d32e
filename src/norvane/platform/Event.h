#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "norvane/platform/nvExport.h"

namespace nv {

constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

enum class TWaitResult { wrSignaled, wrTimeout, wrError };

// A waitable event on an eventfd, so that it can be waited for together with other events and
// with a thread's message queue. An auto-reset event wakes one waiter and resets itself; a
// manual-reset event stays signalled until ResetEvent. The descriptor is made when a wait first
// needs one: an event that is only set and looked at costs no descriptor.
class NV_EXPORT TEvent {
public:
    TEvent(bool manualReset, bool initialState);
    ~TEvent();
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent();
    void ResetEvent();
    TWaitResult WaitFor(std::uint32_t timeoutMs);

    bool ManualReset() const { return manualReset_; }
    // The descriptor, readable while the event is signalled; made by the first call.
    int Handle() const;
    // Whether the descriptor was made; until then the state is kept in memory.
    bool HasHandle() const { return fd_.load(std::memory_order_acquire) >= 0; }
    // Without waiting: takes the signal (auto-reset) or confirms it (manual-reset). False when the
    // event is not signalled, or another waiter took the signal first.
    bool Acquire();

private:
    // Runs `change` on signalled_ and returns true while there is no descriptor; false once
    // there is one.
    template <typename Change>
    bool ChangedWithoutHandle(Change change);

    mutable std::mutex lock_;  // guards the making of the descriptor and, until then, signalled_
    mutable std::atomic<int> fd_{-1};
    mutable bool signalled_;
    bool manualReset_;
    // Orders the setter's writes before the waiter's reads in the memory model; the descriptor
    // alone orders them only in the kernel.
    std::atomic<std::uint64_t> signals_{0};
};

// When none of the events has a descriptor yet: the index of the first one signalled (taking its
// signal), else -1. A wait that starts with it needs no system call for an event already set.
NV_EXPORT int FirstSignalledWithoutHandle(std::span<TEvent* const> events);

// Waits until one of the events is signalled and returns its index, or -1 after the time-out.
// An extra descriptor (>= 0) that becomes readable ends the wait with events.size().
NV_EXPORT int WaitForAny(std::span<TEvent* const> events, std::uint32_t timeoutMs, int extraHandle = -1);

// Milliseconds left of a time-out that started at `start` (a tick count); INFINITE stays so.
NV_EXPORT std::uint32_t RemainingTime(std::uint32_t start, std::uint32_t timeoutMs);

}  // namespace nv
