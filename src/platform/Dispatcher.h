#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "platform/Event.h"

namespace nv {

// The message queue of one thread: other threads send calls to it (and wait for them to run) or
// post calls (and go on). The thread services its queue in its event loop (TApplication::Run, or a
// Qt loop watching SentHandle and PostedHandle), while it waits in Wait and while it is itself
// blocked in Send. A dispatcher is made on first use by its thread and closed when that thread
// ends; calls that reach a closed dispatcher are not run.
class TDispatcher : public std::enable_shared_from_this<TDispatcher> {
public:
    // The calling thread's dispatcher.
    static std::shared_ptr<TDispatcher> Current();

    ~TDispatcher();
    TDispatcher(const TDispatcher&) = delete;
    TDispatcher& operator=(const TDispatcher&) = delete;

    std::thread::id ThreadId() const { return threadId_; }
    bool IsCurrentThread() const { return std::this_thread::get_id() == threadId_; }

    // Runs `call` on this dispatcher's thread and returns after it ran; on that thread itself it
    // runs at once. An exception raised by the call is raised again here. While waiting, the
    // calling thread runs the calls sent to it, so two threads that send to each other do not
    // lock up. Returns false, without running the call, when this dispatcher's thread has ended.
    bool Send(const std::function<void()>& call);

    // Queues `call` for this dispatcher's thread and returns at once. An exception it raises there
    // is dropped. Dropped unrun when the thread has ended.
    void Post(std::function<void()> call);

    // On the dispatcher's own thread: runs the sent calls queued now, or every queued call.
    // They return whether anything ran.
    bool ProcessSent();
    bool ProcessMessages();

    // Readable while sent, or posted, calls are waiting.
    int SentHandle() const { return sentFd_; }
    int PostedHandle() const { return postedFd_; }

    // On the dispatcher's own thread: waits until one of the events is signalled (its index) or
    // the time-out passes (-1), running the calls sent to this thread meanwhile; with
    // `processPosted`, posted calls too.
    int WaitFor(std::span<TEvent* const> events, std::uint32_t timeoutMs, bool processPosted);

private:
    struct SentCall;
    TDispatcher();
    void Close();
    void WaitForReply(SentCall& call);
    bool TakeSent(SentCall*& call);
    static void Signal(int fd);
    static void Consume(int fd);
    friend struct DispatcherHolder;

    std::thread::id threadId_;
    int sentFd_;
    int postedFd_;
    int replyFd_;
    std::mutex mutex_;
    bool closed_ = false;
    std::deque<SentCall*> sent_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace nv
