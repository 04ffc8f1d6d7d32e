/*
 * Derives the tick count and the performance counter from one monotonic clock, which setting the
 * system time does not move, and suspends threads.
 */
#include "norvane/platform/Clock.h"

#include <ctime>

namespace nv {

namespace {
std::int64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}
}  // namespace

std::uint32_t GetTickCount() {
    // The narrowing makes the wrap: 2^32 + 5 milliseconds give 5.
    return static_cast<std::uint32_t>(MonotonicNanoseconds() / 1000000);
}

std::int64_t QueryPerformanceCounter() { return MonotonicNanoseconds(); }

std::int64_t QueryPerformanceFrequency() { return 1000000000LL; }

void Sleep(std::uint32_t milliseconds) {
    timespec delay{static_cast<time_t>(milliseconds / 1000),
                   static_cast<long>(milliseconds % 1000) * 1000000L};
    // When a signal interrupts it, nanosleep stores the remaining time in delay, and the loop
    // sleeps just that rest.
    while (nanosleep(&delay, &delay) != 0) {
    }
}

}  // namespace nv
