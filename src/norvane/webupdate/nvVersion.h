#pragma once

#include <cstdint>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// How update versions are written and compared.
enum TnvVersionFormat : std::uint8_t {
    vfStandard,   // dotted numbers: "1.2.3"
    vfNumber,     // one integer: "12"
    vfTimeStamp,  // the date of the remote file, as a day count with fraction: "45123.5"
};

// The value of a dotted version: the sum of component x 1000^k, k counted from the rightmost
// component (0). A component that is not a plain run of digits (a sign, a blank, a letter)
// counts 0, and so does an empty one; blanks and control characters around the whole text are
// ignored. Components are not limited to 999: 1000 carries into the next position. So
// "1.2.3" is 1002003, and versions compare sensibly only with the same number of components.
// The sum is computed in 64 bits and saturates at INT64_MAX: far beyond 2147483647, versions
// stop being told apart (they compare equal), but an older one is never valued above a newer one.
NV_EXPORT std::int64_t ParseStandardVersion(const std::string& text);

// The text as a decimal signed 32-bit integer with optional sign; 0 when it is not one (also when
// it lies outside -2147483648..2147483647). Blanks and control characters around it are ignored.
NV_EXPORT std::int32_t ParseNumberVersion(const std::string& text);

// A time stamp version (a day count with fraction, full stop as decimal separator) as a number;
// 0 when the text is no decimal number.
NV_EXPORT double ParseTimeStampVersion(const std::string& text);

// Whether version is newer than reference under the format's reading: a greater value, or for
// vfTimeStamp a later time. This is the comparison only: the caller decides what an empty
// reference or a missing reference entry means.
NV_EXPORT bool IsNewerVersion(TnvVersionFormat format, const std::string& version,
                    const std::string& reference);

}  // namespace nv
