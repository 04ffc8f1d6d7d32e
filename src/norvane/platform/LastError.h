#pragma once

#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// The calling thread's last error code, as the internet layer and the file helpers leave it
// (internet codes in the 12000 range, system codes otherwise).
NV_EXPORT int GetLastError();
NV_EXPORT void SetLastError(int code);

}  // namespace nv
