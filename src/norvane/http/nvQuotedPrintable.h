#pragma once

#include "norvane/platform/nvExport.h"

namespace nv {

class TStream;

// Writes `source`, from its position to its end, as quoted-printable: CR LF pairs stay line
// breaks, printable bytes other than "=" stay as they are, every other byte becomes "=XX". With
// softBreaks, a line longer than lineLength - 6 characters is cut with "=" CR LF.
NV_EXPORT void EncodeQuotedPrintable(TStream& source, TStream& destination, int lineLength,
                           bool softBreaks);

// Decodes quoted-printable from the position of `source` to its end. Every line break comes out
// as CR LF except a soft one; malformed escapes stand as they are.
NV_EXPORT void DecodeQuotedPrintable(TStream& source, TStream& destination);

}  // namespace nv
