#include "norvane/webupdate/nvVersion.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "norvane/platform/DateTime.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

constexpr std::int64_t kSaturated = std::numeric_limits<std::int64_t>::max();

bool IsDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Saturates at kSaturated instead of overflowing.
std::int64_t DigitsValue(std::string_view digits) {
    std::int64_t value = 0;
    for (char c : digits)
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, c - '0', &value))
            return kSaturated;
    return value;
}

}  // namespace

std::int64_t ParseStandardVersion(const std::string& text) {
    const std::string trimmed = Trim(text);
    // Horner's scheme from the left gives the weighted sum; every term is 0 or more, so once the
    // sum has passed the limit it stays there.
    std::int64_t sum = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = trimmed.find('.', start);
        const std::string_view component = std::string_view(trimmed).substr(
            start, dot == std::string::npos ? std::string::npos : dot - start);
        const std::int64_t value = IsDigits(component) ? DigitsValue(component) : 0;
        if (__builtin_mul_overflow(sum, 1000, &sum) || __builtin_add_overflow(sum, value, &sum))
            return kSaturated;
        if (dot == std::string::npos) return sum;
        start = dot + 1;
    }
}

std::int32_t ParseNumberVersion(const std::string& text) {
    const std::string trimmed = Trim(text);
    std::string_view digits = trimmed;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
    if (digits.empty() || !IsDigits(digits)) return 0;
    const std::int64_t magnitude = DigitsValue(digits);
    const std::int64_t value = negative ? -magnitude : magnitude;
    // Past the 32-bit range the text is no such number: it must not become the reference that
    // every later version has to beat.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(value);
}

double ParseTimeStampVersion(const std::string& text) {
    const std::string trimmed = Trim(text);
    // Decimal notation only: no hexadecimal floats, no "inf" or "nan".
    if (trimmed.find_first_not_of("0123456789+-.eE") != std::string::npos) return 0;
    double value = 0;
    return TryStrToFloat(trimmed, value) ? value : 0;
}

bool IsNewerVersion(TnvVersionFormat format, const std::string& version,
                    const std::string& reference) {
    switch (format) {
        case vfStandard:
            return ParseStandardVersion(version) > ParseStandardVersion(reference);
        case vfNumber:
            return ParseNumberVersion(version) > ParseNumberVersion(reference);
        case vfTimeStamp:
            return ParseTimeStampVersion(reference) < ParseTimeStampVersion(version);
    }
    return false;
}

}  // namespace nv
