#pragma once

#include <cstddef>
#include <cstdint>

namespace nv {

// Fills buffer with bytes from the system's random source (getrandom). Raises Exception when the
// source fails; never returns fewer bytes.
void SystemRandomBytes(void* buffer, std::size_t size);
// A random number from the same source.
std::uint64_t SystemRandom64();

}  // namespace nv
