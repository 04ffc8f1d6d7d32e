#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// Days since 30 December 1899 with the time of day as fraction, in local time unless a function
// says otherwise.
using TDateTime = double;

// 100-nanosecond intervals since 1 January 1601, UTC: the file time the internet layer reports.
using TFileTime = std::int64_t;

constexpr double kMSecsPerDay = 86400000.0;

NV_EXPORT TDateTime Now();
NV_EXPORT TDateTime Date();  // today, no time of day

// Raises EConvertError for an invalid date or time.
NV_EXPORT TDateTime EncodeDate(int year, int month, int day);
NV_EXPORT TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
NV_EXPORT bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Dates outside years 1 to 9999 (and infinities) are read as the nearest of them, NaN as 0; so is
// every conversion below that takes a TDateTime.
NV_EXPORT void DecodeDate(TDateTime value, int& year, int& month, int& day);
NV_EXPORT void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
NV_EXPORT int CurrentYear();

// Unix time (seconds since 1970, UTC) and TDateTime in UTC, exactly.
NV_EXPORT TDateTime UnixToDateTime(std::int64_t seconds);
NV_EXPORT std::int64_t DateTimeToUnix(TDateTime value);
// Milliseconds since 1970 (UTC), rounded to the nearest millisecond.
NV_EXPORT std::int64_t DateTimeToUnixMilliseconds(TDateTime value);

// Local <-> UTC through the system's time zone rules at that moment. They return false when the
// value lies outside what the system can convert.
NV_EXPORT bool LocalToUtc(TDateTime local, TDateTime& utc);
NV_EXPORT bool UtcToLocal(TDateTime utc, TDateTime& local);

NV_EXPORT TFileTime UtcDateTimeToFileTime(TDateTime utc);
NV_EXPORT TDateTime FileTimeToUtcDateTime(TFileTime fileTime);

// The date as the user's locale writes a short date (no time of day).
NV_EXPORT std::string DateToStr(TDateTime value);
// The general text of a floating-point number (15 significant digits, no trailing zeros), with
// a full stop as decimal separator.
NV_EXPORT std::string FloatToStr(double value);
// Parses FloatToStr's form; false for anything else.
NV_EXPORT bool TryStrToFloat(const std::string& text, double& value);

}  // namespace nv
