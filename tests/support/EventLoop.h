#pragma once

#include "platform/Dispatcher.h"
#include "platform/Event.h"

namespace nv::test {

// Runs the calling thread's message queue, as an application's event loop would, until `done`
// holds: the events that worker threads send to this thread run meanwhile.
template <class Predicate>
void ServiceUntil(Predicate done) {
    auto queue = TDispatcher::Current();
    TEvent never(true, false);
    TEvent* events[] = {&never};
    while (!done()) queue->WaitFor(events, 5, true);
}

}  // namespace nv::test
