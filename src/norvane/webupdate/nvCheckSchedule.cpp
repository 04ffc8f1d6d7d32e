/*
 * Decides when a scheduled update check runs. NextCheckTime takes the due moment from IsCheckDue
 * and adds CheckJitter; no state is kept, so the caller supplies the last check, clock and random
 * number.
 */
#include "norvane/webupdate/nvCheckSchedule.h"

#include <algorithm>
#include <ctime>

namespace nv {

bool IsCheckDue(std::int64_t lastCheck, std::int64_t interval, std::int64_t now) {
    if (interval <= 0) return false;
    return lastCheck <= 0 || lastCheck > now || now - lastCheck >= interval;
}

std::int64_t MaxCheckJitter(std::int64_t interval) {
    // A day (86400) allows 8640 seconds; 300 would give 30, so 60 applies.
    return std::max<std::int64_t>(interval / 10, 60);
}

std::int64_t CheckJitter(std::int64_t interval, std::uint64_t random) {
    // The + 1 makes the longest jitter itself reachable.
    return static_cast<std::int64_t>(random %
                                     static_cast<std::uint64_t>(MaxCheckJitter(interval) + 1));
}

std::int64_t NextCheckTime(std::int64_t lastCheck, std::int64_t interval, std::int64_t now,
                           std::uint64_t random) {
    if (interval <= 0) return -1;
    const std::int64_t due = IsCheckDue(lastCheck, interval, now) ? now : lastCheck + interval;
    return due + CheckJitter(interval, random);
}

std::int64_t UtcNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace nv
