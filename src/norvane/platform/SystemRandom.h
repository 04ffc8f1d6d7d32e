#pragma once

#include <cstddef>
#include <cstdint>

#include "norvane/platform/nvExport.h"

namespace nv {

// Fills buffer with bytes from the system's random source (getrandom). Raises Exception when the
// source fails; never returns fewer bytes.
NV_EXPORT void SystemRandomBytes(void* buffer, std::size_t size);
// A random number from the same source.
NV_EXPORT std::uint64_t SystemRandom64();

}  // namespace nv
