#include "norvane/platform/SystemRandom.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace nv {
namespace {

TEST(SystemRandom, FillsEveryByteAndRepeatsNothing) {
    // Zeroed buffers: a byte the source left alone would stay 0 in every draw.
    std::array<unsigned char, 33> everSet{};
    std::set<std::uint64_t> numbers;
    for (int draw = 0; draw < 64; ++draw) {
        std::array<unsigned char, 33> buffer{};
        SystemRandomBytes(buffer.data(), buffer.size());
        for (std::size_t i = 0; i < buffer.size(); ++i) everSet[i] |= buffer[i];
        numbers.insert(SystemRandom64());
    }
    for (std::size_t i = 0; i < everSet.size(); ++i) EXPECT_NE(everSet[i], 0) << "byte " << i;
    EXPECT_EQ(numbers.size(), 64u);
}

}  // namespace
}  // namespace nv
