/*
 * Fills memory from getrandom, looping until the whole request is met, and draws 64-bit numbers
 * through the same loop.
 */
#include "norvane/platform/SystemRandom.h"

#include <sys/random.h>

#include <cerrno>

#include "norvane/platform/Exception.h"

namespace nv {

void SystemRandomBytes(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(bytes + got, size - got, 0);
        // A signal can interrupt the call before any bytes are copied; the same remainder is then
        // requested again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Exception("The system's random source cannot be read");
        got += static_cast<std::size_t>(n);
    }
}

std::uint64_t SystemRandom64() {
    std::uint64_t value = 0;
    SystemRandomBytes(&value, sizeof value);
    return value;
}

}  // namespace nv
