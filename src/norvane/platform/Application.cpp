/*
 * Keeps the process-wide pointer to the application object and runs the loop that waits on the
 * dispatcher until termination is requested.
 */
#include "norvane/platform/Application.h"

namespace nv {

namespace {
std::atomic<TApplication*> instance{nullptr};
}

TApplication::TApplication() : dispatcher_(TDispatcher::Current()) { instance.store(this); }

TApplication::~TApplication() {
    // Cleared only while it still points to this object, so one created later stays registered.
    TApplication* self = this;
    instance.compare_exchange_strong(self, nullptr);
}

TApplication* TApplication::Instance() { return instance.load(); }

void TApplication::Run() {
    TEvent* events[] = {&terminateEvent_};
    while (!terminated_.load()) dispatcher_->WaitFor(events, INFINITE, true);
}

void TApplication::Terminate() {
    // Set before the event, so that Run, once woken, finds the flag and leaves.
    terminated_.store(true);
    terminateEvent_.SetEvent();
}

}  // namespace nv
