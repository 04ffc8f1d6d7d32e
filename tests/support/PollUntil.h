#pragma once

#include <chrono>
#include <thread>

namespace nv::test {

// Checks `done` every `interval` until it holds or `deadline` has passed; whether it held. For
// states that only another process or the kernel shows (a file a child writes, a port it opens,
// a thread it blocks), where no event can tell this process. The caller asserts the result, so
// that a wait that never ends fails the test instead of hanging it.
template <class Condition>
[[nodiscard]] bool PollUntil(Condition done, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                             std::chrono::milliseconds interval = std::chrono::milliseconds(25)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace nv::test
