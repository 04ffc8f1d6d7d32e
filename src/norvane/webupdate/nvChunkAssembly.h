#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "norvane/webupdate/nvChunkIndex.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// A run of bytes of a file.
struct NV_EXPORT TnvByteRange {
    std::int64_t Pos = 0;     // of its first byte
    std::int64_t Length = 0;  // in bytes
};

// What an older file gave towards a new one.
struct NV_EXPORT TnvChunkAssembly {
    std::vector<TnvByteRange> Missing;  // in order, adjacent chunks joined into one range
    std::int64_t Reused = 0;            // bytes copied from the older file
};

// Builds the file that the chunks of wanted describe from what oldFile holds: target (an
// existing file of the caller's, opened without following a link) gets the size of the whole
// file and, at its place, every wanted chunk found among oldFile's own chunks (same SHA-256);
// the ranges of the others are left for the caller to fetch. False, with the reason in error,
// when a file cannot be read or written.
NV_EXPORT bool AssembleFromChunks(const std::vector<TnvChunk>& wanted, const std::string& oldFile,
                        const std::string& target, TnvChunkAssembly& result, std::string& error);

// Joins the ranges (in order, apart) across the smallest gaps until at most maxCount are left:
// each range costs a request and a thread, and fetching a short gap twice costs less than that.
NV_EXPORT void JoinRanges(std::vector<TnvByteRange>& ranges, std::size_t maxCount);

}  // namespace nv
