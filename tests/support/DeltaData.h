#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nv::test {

// size bytes that no compressor shrinks, the same for the same seed.
std::string RandomBytes(std::size_t size, std::uint64_t seed);

// A copy of data with `places` runs of `length` bytes replaced by other random bytes, spread
// evenly over it: a new version of a file that repeats most of the old one.
std::string EditedCopy(const std::string& data, int places, std::size_t length, std::uint64_t seed);

}  // namespace nv::test
