#include "norvane/transfer/nvRateLimit.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

using namespace std::chrono_literals;

// Takers together wait as long as their bytes take at the rate; a pause builds no credit.
TEST(RateLimit, TakersShareTheRateAndIdleTimeGivesNoCredit) {
    TRateLimit limit(1000);
    const TRateLimit::Clock::time_point start{};
    EXPECT_EQ(limit.Take(500, start), 500ms);
    EXPECT_EQ(limit.Take(500, start), 1000ms);  // a second taker waits behind the first
    EXPECT_EQ(limit.Take(250, start + 1000ms), 250ms);
    // Idle for ten seconds: the next bytes wait their own time, not less.
    EXPECT_EQ(limit.Take(1000, start + 11s), 1000ms);
    EXPECT_EQ(limit.Take(0, start + 12s), 0ms);
}

}  // namespace
}  // namespace nv
