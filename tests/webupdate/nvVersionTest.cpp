#include "norvane/webupdate/nvVersion.h"

#include <gtest/gtest.h>

#include <limits>

namespace nv {
namespace {

// Results that would go beyond this value stop here, so a huge version compares as equal to
// another huge one and does not turn negative.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

struct ParseCase {
    const char* text;
    std::int64_t expected;
};

// Each further component multiplies the value so far by 1000 and adds its own number: 1.2.3 gives
// 1, then 1002, then 1002003. Eight components starting with 1 would need 10 to the power of 21,
// which no longer fits and saturates.
TEST(ParseStandardVersion, Cases) {
    const ParseCase cases[] = {
        {"1.2.3", 1002003},
        {"1.10", 1010},
        {"1.9", 1009},
        {"2.0", 2000},
        {"2.0.", 2000000},  // three components, the last one empty
        {"1.0.0", 1000000},
        {"1.1000", 2000},  // a component of 1000 carries
        {"1.2a", 1000},    // a letter makes the component 0
        {"1.-2", 1000},    // so does a sign
        {"1.+2", 1000},
        {"1. 2", 1000},  // and an inner blank
        {"1.x12", 1000},
        {"  \t1.2\r\n", 1002},
        {"", 0},
        {".", 0},
        {"7", 7},
        {"007.001", 7001},
        {"2.147.483.647", 2147483647},
        // Beyond 2147483647 the values keep their order instead of wrapping.
        {"2.147.483.648", 2147483648LL},
        {"3.0.0.0", 3000000000LL},
        {"4294967296", 4294967296LL},
        {"9.223.372.036.854.775.807", kMax},
        {"9.223.372.036.854.775.808", kMax},  // saturates
        {"99999999999999999999999", kMax},
        {"1.0.0.0.0.0.0.0", kMax},
        {"0.0.0.0.0.0.0.0.0.0.0.5", 5},  // leading zero components cost nothing
    };
    for (const auto& c : cases) EXPECT_EQ(ParseStandardVersion(c.text), c.expected) << c.text;
}

TEST(ParseNumberVersion, Cases) {
    const ParseCase cases[] = {
        {"12", 12},
        {"+12", 12},
        {"-12", -12},
        {" 12 ", 12},
        {"x12", 0},
        {"12x", 0},
        {"1.5", 0},
        {"", 0},
        {"-", 0},
        {"0x10", 0},
        // Only signed 32-bit numbers count.
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647LL - 1},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"3000000000", 0},
        {"99999999999", 0},
        {"99999999999999999999", 0},
        {"-99999999999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseNumberVersion(c.text), c.expected) << c.text;
}

// Hexadecimal floats, "inf" and "nan" are forms that strtod would accept, but here they count as
// unreadable. The decimal sign is a point, so "45123,5" gives 0 as well.
TEST(ParseTimeStampVersion, Cases) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"45123.5", 45123.5},
        {" 45123.25 ", 45123.25},
        {"45123", 45123},
        {"4.5e4", 45000},
        {"", 0},
        {"abc", 0},
        {"45123,5", 0},
        {"0x1p4", 0},
        {"inf", 0},
        {"nan", 0},
        {"1.2.3", 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ParseTimeStampVersion(c.text), c.expected) << c.text;
}

struct NewerCase {
    TnvVersionFormat format;
    const char* version;
    const char* reference;
    bool newer;
};

TEST(IsNewerVersion, Cases) {
    const NewerCase cases[] = {
        {vfStandard, "1.10", "1.9", true},
        {vfStandard, "1.9", "1.10", false},
        {vfStandard, "1.2.3", "1.2.3", false},  // equal is not new
        {vfStandard, "1.0.0", "2.0", true},     // more components weigh more
        {vfStandard, "1.2a", "1.0", false},
        {vfStandard, "2.0", "1.1000", false},
        {vfStandard, "1.0", "", true},
        // Past 2147483647: a newer version stays newer, an older one never looks newer.
        {vfStandard, "3.0.0.1", "3.0.0.0", true},
        {vfStandard, "2.999.999.999", "3.0.0.0", false},
        {vfStandard, "3.0.0.0", "2.999.999.999", true},
        {vfStandard, "1.0.0.0", "4.0.0.0", false},
        {vfStandard, "9.300.0.0.0.0.0", "9.250.0.0.0.0.0", false},  // both saturate: equal
        {vfStandard, "9.250.0.0.0.0.0", "9.300.0.0.0.0.0", false},
        {vfNumber, "12", "9", true},
        {vfNumber, "9", "12", false},
        {vfNumber, "x12", "0", false},
        {vfNumber, "x12", "-1", true},
        {vfNumber, "-3", "-5", true},
        // Out of the 32-bit range a version counts 0: it neither beats nor blocks another.
        {vfNumber, "3000000000", "2147483647", false},
        {vfNumber, "2147483647", "3000000000", true},
        {vfNumber, "12", "99999999999", true},
        {vfTimeStamp, "45123.6", "45123.5", true},
        {vfTimeStamp, "45123.5", "45123.5", false},
        {vfTimeStamp, "", "45123.5", false},  // a failed date query is never newer
        {vfTimeStamp, "45123.5", "", true},
        {vfTimeStamp, "", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNewerVersion(c.format, c.version, c.reference), c.newer)
            << static_cast<int>(c.format) << ": " << c.version << " vs " << c.reference;
}

}  // namespace
}  // namespace nv
