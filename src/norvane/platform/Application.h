#pragma once

#include <atomic>
#include <memory>

#include "norvane/platform/Dispatcher.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The application object: it services the main thread's message queue. The thread that creates
// it is the main thread. A Qt main loop can service the same queue instead of Run by watching the
// dispatcher's SentHandle and PostedHandle and calling ProcessMessages.
class NV_EXPORT TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The application object of the process, or null before one was made.
    static TApplication* Instance();

    // Services the queue until Terminate.
    void Run();
    // Runs what is queued now and returns.
    void ProcessMessages() { dispatcher_->ProcessMessages(); }
    // Ends Run; callable from any thread.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }

    TDispatcher& Dispatcher() const { return *dispatcher_; }

private:
    std::shared_ptr<TDispatcher> dispatcher_;
    TEvent terminateEvent_{true, false};
    std::atomic<bool> terminated_{false};
};

}  // namespace nv
