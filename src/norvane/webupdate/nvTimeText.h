#pragma once

#include <cstdint>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// Counts, times and durations as publishers and administrators write them in update lists and
// settings.

// A whole number of at most nine digits, nothing around it.
NV_EXPORT bool ParseCount(const std::string& text, std::int64_t& value);

// A time in UTC as ISO 8601 writes it, "2027-01-04T12:00:00Z" or the day alone "2027-01-04",
// as seconds since 1970; false for any other text.
NV_EXPORT bool ParseUtcTime(const std::string& text, std::int64_t& seconds);
// A duration: a whole number with a unit s, m, h or d ("36h"); a bare number is in seconds.
// False for any other text, and for 0.
NV_EXPORT bool ParseDuration(const std::string& text, std::int64_t& seconds);
// Seconds since 1970 as "2027-01-04 12:00:00 UTC".
NV_EXPORT std::string UtcTimeText(std::int64_t seconds);

}  // namespace nv
