#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "norvane/platform/nvExport.h"

namespace nv {

constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

enum class TWaitResult { wrSignaled, wrTimeout, wrError };

// A waitable event on an eventfd, so that it can be waited for together with other events and
// with a thread's message queue. An auto-reset event wakes one waiter and resets itself; a
// manual-reset event stays signalled until ResetEvent.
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
    // The descriptor, readable while the event is signalled.
    int Handle() const { return fd_; }
    // After the descriptor was seen readable: takes the signal (auto-reset) or confirms it
    // (manual-reset). False when another waiter took it first.
    bool Acquire();

private:
    int fd_;
    bool manualReset_;
    // Orders the setter's writes before the waiter's reads in the memory model; the descriptor
    // alone orders them only in the kernel.
    std::atomic<std::uint64_t> signals_{0};
};

// Waits until one of the events is signalled and returns its index, or -1 after the time-out.
// An extra descriptor (>= 0) that becomes readable ends the wait with events.size().
NV_EXPORT int WaitForAny(std::span<TEvent* const> events, std::uint32_t timeoutMs, int extraHandle = -1);

// Milliseconds left of a time-out that started at `start` (a tick count); INFINITE stays so.
NV_EXPORT std::uint32_t RemainingTime(std::uint32_t start, std::uint32_t timeoutMs);

}  // namespace nv
