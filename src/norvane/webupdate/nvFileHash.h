#pragma once

#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// The SHA-256 of the file's content as 64 lower-case hexadecimal digits, read in pieces so that
// memory stays constant whatever the size. Empty when the file cannot be read.
NV_EXPORT std::string FileSha256(const std::string& path);

}  // namespace nv
