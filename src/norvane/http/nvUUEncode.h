#pragma once

#include <cstdint>

#include "norvane/platform/nvExport.h"

namespace nv {

class TStream;

// Writes the next `size` bytes of `source` as UU lines of bytesPerLine bytes (at most 63), joined
// by CR LF; a last, shorter line holds the rest and is empty when nothing is left. With
// endLine, CR LF and the empty line "`" CR LF close the text.
NV_EXPORT void EncodeUU(TStream& source, TStream& destination, std::int64_t size,
              std::int64_t bytesPerLine, bool endLine);

// Decodes the next `size` bytes of `source`: a first line "begin ..." is skipped, and a line of
// count 0 ends the data. Each line gives exactly the bytes its count character names.
NV_EXPORT void DecodeUU(TStream& source, TStream& destination, std::int64_t size);

}  // namespace nv
