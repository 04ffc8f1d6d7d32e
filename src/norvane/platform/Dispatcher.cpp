#include "norvane/platform/Dispatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "norvane/platform/Clock.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {
struct EventFd {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    EventFd() {
        if (fd < 0) throw Exception(Format("Cannot create a message queue: %s", SysErrorMessage(errno).c_str()));
    }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    ~EventFd() { ::close(fd); }
};
}  // namespace

struct TDispatcher::Descriptors {
    EventFd sent, posted, reply;
};

// Keeps the thread's dispatcher alive for the thread's life and closes it when the thread ends.
// The descriptors of a dispatcher closed before serve the thread's next one: a pool thread that
// goes on to other work makes none.
struct DispatcherHolder {
    std::shared_ptr<TDispatcher> dispatcher;
    std::shared_ptr<TDispatcher::Descriptors> spare;
    ~DispatcherHolder() {
        if (dispatcher) dispatcher->Close();
    }
};

namespace {
thread_local DispatcherHolder currentDispatcher;
}  // namespace

std::shared_ptr<TDispatcher> TDispatcher::Current() {
    if (!currentDispatcher.dispatcher) {
        std::shared_ptr<Descriptors> descriptors = std::move(currentDispatcher.spare);
        if (!descriptors) descriptors = std::make_shared<Descriptors>();
        currentDispatcher.dispatcher = std::shared_ptr<TDispatcher>(new TDispatcher(std::move(descriptors)));
    }
    return currentDispatcher.dispatcher;
}

void TDispatcher::CloseCurrent() {
    if (!currentDispatcher.dispatcher) return;
    currentDispatcher.dispatcher->Close();
    currentDispatcher.spare = currentDispatcher.dispatcher->descriptors_;
    currentDispatcher.dispatcher.reset();
}

// A queue descriptor is readable while its queue holds something, also for a loop nested in a
// call that the owner runs: it is signalled when a call goes into the empty queue and consumed
// once the owner finds nothing left, so a busy queue costs no system call per call. Sent calls are
// taken all at once, so the owner takes the lock once per busy spell, not once per call. The
// reply descriptor is a plain wake-up. Descriptors taken over from a closed dispatcher may carry
// a stale signal of the sent or the reply kind, which costs one empty round and nothing else.
TDispatcher::TDispatcher(std::shared_ptr<Descriptors> descriptors)
    : threadId_(std::this_thread::get_id()),
      descriptors_(std::move(descriptors)),
      sentFd_(descriptors_->sent.fd),
      postedFd_(descriptors_->posted.fd),
      replyFd_(descriptors_->reply.fd) {}

TDispatcher::~TDispatcher() = default;

void TDispatcher::Signal(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

void TDispatcher::Consume(int fd) {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &value, sizeof value);
}

TSentCall::~TSentCall() {
    if (!replyTo_) return;
    TDispatcher::WakeFor(*this);
    replyTo_->WaitForReply(*this);
}

bool TDispatcher::Send(const std::function<void()>& call) {
    TSentCall sent;
    Start(sent, call);
    return Finish(sent);
}

void TDispatcher::Start(TSentCall& sent, const std::function<void()>& call, TWake wake) {
    sent.call_ = &call;
    sent.error_ = nullptr;
    sent.ran_ = false;
    sent.done_.store(false);
    sent.replyTo_ = Current();
    if (IsCurrentThread()) {
        try {
            call();
        } catch (...) {
            sent.error_ = std::current_exception();
        }
        sent.ran_ = true;
        sent.done_.store(true);
        return;
    }
    bool signal = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            sent.done_.store(true);
            return;
        }
        sent_.push_back(&sent);
        if (wake == TWake::Now) {
            signal = !sentSignalled_;
            sentSignalled_ = true;
        }
    }
    if (wake == TWake::Later) sent.unwoken_ = shared_from_this();
    // Outside the lock: the owner, woken at once, would otherwise wait for it.
    if (signal) Signal(sentFd_);
}

void TDispatcher::Wake() {
    bool signal = false;
    {
        std::lock_guard lock(mutex_);
        signal = !sentSignalled_ && !sent_.empty();
        if (signal) sentSignalled_ = true;
    }
    if (signal) Signal(sentFd_);
}

void TDispatcher::WakeFor(TSentCall& call) {
    const std::shared_ptr<TDispatcher> owner = std::move(call.unwoken_);
    if (owner && !call.done_.load()) owner->Wake();
}

bool TDispatcher::Finish(TSentCall& sent) {
    if (!sent.replyTo_) return false;
    WakeFor(sent);
    sent.replyTo_->WaitForReply(sent);
    sent.replyTo_.reset();
    if (sent.error_) std::rethrow_exception(std::exchange(sent.error_, nullptr));
    return sent.ran_;
}

// On the sender's own thread: services calls sent to it until `call` is done. The awaited call is
// published before `done` is read, and the replier reads it after setting `done`: one of the two
// always sees the other, so a needed wake-up is never skipped. A wait nested in a call run here
// awaits its own call and gives the outer one back when it ends; the outer loop then looks at
// `done` again before it sleeps.
void TDispatcher::WaitForReply(TSentCall& call) {
    pollfd fds[2] = {{replyFd_, POLLIN, 0}, {sentFd_, POLLIN, 0}};
    TSentCall* const outer = awaited_.exchange(&call);
    while (!call.done_.load()) {
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents & POLLIN) Consume(replyFd_);
        if (fds[1].revents & POLLIN) ProcessSent();
    }
    awaited_.store(outer);
}

void TDispatcher::Complete(TSentCall& call) {
    // After `done` the sender may return and free `call`: keep what is needed first. The awaited
    // call is only compared, never followed.
    const std::shared_ptr<TDispatcher> replyTo = call.replyTo_;
    call.done_.store(true);
    if (replyTo->awaited_.load() == &call) Signal(replyTo->replyFd_);
}

void TDispatcher::Post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (posted_.empty()) Signal(postedFd_);
    posted_.push_back(std::move(call));
}

bool TDispatcher::TakeSent(TSentCall*& call) {
    if (taken_.empty()) {
        std::lock_guard lock(mutex_);
        if (sent_.empty()) {
            // Also a wake-up for calls already taken, which their sender gave after the lock.
            Consume(sentFd_);
            sentSignalled_ = false;
            return false;
        }
        taken_.swap(sent_);
    }
    call = taken_.front();
    taken_.pop_front();
    return true;
}

bool TDispatcher::ProcessSent() {
    bool any = false;
    TSentCall* call = nullptr;
    while (TakeSent(call)) {
        any = true;
        try {
            (*call->call_)();
        } catch (...) {
            call->error_ = std::current_exception();
        }
        call->ran_ = true;
        Complete(*call);
    }
    return any;
}

bool TDispatcher::ProcessMessages() {
    bool any = ProcessSent();
    // Only what is queued now: calls posted by these calls wait for the next round.
    std::deque<std::function<void()>> posted;
    {
        std::lock_guard lock(mutex_);
        if (!posted_.empty()) Consume(postedFd_);
        posted.swap(posted_);
    }
    for (auto& call : posted) {
        any = true;
        try {
            call();
        } catch (...) {
            // A posted call has nobody to report to.
        }
        ProcessSent();
    }
    return any;
}

int TDispatcher::WaitFor(std::span<TEvent* const> events, std::uint32_t timeoutMs, bool processPosted) {
    if (const int signalled = FirstSignalledWithoutHandle(events); signalled >= 0) return signalled;
    const std::uint32_t start = GetTickCount();
    std::vector<pollfd> fds;
    for (TEvent* event : events) fds.push_back({event->Handle(), POLLIN, 0});
    fds.push_back({sentFd_, POLLIN, 0});
    if (processPosted) fds.push_back({postedFd_, POLLIN, 0});
    for (;;) {
        const std::uint32_t left = RemainingTime(start, timeoutMs);
        const int timeout = left == INFINITE ? -1 : static_cast<int>(left);
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) return -1;
        if (ready <= 0) {
            if (RemainingTime(start, timeoutMs) > 0) continue;
            // Calls started without a wake-up of their own are run before the wait ends empty.
            ProcessSent();
            return -1;
        }
        for (std::size_t i = 0; i < events.size(); ++i)
            if ((fds[i].revents & POLLIN) && events[i]->Acquire()) return static_cast<int>(i);
        if (processPosted)
            ProcessMessages();
        else
            ProcessSent();
        // A steady flow of calls does not put the time-out off.
        if (RemainingTime(start, timeoutMs) == 0) return -1;
    }
}

void TDispatcher::Close() {
    std::deque<TSentCall*> unanswered;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        unanswered.swap(sent_);
        unanswered.insert(unanswered.begin(), taken_.begin(), taken_.end());
        taken_.clear();
        // Dropped with its signal: a posted descriptor left readable would keep a next
        // dispatcher on it spinning.
        if (!posted_.empty()) Consume(postedFd_);
        posted_.clear();
    }
    for (TSentCall* call : unanswered) Complete(*call);
}

}  // namespace nv
