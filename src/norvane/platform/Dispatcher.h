#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "norvane/platform/Event.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TDispatcher;

// Whether a call started into another thread's queue wakes that thread (TDispatcher::Start).
enum class TWake {
    Now,
    // Not until TDispatcher::Wake, or until its sender waits for it: a sender that starts several
    // calls at once wakes the owner once for all of them, instead of letting it run the first while
    // the rest are still being queued.
    Later,
};

// A call sent to another thread by a sender that goes on meanwhile and collects the outcome later
// (TDispatcher::Start, TDispatcher::Finish). The call, and all it refers to, must live until the
// call is done; a started call that is destroyed unfinished is first waited for, its error dropped.
class NV_EXPORT TSentCall {
public:
    TSentCall() = default;
    ~TSentCall();
    TSentCall(const TSentCall&) = delete;
    TSentCall& operator=(const TSentCall&) = delete;

    // Started and not yet run: Finish would wait for it.
    bool Outstanding() const { return replyTo_ != nullptr && !done_.load(); }

private:
    friend class TDispatcher;
    const std::function<void()>* call_ = nullptr;
    std::shared_ptr<TDispatcher> replyTo_;  // the sender's dispatcher, woken when done
    std::shared_ptr<TDispatcher> unwoken_;  // the owner, until it is woken for a call started later
    std::exception_ptr error_;
    bool ran_ = false;
    std::atomic<bool> done_{false};
};

// The message queue of one thread: other threads send calls to it (and wait for them to run) or
// post calls (and go on). The thread services its queue in its event loop (TApplication::Run, or a
// Qt loop watching SentHandle and PostedHandle), while it waits in Wait and while it is itself
// blocked in Send. A dispatcher is made on first use by its thread and closed when that thread
// ends; calls that reach a closed dispatcher are not run.
class NV_EXPORT TDispatcher : public std::enable_shared_from_this<TDispatcher> {
public:
    // The calling thread's dispatcher.
    static std::shared_ptr<TDispatcher> Current();
    // Closes the calling thread's dispatcher as its end would; the next use makes a new one. For a
    // thread that goes on to other work.
    static void CloseCurrent();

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
    // Send in two steps, so that the sender can work while the call waits for its turn: Start
    // queues `call` (on this dispatcher's thread it runs at once), Finish waits until it has run
    // (running the calls sent to the waiting thread meanwhile), raises again what it raised and
    // returns whether it ran. Calls started by one sender run in the order they were started, and
    // before anything the sender sends after them. Finish runs on the thread that called Start.
    void Start(TSentCall& sent, const std::function<void()>& call, TWake wake = TWake::Now);
    static bool Finish(TSentCall& sent);
    // Wakes the owner for the calls started with TWake::Later (any thread).
    void Wake();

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
    // the time-out passes (-1), running the calls sent to this thread meanwhile, and at the
    // time-out those started without a wake-up; with `processPosted`, posted calls too.
    int WaitFor(std::span<TEvent* const> events, std::uint32_t timeoutMs, bool processPosted);

private:
    friend class TSentCall;
    // The queue's descriptors, closed when the last dispatcher that used them is gone: a sender
    // that comes late may still signal them.
    struct Descriptors;
    explicit TDispatcher(std::shared_ptr<Descriptors> descriptors);
    void Close();
    void WaitForReply(TSentCall& call);
    // Before a sender waits for a call started with TWake::Later: the owner must hear of it.
    static void WakeFor(TSentCall& call);
    bool TakeSent(TSentCall*& call);
    // Marks a call done and wakes its sender if the sender waits for it.
    static void Complete(TSentCall& call);
    static void Signal(int fd);
    static void Consume(int fd);
    friend struct DispatcherHolder;

    std::thread::id threadId_;
    std::shared_ptr<Descriptors> descriptors_;
    int sentFd_;
    int postedFd_;
    int replyFd_;
    // The call this dispatcher's thread waits for in WaitForReply, if any: only its reply needs a
    // wake-up.
    std::atomic<TSentCall*> awaited_{nullptr};
    std::mutex mutex_;
    bool closed_ = false;
    std::deque<TSentCall*> sent_;
    // Whether the sent descriptor was signalled since the owner last found the queue empty: it is
    // signalled once per busy spell.
    bool sentSignalled_ = false;
    // On the owner thread only: calls taken from sent_ in one step, run in order before newer
    // ones, also by a loop nested in one of them.
    std::deque<TSentCall*> taken_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace nv
