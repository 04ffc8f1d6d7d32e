#pragma once

#include <cstdint>

#include "norvane/platform/nvExport.h"

namespace nv {

// The longest interval between scheduled checks: ten years. CheckInterval ignores longer ones.
constexpr std::int64_t MaxCheckInterval = std::int64_t{10} * 366 * 86400;

// Scheduled checks for updates: one every interval, each delayed by a random jitter so that the
// installations of a publisher do not all ask at the same moment (after a power cut, at the full
// hour of a timer). Times are seconds since 1970; every function takes the time it works with.

// Whether a check is due at `now`: checks are on (interval above 0) and none was recorded
// (lastCheck 0), the last one is an interval or more ago, or it lies in the future (the clock
// was set back).
NV_EXPORT bool IsCheckDue(std::int64_t lastCheck, std::int64_t interval, std::int64_t now);
// The longest jitter of a check: a tenth of the interval, and at least a minute.
NV_EXPORT std::int64_t MaxCheckJitter(std::int64_t interval);
// The jitter of one check, from a random number (SystemRandom64): 0 to MaxCheckJitter(interval)
// seconds.
NV_EXPORT std::int64_t CheckJitter(std::int64_t interval, std::uint64_t random);
// When the next scheduled check starts: when it is due (at once for a due one) plus its jitter.
// Without checks (interval 0 or less) never: -1.
NV_EXPORT std::int64_t NextCheckTime(std::int64_t lastCheck, std::int64_t interval, std::int64_t now,
                           std::uint64_t random);
// The current time, seconds since 1970.
NV_EXPORT std::int64_t UtcNow();

}  // namespace nv
