#pragma once

#include <cstdint>
#include <functional>

#include "norvane/platform/nvExport.h"

namespace nv {

class TStream;

// Writes the Base64 of the next `size` bytes of `source`. With bytesPerLine above 0 the text is
// cut into lines of that many source bytes (a multiple of three), joined by CR LF with none after
// the last; with 0 it is one line.
NV_EXPORT void EncodeBase64(TStream& source, TStream& destination, std::int64_t size,
                  std::int64_t bytesPerLine);

// Decodes `source` from its position to its end, reading `batchSize` bytes at a time and calling
// afterBatch once each batch is written. Line breaks and "=" are skipped wherever they stand;
// any other byte outside the alphabet raises EnvEncoderError, after the batches before it.
NV_EXPORT void DecodeBase64(TStream& source, TStream& destination, int batchSize,
                  const std::function<void()>& afterBatch);

}  // namespace nv
