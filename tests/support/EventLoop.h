#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "norvane/platform/Dispatcher.h"
#include "norvane/platform/Event.h"

namespace nv::test {

// Runs the calling thread's message queue, as an application's event loop would, until `done`
// holds: the events that worker threads send to this thread run meanwhile. A loop that is still
// waiting after `deadline` fails the test and returns false, so that a lost event shows as a
// failure, not as a hang.
template <class Predicate>
bool ServiceUntil(Predicate done, std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    auto queue = TDispatcher::Current();
    TEvent never(true, false);
    TEvent* events[] = {&never};
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            ADD_FAILURE() << "the event loop waited " << deadline.count() << " ms in vain";
            return false;
        }
        queue->WaitFor(events, 5, true);
    }
    return true;
}

}  // namespace nv::test
