#include "tools/nvCommandLine.h"

#include <signal.h>


#include "platform/Dispatcher.h"
#include "platform/Event.h"

namespace nv {

namespace {

std::atomic<bool> interrupted{false};
void (*interruptAction)() = nullptr;

void OnSignal(int) {
    interrupted = true;
    if (interruptAction) interruptAction();
}

}  // namespace

void InstallInterruptHandlers(void (*onInterrupt)()) {
    interruptAction = onInterrupt;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool Interrupted() { return interrupted; }

void RunQueueUntil(const std::function<bool()>& done, const std::function<void()>& stop) {
    auto queue = TDispatcher::Current();
    TEvent never(true, false);
    TEvent* events[] = {&never};
    bool stopping = false;
    while (!done()) {
        queue->WaitFor(events, 50, true);
        if (interrupted && !stopping) {
            stopping = true;
            stop();
        }
    }
}

}  // namespace nv
