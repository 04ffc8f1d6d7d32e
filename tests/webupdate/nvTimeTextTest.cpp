/*
 * Checks the reading of UTC times and durations into seconds, and the writing of a time as text.
 * Two tables pair each input with its validity and value, and the refused entries mark out the
 * accepted forms.
 */
#include "norvane/webupdate/nvTimeText.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

constexpr std::int64_t kPublished = 1'799'884'800;  // 2027-01-14T00:00:00Z

TEST(TimeText, UtcTimesAndDurations) {
    const struct {
        const char* text;
        bool valid;
        std::int64_t seconds;
    } times[] = {
        {"2027-01-14T00:00:00Z", true, kPublished},
        {"2027-01-14", true, kPublished},
        {"2027-01-14T12:30:05Z", true, kPublished + 12 * 3600 + 30 * 60 + 5},
        {"1970-01-01T00:00:00Z", true, 0},
        {"2027-01-14T00:00:00", false, 0},  // no zone: local time is no publication date
        {"2027-01-14T00:00:00+01:00", false, 0},
        {"2027-02-30", false, 0},
        {"2027-13-01", false, 0},
        {"2027-01-14T24:00:00Z", false, 0},
        {"2027-1-14", false, 0},
        {"2027-01-14T00:00:00Zjunk", false, 0},
        {"", false, 0},
        {"tomorrow", false, 0},
    };
    for (const auto& c : times) {
        SCOPED_TRACE(c.text);
        // No row expects -7, so a parser that reports success without storing a value is noticed.
        // For refused texts the value is left unchecked.
        std::int64_t seconds = -7;
        EXPECT_EQ(ParseUtcTime(c.text, seconds), c.valid);
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds);
        }
    }
    const struct {
        const char* text;
        bool valid;
        // A bare number means seconds; 36h gives 36 * 3600 = 129600. Zero is refused in any unit.
        // 9999999999h is refused although its 35'999'999'996'400 seconds would fit 64 bits, so the
        // limit is tighter than the result type.
        std::int64_t seconds;
    } durations[] = {
        {"90", true, 90},     {"90s", true, 90},         {"15m", true, 900}, {"36h", true, 129600},
        {"2d", true, 172800}, {"0", false, 0},           {"0h", false, 0},   {"h", false, 0},
        {"-1h", false, 0},    {"1.5h", false, 0},        {"1w", false, 0},   {"", false, 0},
        {" 1h", false, 0},    {"9999999999h", false, 0},
    };
    for (const auto& c : durations) {
        SCOPED_TRACE(c.text);
        std::int64_t seconds = -7;
        EXPECT_EQ(ParseDuration(c.text, seconds), c.valid);
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds);
        }
    }
}

TEST(TimeText, UtcTimeTextWritesTheTimeInUtc) {
    // The written form has a space and " UTC" where the accepted times above have T and Z.
    EXPECT_EQ(UtcTimeText(kPublished + 12 * 3600 + 5), "2027-01-14 12:00:05 UTC");
    EXPECT_EQ(UtcTimeText(0), "1970-01-01 00:00:00 UTC");
}

}  // namespace
}  // namespace nv
