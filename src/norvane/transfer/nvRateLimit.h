#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "norvane/platform/nvExport.h"

namespace nv {

// A receive rate shared by the transfers that take from it, whatever their number: each says
// what it received and waits as long as it is told, so that together they keep to the rate. Time
// not used builds no credit. Any thread may call it.
class NV_EXPORT TRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    explicit TRateLimit(std::int64_t bytesPerSecond);

    // How long the caller waits, from `now`, after receiving `bytes`.
    Clock::duration Take(std::size_t bytes, Clock::time_point now);

    std::int64_t BytesPerSecond() const { return bytesPerSecond_; }

private:
    const std::int64_t bytesPerSecond_;
    std::mutex lock_;
    Clock::time_point due_{};  // when the bytes taken so far are allowed
};

}  // namespace nv
