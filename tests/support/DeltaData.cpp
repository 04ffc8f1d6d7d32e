/*
 * Makes repeatable test data: a seed fixes the bytes RandomBytes returns, and EditedCopy uses them
 * to overwrite evenly spaced runs of its input without changing the size.
 */
#include "support/DeltaData.h"

#include <algorithm>
#include <random>

namespace nv::test {

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        // The second bound cuts the last word short: size 10 takes eight bytes of the first word
        // and two of the next.
        for (std::size_t j = 0; j < 8 && i + j < size; ++j)
            data[i + j] = static_cast<char>(word >> (8 * j));
    }
    return data;
}

std::string EditedCopy(const std::string& data, int places, std::size_t length,
                       std::uint64_t seed) {
    std::string edited = data;
    const std::string replacement = RandomBytes(length * static_cast<std::size_t>(places), seed);
    // places must be at least 1, as it divides here.
    const std::size_t stride = data.size() / static_cast<std::size_t>(places);
    for (int i = 0; i < places; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * stride + stride / 2;
        edited.replace(at, std::min(length, data.size() - at), replacement,
                       static_cast<std::size_t>(i) * length, length);
        // A run that crosses the end removes fewer bytes than it inserts. With 100 bytes, 2 places
        // and length 40, the second run starts at 75 and grows the string to 115; this cuts it
        // back.
        edited.resize(data.size());
    }
    return edited;
}

}  // namespace nv::test
