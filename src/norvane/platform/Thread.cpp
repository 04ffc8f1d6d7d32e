#include "norvane/platform/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>

#include "norvane/platform/Exception.h"

namespace nv {

TThread::TThread() : ended_(std::make_shared<TEvent>(true, false)) {}

TThread::~TThread() {
    // A self-freeing thread is deleted by its own Run; any other is joined here.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void TThread::Start() {
    if (started_) return;
    started_ = true;
    thread_ = std::thread(&TThread::Run, this, false);
}

void TThread::StartFreeOnTerminate(std::unique_ptr<TThread> thread) {
    if (!thread) return;
    if (thread->started_) throw EAssertionFailed("A thread is started only once");
    thread->started_ = true;
    thread->freeOnTerminate_ = true;
    // The thread may be gone before std::thread's constructor returns: nothing touches the object
    // after it.
    std::thread(&TThread::Run, thread.release(), true).detach();
}

void TThread::Run(TThread* self, bool freeOnEnd) {
    self->threadId_.store(std::this_thread::get_id());
    self->systemId_.store(static_cast<int>(gettid()));
    self->ApplyPriority();
    try {
        self->Execute();
    } catch (const std::exception& error) {
        self->fatalError_ = error.what();
    } catch (...) {
        self->fatalError_ = "Unknown exception in thread";
    }
    std::shared_ptr<TEvent> ended = self->ended_;
    if (freeOnEnd) delete self;
    ended->SetEvent();
}

void TThread::SetPriority(TThreadPriority priority) {
    if (priority == priority_) return;
    priority_ = priority;
    if (systemId_.load() != 0) ApplyPriority();
}

void TThread::ApplyPriority() {
    int nice = 0;
    if (priority_ == TThreadPriority::tpLower) nice = 1;
    if (priority_ == TThreadPriority::tpHigher) nice = -1;
    // Best effort: without the right to raise it, the priority stays normal.
    setpriority(PRIO_PROCESS, static_cast<id_t>(systemId_.load()), nice);
}

void TThread::WaitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace nv
