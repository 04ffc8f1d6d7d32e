#pragma once

#include <cstdint>

#include "norvane/platform/nvExport.h"

namespace nv {

// Milliseconds of a monotonic clock, wrapping at 2^32 like the platform's tick count.
NV_EXPORT std::uint32_t GetTickCount();

// A monotonic high-resolution counter and its ticks per second.
NV_EXPORT std::int64_t QueryPerformanceCounter();
NV_EXPORT std::int64_t QueryPerformanceFrequency();

// Suspends the calling thread.
NV_EXPORT void Sleep(std::uint32_t milliseconds);

}  // namespace nv
