#pragma once

#include <cstdint>

#include "norvane/platform/nvExport.h"

namespace nv {

// The speed and the time left of the update file being downloaded, from the engine's progress
// events (OnDownloadProgress), and when to show them: the events come with every batch, a person
// reads at most ten changes a second.
class NV_EXPORT TnvDownloadRate {
public:
    // The least time between two shown updates, in milliseconds.
    static constexpr std::int64_t kShowInterval = 100;

    // One progress event at nowMs (a monotonic millisecond count). The first event of an update
    // is the start of its measure (so a resumed download's earlier bytes do not count as fast).
    // Returns whether to show it: the first, then at most one every kShowInterval, and always
    // the one that completes the file.
    bool Update(int updateNo, std::int64_t done, std::int64_t total, std::int64_t nowMs);

    // Bytes per second since the update's first event; 0 before half a second has passed.
    double BytesPerSecond() const;
    // Seconds until the file is complete at that speed; -1 when the size or the speed is unknown.
    std::int64_t SecondsLeft() const;

private:
    int updateNo_ = -1;
    std::int64_t startDone_ = 0;
    std::int64_t startMs_ = 0;
    std::int64_t done_ = 0;
    std::int64_t total_ = 0;
    std::int64_t nowMs_ = 0;
    std::int64_t shownMs_ = 0;
};

}  // namespace nv
