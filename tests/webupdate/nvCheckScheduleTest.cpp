/*
 * Checks from tables of fixed times when a check is due, how far it may be delayed at random and
 * which time comes out for the next one. The functions take the time and the random number as
 * arguments, so the results are exact and no case has to wait. A last check of 0 means never
 * checked, and an interval of 0 or less turns checks off.
 */
#include "norvane/webupdate/nvCheckSchedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace nv {
namespace {

constexpr std::int64_t kT = 1'800'000'000;  // a time of the tests' clock
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

TEST(CheckSchedule, ACheckIsDueAnIntervalAfterTheLastOne) {
    // The interval's end counts as due. A last check that lies in the future is due as well;
    // otherwise a clock set back would hold off checks until it caught up.
    const struct {
        const char* name;
        std::int64_t lastCheck, interval, now;
        bool due;
    } cases[] = {
        {"checks off", kT, 0, kT + kDay, false},
        {"checks off, never checked", 0, 0, kT, false},
        {"negative interval", 0, -1, kT, false},
        {"never checked", 0, kHour, kT, true},
        {"just checked", kT, kHour, kT, false},
        {"a second before", kT, kHour, kT + kHour - 1, false},
        {"on the second", kT, kHour, kT + kHour, true},
        {"long ago", kT, kHour, kT + 10 * kDay, true},
        {"clock set back", kT, kHour, kT - 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsCheckDue(c.lastCheck, c.interval, c.now), c.due);
    }
}

TEST(CheckSchedule, TheJitterIsATenthOfTheIntervalAndAtLeastAMinute) {
    const struct {
        std::int64_t interval, maxJitter;
    } cases[] = {{kDay, 8640}, {kHour, 360}, {600, 60}, {599, 60}, {60, 60}, {1, 60}};
    constexpr std::uint64_t kMaxRandom = std::numeric_limits<std::uint64_t>::max();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        EXPECT_EQ(MaxCheckJitter(c.interval), c.maxJitter);
        EXPECT_EQ(CheckJitter(c.interval, 0), 0);
        EXPECT_EQ(CheckJitter(c.interval, static_cast<std::uint64_t>(c.maxJitter)), c.maxJitter);
        // Both ends of the range can occur: for an hour, 360 gives 360 and 361 starts again at 0.
        EXPECT_EQ(CheckJitter(c.interval, static_cast<std::uint64_t>(c.maxJitter) + 1), 0);
        // Values above the signed maximum would turn negative if they were converted before being
        // reduced.
        for (const std::uint64_t random : {std::uint64_t{12345}, kMaxRandom, kMaxRandom / 3}) {
            EXPECT_GE(CheckJitter(c.interval, random), 0);
            EXPECT_LE(CheckJitter(c.interval, random), c.maxJitter);
        }
    }
}

TEST(CheckSchedule, TheNextCheckIsWhenItIsDuePlusItsJitter) {
    // The jitter is added to the later of the due time and now: five hours after an hourly check
    // it counts from now, not from the missed time. -1 means that no check is planned.
    const struct {
        const char* name;
        std::int64_t lastCheck, interval, now;
        std::uint64_t random;
        std::int64_t next;
    } cases[] = {
        {"checks off", kT, 0, kT, 7, -1},
        {"never checked: now", 0, kHour, kT, 0, kT},
        {"never checked: now plus jitter", 0, kHour, kT, 100, kT + 100},
        {"due later", kT, kHour, kT + 10, 0, kT + kHour},
        {"due later plus jitter", kT, kHour, kT + 10, 360, kT + kHour + 360},
        {"overdue: now plus jitter", kT, kHour, kT + 5 * kHour, 50, kT + 5 * kHour + 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NextCheckTime(c.lastCheck, c.interval, c.now, c.random), c.next);
    }
}

}  // namespace
}  // namespace nv
