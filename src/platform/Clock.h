#pragma once

#include <cstdint>

namespace nv {

// Milliseconds of a monotonic clock, wrapping at 2^32 like the platform's tick count.
std::uint32_t GetTickCount();

// A monotonic high-resolution counter and its ticks per second.
std::int64_t QueryPerformanceCounter();
std::int64_t QueryPerformanceFrequency();

// Suspends the calling thread.
void Sleep(std::uint32_t milliseconds);

}  // namespace nv
