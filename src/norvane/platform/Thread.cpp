#include "norvane/platform/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>

#include "norvane/platform/Dispatcher.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/ThreadPool.h"

namespace nv {

TThread::TThread() : ended_(std::make_shared<TEvent>(true, false)) {}

TThread::~TThread() {
    // A self-freeing thread is deleted by its own Run; any other is waited for here.
    WaitFor();
}

void TThread::Start() {
    if (started_) return;
    started_ = true;
    ThreadPool::Run([this] { Run(this, false); });
}

void TThread::StartFreeOnTerminate(std::unique_ptr<TThread> thread) {
    if (!thread) return;
    if (thread->started_) throw EAssertionFailed("A thread is started only once");
    thread->started_ = true;
    thread->freeOnTerminate_ = true;
    // The thread may be gone before Run returns here: nothing touches the object after it.
    TThread* self = thread.release();
    ThreadPool::Run([self] { Run(self, true); });
}

void TThread::Run(TThread* self, bool freeOnEnd) {
    self->threadId_.store(std::this_thread::get_id());
    {
        std::lock_guard lock(self->priorityLock_);
        self->systemId_ = static_cast<int>(gettid());
        self->ApplyPriority();
    }
    try {
        self->Execute();
    } catch (const std::exception& error) {
        self->fatalError_ = error.what();
    } catch (...) {
        self->fatalError_ = "Unknown exception in thread";
    }
    {
        std::lock_guard lock(self->priorityLock_);
        self->systemId_ = 0;
        // A lowered priority cannot always be taken back: that system thread serves no later work.
        if (self->reniced_) ThreadPool::Retire();
    }
    std::shared_ptr<TEvent> ended = self->ended_;
    if (freeOnEnd) delete self;
    // Whoever waits for the end finds the thread's queue closed, as after a thread's end.
    TDispatcher::CloseCurrent();
    ended->SetEvent();
}

void TThread::SetPriority(TThreadPriority priority) {
    std::lock_guard lock(priorityLock_);
    if (priority == priority_) return;
    priority_ = priority;
    if (systemId_ != 0) ApplyPriority();
}

void TThread::ApplyPriority() {
    int nice = 0;
    if (priority_ == TThreadPriority::tpLower) nice = 1;
    if (priority_ == TThreadPriority::tpHigher) nice = -1;
    if (nice == 0 && !reniced_) return;  // a thread starts at the normal priority
    reniced_ = true;
    // Best effort: without the right to raise it, the priority stays normal.
    setpriority(PRIO_PROCESS, static_cast<id_t>(systemId_), nice);
}

void TThread::WaitFor() {
    if (started_ && !freeOnTerminate_ && threadId_.load() != std::this_thread::get_id())
        ended_->WaitFor(INFINITE);
}

}  // namespace nv
