/*
 * Turns the text of counts, UTC times and durations into numbers, and a time back into text. The
 * parsers return false for text they refuse and set their result only on success, so a caller's
 * default survives a failure. ParseDuration strips the unit and leaves the digits to ParseCount.
 */
#include "norvane/webupdate/nvTimeText.h"

#include <cstdio>
#include <ctime>

namespace nv {

bool ParseCount(const std::string& text, std::int64_t& value) {
    // Nine digits stay below 10^9, so stoll cannot overflow and the value also fits an int.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoll(text);
    return true;
}

bool ParseUtcTime(const std::string& text, std::int64_t& seconds) {
    std::tm parts{};
    int consumed = 0;
    const bool dayOnly = text.size() == 10;
    // %n stores how many characters were read and does not count as a field. It is reached only
    // after the final "Z" has matched; otherwise consumed stays 0 and the next test fails.
    if (dayOnly ? std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &parts.tm_year, &parts.tm_mon,
                              &parts.tm_mday, &consumed) != 3
                : std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &parts.tm_year,
                              &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min,
                              &parts.tm_sec, &consumed) != 6)
        return false;
    // The fixed lengths demand leading zeros: "2027-1-4" has 8 characters and is refused.
    if (consumed != static_cast<int>(text.size()) || text.size() != (dayOnly ? 10u : 20u))
        return false;
    // A second of 60 is let through for leap seconds; timegm carries it into the next minute.
    if (parts.tm_year < 1970 || parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 ||
        parts.tm_mday > 31 || parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60)
        return false;
    const int day = parts.tm_mday;
    // std::tm counts years from 1900 and months from 0.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const std::time_t time = timegm(&parts);
    if (parts.tm_mday != day) return false;  // 31 February moved into March
    seconds = static_cast<std::int64_t>(time);
    return true;
}

bool ParseDuration(const std::string& text, std::int64_t& seconds) {
    if (text.empty()) return false;
    std::int64_t unit = 1;
    std::string number = text;
    switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        default:
            // 0 marks text without a known unit. All of it then goes to ParseCount, which takes
            // "90" as seconds and refuses "90x".
            unit = 0;
            break;
    }
    if (unit != 0)
        number.pop_back();
    else
        unit = 1;
    std::int64_t count = 0;
    if (!ParseCount(number, count) || count == 0) return false;
    // Cannot overflow: nine digits times 86400 stay below 10^14. "36h" gives 36 * 3600 = 129600.
    seconds = count * unit;
    return true;
}

std::string UtcTimeText(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // The "?" remains when gmtime_r cannot represent the time.
    char text[32] = "?";
    if (gmtime_r(&time, &parts)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

}  // namespace nv
