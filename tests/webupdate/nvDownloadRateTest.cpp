/*
 * Feeds download progress with given times in milliseconds and checks which events are to be
 * shown, the speed and the time left. The update's number tells one download from the next, and a
 * new number starts the measure again. A total of 0 means that the size is unknown.
 */
#include "norvane/webupdate/nvDownloadRate.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(DownloadRate, ShowsAtMostTenUpdatesASecondAndAlwaysTheLast) {
    // The 100 ms count from the last event shown, not from the last one received; otherwise a
    // steady stream of close events would never be shown.
    const struct {
        int updateNo;
        std::int64_t done, total, nowMs;
        bool shown;
    } events[] = {
        {0, 8192, 100000, 1000, true},    // the first
        {0, 16384, 100000, 1050, false},  // 50 ms later
        {0, 24576, 100000, 1099, false},
        {0, 32768, 100000, 1100, true},  // 100 ms after the last shown
        {0, 40960, 100000, 1101, false},
        {0, 100000, 100000, 1102, true},  // complete
        {1, 10, 0, 1103, true},           // another update's first
        {1, 20, 0, 1150, false},          // size unknown: never complete
    };
    TnvDownloadRate rate;
    int shown = 0;
    for (const auto& e : events) {
        SCOPED_TRACE(e.nowMs);
        EXPECT_EQ(rate.Update(e.updateNo, e.done, e.total, e.nowMs), e.shown);
        shown += e.shown;
    }
    EXPECT_EQ(shown, 4);
}

TEST(DownloadRate, SpeedAndTimeLeftCountFromTheUpdatesFirstEvent) {
    // The resumed case moves 200 000 bytes in 2 s, so 100 000 a second, and the remaining 300 000
    // take 3 s. Counting the first 500 000 would give 350 000 a second. -1 means that the time
    // left is unknown.
    const struct {
        const char* name;
        std::int64_t firstDone, laterDone, total, elapsedMs;
        double bytesPerSecond;
        std::int64_t secondsLeft;
    } cases[] = {
        {"two seconds", 0, 200000, 1000000, 2000, 100000, 8},
        {"resumed: earlier bytes do not count", 500000, 700000, 1000000, 2000, 100000, 3},
        {"too early to tell", 0, 50000, 1000000, 400, 0, -1},
        {"size unknown", 0, 300000, 0, 3000, 100000, -1},
        {"nothing moves", 1000, 1000, 5000, 4000, 0, -1},
        {"complete", 0, 5000, 5000, 1000, 5000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TnvDownloadRate rate;
        rate.Update(3, c.firstDone, c.total, 10000);
        rate.Update(3, c.laterDone, c.total, 10000 + c.elapsedMs);
        EXPECT_DOUBLE_EQ(rate.BytesPerSecond(), c.bytesPerSecond);
        EXPECT_EQ(rate.SecondsLeft(), c.secondsLeft);
    }
    // The next update starts a measure of its own.
    TnvDownloadRate rate;
    rate.Update(0, 0, 100, 0);
    rate.Update(0, 100, 100, 1000);
    // Same time as the event before, but another update: its speed is 0, not the 100 bytes a
    // second measured for update 0.
    rate.Update(1, 0, 100, 1000);
    EXPECT_DOUBLE_EQ(rate.BytesPerSecond(), 0);
}

}  // namespace
}  // namespace nv
