#pragma once

#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// File names longer than this are shortened (the file systems hold 255 bytes).
constexpr std::size_t MaxSafeFileNameLength = 200;

// A name from remote input (a URL segment, a listed or offered file name) as one file or folder
// name that stays in the folder it is put in: every separator and control character becomes
// "_", a name of dots only (or none) becomes "_", and a name longer than MaxSafeFileNameLength
// keeps its head, a hash of the whole and its extension, so that different names stay different.
NV_EXPORT std::string SafeFileName(const std::string& name);

// A file name given as a name or a path (a header's filename, an update list's localfile): the last
// component of it, trimmed and made valid, as a safe name; empty when nothing of it names a file
// ("", ".", "..", dots alone).
NV_EXPORT std::string PlainFileName(const std::string& name);

}  // namespace nv
