#pragma once

#include <cstdint>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// Patches between two versions of an update file: the new file compressed with the old one as
// its reference (zstd's patch-from mode with long-distance matching), so that a patch holds
// little more than the bytes that changed. A patch is one zstd frame that states the size of
// the file it makes.

// Writes the patch that turns oldFile into newFile to patchFile. False, with the reason in
// error, when a file cannot be read or written.
NV_EXPORT bool MakeDeltaPatch(const std::string& oldFile, const std::string& newFile,
                    const std::string& patchFile, std::string& error);

// Writes what patchFile makes of oldFile into resultFile, an existing file of the caller's that
// is written over (never through a link: it is opened without following one). A patch that is
// damaged, made against another old file as far as zstd can tell, or that would make more than
// maxResultSize bytes is refused: false, with the reason in error, and resultFile is left empty.
NV_EXPORT bool ApplyDeltaPatch(const std::string& oldFile, const std::string& patchFile,
                     const std::string& resultFile, std::int64_t maxResultSize, std::string& error);

}  // namespace nv
