/*
 * Converts between TDateTime, a double counting days from 1899-12-30 with the time of day as its
 * fraction, and calendar fields, Unix time, file times and text. Moments are carried as whole
 * milliseconds since that day: ToMilliseconds and ToTm take a value apart, FromTm and
 * FromMilliseconds build one. Before day 0 the fraction still counts forwards from midnight, so
 * -1.25 is 06:00 on 1899-12-29. Time zones enter only through the C library's local time, in Now,
 * LocalToUtc and UtcToLocal.
 */
#include "norvane/platform/DateTime.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

constexpr std::int64_t kUnixEpochDays = 25569;          // 1970-01-01 as TDateTime
constexpr std::int64_t kFileTimeToUnix = 116444736000000000LL;  // 1601 -> 1970 in 100 ns

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    // The month indexes the table unchecked and must be 1 to 12; TryEncodeDate tests it first.
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days from the civil date to 1970-01-01 (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the previous year, which puts the leap day
    // at the year's end. An era is 400 years or 146097 days, and 719468 is the distance from
    // 0000-03-01 to 1970-01-01. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080,
    // so 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 gives the days before a month: 0, 31 for April,
    // 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    // Integer division cuts towards zero, so a negative z is lowered by 146096 first; era is then
    // the floor and doe stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The leap days are taken out before dividing by 365, or late days of an era would land in the
    // following year. Day 135080 gives (135080 - 92 + 3 - 0) / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// The dates of years 1 to 9999: 0001-01-01 and the last millisecond of 9999-12-31.
constexpr double kFirstDate = -693593.0;
constexpr double kLastDate = 2958465.0 + 86399999.0 / 86400000.0;

// A date outside years 1 to 9999 is clamped to them, and NaN read as 0: its milliseconds would
// not fit into 64 bits, nor its year into an int.
TDateTime ClampToCalendar(TDateTime value) { return std::isnan(value) ? 0.0 : std::clamp(value, kFirstDate, kLastDate); }

// Milliseconds of a TDateTime since 1899-12-30, rounded; negative dates count the time of day
// forwards as the fraction's absolute value does.
std::int64_t ToMilliseconds(TDateTime value) {
    // Clamping must precede the casts below. For -1.25 the sum is -86400000 + 21600000 =
    // -64800000; a fraction that rounds up to a full day carries into the next one.
    value = ClampToCalendar(value);
    const double days = std::trunc(value);
    const double fraction = std::fabs(value - days);
    return static_cast<std::int64_t>(days) * 86400000LL +
           static_cast<std::int64_t>(std::llround(fraction * kMSecsPerDay));
}

TDateTime FromMilliseconds(std::int64_t ms) {
    std::int64_t days = ms / 86400000LL;
    std::int64_t rest = ms % 86400000LL;
    // For -64800000, days is 0 and rest -64800000; they become -1 and 21600000, which gives -1.25
    // again.
    if (rest < 0) {
        // A moment before 1899-12-30: the day part is negative and the fraction counts forwards.
        days -= 1;
        rest += 86400000LL;
        return static_cast<double>(days) - static_cast<double>(rest) / kMSecsPerDay;
    }
    return static_cast<double>(days) + static_cast<double>(rest) / kMSecsPerDay;
}

TDateTime FromTm(const std::tm& parts, int millisecond) {
    const std::int64_t days =
        DaysFromCivil(parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                      static_cast<unsigned>(parts.tm_mday)) + kUnixEpochDays;
    const std::int64_t ms = days * 86400000LL +
                            ((parts.tm_hour * 60LL + parts.tm_min) * 60 + parts.tm_sec) * 1000 +
                            millisecond;
    return FromMilliseconds(ms);
}

// Split into broken-down fields without any time zone.
std::tm ToTm(TDateTime value, int& millisecond) {
    const std::int64_t ms = ToMilliseconds(value);
    std::int64_t days = ms / 86400000LL;
    std::int64_t rest = ms % 86400000LL;
    // Borrowing a day keeps rest within 0 to 86399999, so none of the time fields below is
    // negative.
    if (rest < 0) {
        days -= 1;
        rest += 86400000LL;
    }
    std::tm parts{};
    int year = 0, month = 0, day = 0;
    CivilFromDays(days - kUnixEpochDays, year, month, day);
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = static_cast<int>(rest / 3600000);
    parts.tm_min = static_cast<int>(rest / 60000 % 60);
    parts.tm_sec = static_cast<int>(rest / 1000 % 60);
    // With -1, mktime works out for itself whether daylight saving time applies; LocalToUtc
    // depends on this.
    parts.tm_isdst = -1;
    millisecond = static_cast<int>(rest % 1000);
    return parts;
}

}  // namespace

TDateTime Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return FromTm(local, static_cast<int>(now.tv_nsec / 1000000));
}

TDateTime Date() { return std::floor(Now()); }

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    // The month is checked before DaysInMonth uses it. On failure result keeps its old value.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    result = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month),
                                               static_cast<unsigned>(day)) + kUnixEpochDays);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        throw EConvertError("Invalid argument to time encode");
    // 06:00 gives 21600000 / 86400000 = 0.25. Add it to a day from 0 upwards, but subtract it from
    // a negative day.
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / kMSecsPerDay;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    int ms = 0;
    const std::tm parts = ToTm(value, ms);
    year = parts.tm_year + 1900;
    month = parts.tm_mon + 1;
    day = parts.tm_mday;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
    const std::tm parts = ToTm(value, millisecond);
    hour = parts.tm_hour;
    minute = parts.tm_min;
    second = parts.tm_sec;
}

int CurrentYear() {
    int year = 0, month = 0, day = 0;
    DecodeDate(Now(), year, month, day);
    return year;
}

TDateTime UnixToDateTime(std::int64_t seconds) {
    return FromMilliseconds((seconds + kUnixEpochDays * 86400) * 1000);
}

std::int64_t DateTimeToUnixMilliseconds(TDateTime value) {
    return ToMilliseconds(value) - kUnixEpochDays * 86400000LL;
}

std::int64_t DateTimeToUnix(TDateTime value) {
    const std::int64_t ms = DateTimeToUnixMilliseconds(value);
    // Rounds towards negative infinity, which plain division would not: -1500 ms gives -(2499 /
    // 1000) = -2.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

bool LocalToUtc(TDateTime local, TDateTime& utc) {
    int ms = 0;
    std::tm parts = ToTm(local, ms);
    // mktime returns -1 on failure but also for the last second before 1970 in UTC; errno, cleared
    // here, tells the two apart.
    errno = 0;
    const time_t seconds = mktime(&parts);
    if (seconds == static_cast<time_t>(-1) && errno != 0) return false;
    utc = FromMilliseconds((static_cast<std::int64_t>(seconds) + kUnixEpochDays * 86400) * 1000 + ms);
    return true;
}

bool UtcToLocal(TDateTime utc, TDateTime& local) {
    const std::int64_t ms = DateTimeToUnixMilliseconds(utc);
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    // -1500 ms first splits into -1 s and -500 ms, then becomes -2 s and 500 ms, so the
    // millisecond passed to FromTm is not negative.
    if (rest < 0) {
        seconds -= 1;
        rest += 1000;
    }
    const time_t t = static_cast<time_t>(seconds);
    std::tm parts{};
    if (!localtime_r(&t, &parts)) return false;
    local = FromTm(parts, static_cast<int>(rest));
    return true;
}

TFileTime UtcDateTimeToFileTime(TDateTime utc) {
    return DateTimeToUnixMilliseconds(utc) * 10000 + kFileTimeToUnix;
}

TDateTime FileTimeToUtcDateTime(TFileTime fileTime) {
    const std::int64_t since1970 = fileTime - kFileTimeToUnix;
    // Round to whole milliseconds towards negative infinity.
    std::int64_t ms = since1970 / 10000;
    // Division alone cuts towards zero: -15000 gives -1 with remainder -5000, and the step down
    // makes it -2.
    if (since1970 % 10000 < 0) ms -= 1;
    return FromMilliseconds(ms + kUnixEpochDays * 86400000LL);
}

std::string DateToStr(TDateTime value) {
    int ms = 0;
    std::tm parts = ToTm(value, ms);
    parts.tm_wday = static_cast<int>(((static_cast<std::int64_t>(std::floor(ClampToCalendar(value))) - 1) % 7 + 7) % 7);
    // The user's LC_TIME rules, whatever the process locale; ISO when there are none.
    locale_t userLocale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    char buffer[64] = {};
    std::size_t length = 0;
    if (userLocale != static_cast<locale_t>(0)) {
        const char* format = nl_langinfo_l(D_FMT, userLocale);
        // The format text belongs to userLocale, so the locale is freed only after this use.
        if (format && *format) length = strftime_l(buffer, sizeof buffer, format, &parts, userLocale);
        freelocale(userLocale);
    }
    // A length of 0 also covers a locale date that did not fit into the buffer.
    if (length == 0) length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &parts);
    return std::string(buffer, length);
}

std::string FloatToStr(double value) {
    char buffer[64];
    // Fifteen significant digits write 0.1 as "0.1", but doubles that differ only beyond them get
    // the same text.
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    // %g honours LC_NUMERIC; the text is always written with a full stop.
    std::string text = buffer;
    for (char& c : text)
        if (c == ',') c = '.';
    return text;
}

bool TryStrToFloat(const std::string& text, double& value) {
    const std::string trimmed = Trim(text);
    if (trimmed.empty()) return false;
    char* end = nullptr;
    // The C locale makes the full stop the decimal sign, as FloatToStr writes it; "1,5" stops at
    // the comma and is refused.
    locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    const double parsed = strtod_l(trimmed.c_str(), &end, cLocale);
    freelocale(cLocale);
    // Refuses text with no number, trailing characters, and infinities or NaN, including an
    // overflow such as "1e999"; value is then left unchanged.
    if (end == trimmed.c_str() || *end != '\0' || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

}  // namespace nv
