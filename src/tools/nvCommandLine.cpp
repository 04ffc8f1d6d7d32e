#include "tools/nvCommandLine.h"

#include <signal.h>

#include <thread>

#include "platform/Dispatcher.h"
#include "platform/Event.h"
#include "transfer/nvSyncUtils.h"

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

void WaitForTransferThreads() {
    auto queue = TDispatcher::Current();
    TEvent never(true, false);
    TEvent* events[] = {&never};
    // A thread's release reaches this thread's queue once the thread has destroyed its
    // synchronizer; the record is gone (-1) when the last one was released.
    for (int i = 0; i < 1000 && SynchronizerManager().RefCountOf(std::this_thread::get_id()) > 0; ++i)
        queue->WaitFor(events, 10, true);
}

}  // namespace nv
