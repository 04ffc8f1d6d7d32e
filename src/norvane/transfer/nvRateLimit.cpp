#include "norvane/transfer/nvRateLimit.h"

#include <algorithm>

namespace nv {

TRateLimit::TRateLimit(std::int64_t bytesPerSecond)
    : bytesPerSecond_(std::max<std::int64_t>(bytesPerSecond, 1)) {}

TRateLimit::Clock::duration TRateLimit::Take(std::size_t bytes, Clock::time_point now) {
    const auto cost = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(bytes) / static_cast<double>(bytesPerSecond_)));
    const std::lock_guard<std::mutex> hold(lock_);
    due_ = std::max(due_, now) + cost;
    return due_ - now;
}

}  // namespace nv
