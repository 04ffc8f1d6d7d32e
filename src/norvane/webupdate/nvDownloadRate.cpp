/*
 * Keeps the first and the latest progress event of one update number, and derives the average
 * speed and the time left from those two.
 */
#include "norvane/webupdate/nvDownloadRate.h"

namespace nv {

bool TnvDownloadRate::Update(int updateNo, std::int64_t done, std::int64_t total,
                             std::int64_t nowMs) {
    const bool first = updateNo != updateNo_;
    if (first) {
        updateNo_ = updateNo;
        startDone_ = done;
        startMs_ = nowMs;
    }
    done_ = done;
    total_ = total;
    nowMs_ = nowMs;
    const bool complete = total > 0 && done >= total;
    // shownMs_ moves only when an event is shown: after one shown at 0 ms, an event at 60 gives
    // false and one at 120 gives true. Those not shown still feed the figures.
    if (!first && !complete && nowMs - shownMs_ < kShowInterval) return false;
    shownMs_ = nowMs;
    return true;
}

double TnvDownloadRate::BytesPerSecond() const {
    // Shorter spans measure the arrival of a few batches, not the line.
    const std::int64_t elapsed = nowMs_ - startMs_;
    if (elapsed < 500) return 0;
    return static_cast<double>(done_ - startDone_) * 1000.0 / static_cast<double>(elapsed);
}

std::int64_t TnvDownloadRate::SecondsLeft() const {
    const double speed = BytesPerSecond();
    if (total_ <= 0 || speed <= 0) return -1;
    const std::int64_t left = total_ > done_ ? total_ - done_ : 0;
    // Adding 0.5 rounds to the nearest second: 1,500 bytes left at 1,000 a second give 2.
    return static_cast<std::int64_t>(static_cast<double>(left) / speed + 0.5);
}

}  // namespace nv
