/*
 * Checks date values held as doubles that count days from 1899-12-30, with the time of day as the
 * fraction. Known dates, Unix seconds and file times are converted in both directions, values
 * beyond the calendar must clamp, and number text must parse back. The time zone test changes TZ
 * for the whole process and restores it at its end.
 */
#include "norvane/platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <cstdlib>

#include "norvane/platform/Exception.h"

namespace nv {
namespace {

TEST(DateTime, EncodeAndDecodeKnownDays) {
    const struct {
        int year, month, day;
        double serial;
    } cases[] = {
        {1899, 12, 30, 0}, {1900, 1, 1, 2}, {1970, 1, 1, 25569}, {2000, 2, 29, 36585},
        {2026, 12, 15, 46371}, {1899, 12, 29, -1}, {9999, 12, 31, 2958465},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.serial) << c.year << "-" << c.month;
        int y = 0, m = 0, d = 0;
        // A negative date counts its time of day away from zero.
        DecodeDate(c.serial + (c.serial < 0 ? -0.75 : 0.75), y, m, d);
        // Packed into one number, 2026-12-15 compares as 20261215, so a failure shows the whole
        // date.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.year * 10000 + c.month * 100 + c.day);
    }
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
    int h = 0, mi = 0, s = 0, ms = 0;
    DecodeTime(EncodeTime(13, 45, 30, 250), h, mi, s, ms);
    EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 134530250);
}

TEST(DateTime, UnixAndFileTimesAreExact) {
    EXPECT_EQ(UnixToDateTime(0), 25569.0);
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
    // One day and one second before 1970. A second is 1/86400 of a day, which a double cannot hold
    // exactly, so a way back that merely truncated could land a second off.
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(-86401)), -86401);
    const TFileTime y2k = 125911584000000000LL;
    EXPECT_EQ(FileTimeToUtcDateTime(y2k), EncodeDate(2000, 1, 1));
    EXPECT_EQ(UtcDateTimeToFileTime(EncodeDate(2000, 1, 1)), y2k);
}

TEST(DateTime, DatesOutsideTheCalendarAreClamped) {
    const struct {
        double value;
        int year, month, day, hour;
    } cases[] = {
        {1e12, 9999, 12, 31, 23},
        {-1e12, 1, 1, 1, 0},
        {INFINITY, 9999, 12, 31, 23},
        {-INFINITY, 1, 1, 1, 0},
        {NAN, 1899, 12, 30, 0},
        {2958465.5, 9999, 12, 31, 12},  // the last day itself is kept
    };
    for (const auto& c : cases) {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
        DecodeDate(c.value, year, month, day);
        DecodeTime(c.value, hour, minute, second, ms);
        // The hour tells the two ends apart: the upper clamp is the last moment of its day (23),
        // the lower one the start of its day (0).
        EXPECT_EQ(std::vector<int>({year, month, day, hour}), std::vector<int>({c.year, c.month, c.day, c.hour}))
            << c.value;
        EXPECT_FALSE(DateToStr(c.value).empty()) << c.value;
    }
    // The milliseconds of a clamped date: the last one of 9999-12-31, not an overflowed count.
    EXPECT_EQ(DateTimeToUnixMilliseconds(1e12), DateTimeToUnixMilliseconds(EncodeDate(9999, 12, 31)) + 86399999);
    EXPECT_EQ(DateTimeToUnixMilliseconds(NAN), DateTimeToUnixMilliseconds(0));
}

TEST(DateTime, LocalAndUtcFollowTheTimeZone) {
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the string that getenv returned; the pointer itself is
    // used later only to tell an unset TZ from an empty one.
    const std::string keep = saved ? saved : "";
    setenv("TZ", "EST5", 1);  // five hours behind UTC, no summer time
    tzset();
    const TDateTime utc = EncodeDate(2024, 6, 1) + EncodeTime(12, 0, 0, 0);
    TDateTime local = 0;
    ASSERT_TRUE(UtcToLocal(utc, local));
    // The tolerance of 1e-9 day is about 86 microseconds, room for the rounding of day fractions.
    EXPECT_NEAR(local, EncodeDate(2024, 6, 1) + EncodeTime(7, 0, 0, 0), 1e-9);
    TDateTime back = 0;
    ASSERT_TRUE(LocalToUtc(local, back));
    EXPECT_NEAR(back, utc, 1e-9);
    if (saved)
        setenv("TZ", keep.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DateTime, FloatTextRoundTrips) {
    EXPECT_EQ(FloatToStr(46371.5), "46371.5");
    EXPECT_EQ(FloatToStr(2), "2");
    double value = 0;
    ASSERT_TRUE(TryStrToFloat(FloatToStr(46371.123456789), value));
    EXPECT_DOUBLE_EQ(value, 46371.123456789);
    // The whole text must be a number: a leading 12 is not enough.
    EXPECT_FALSE(TryStrToFloat("12abc", value));
    EXPECT_FALSE(TryStrToFloat("", value));
    EXPECT_FALSE(DateToStr(Date()).empty());
}

}  // namespace
}  // namespace nv
