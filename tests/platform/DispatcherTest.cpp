#include "norvane/platform/Dispatcher.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "norvane/platform/Application.h"
#include "norvane/platform/Event.h"
#include "norvane/platform/Thread.h"

namespace nv {
namespace {

// How long a test waits for another thread before it fails.
constexpr std::uint32_t kDeadlineMs = 10000;

TEST(Event, AutoResetWakesOneWaiterAndResets) {
    TEvent event(false, false);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
    event.SetEvent();
    event.SetEvent();  // signals do not accumulate
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(Event, ManualResetStaysSignalled) {
    TEvent event(true, true);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
    event.ResetEvent();
    EXPECT_EQ(event.WaitFor(10), TWaitResult::wrTimeout);
}

TEST(Event, WaitForAnyReportsTheSignalledOne) {
    TEvent a(false, false), b(false, false);
    TEvent* events[] = {&a, &b};
    std::thread setter([&] { b.SetEvent(); });
    EXPECT_EQ(WaitForAny(events, kDeadlineMs), 1);
    setter.join();
    EXPECT_EQ(WaitForAny(events, 5), -1);
}

// An event only set and looked at needs no descriptor; the one a wait makes later carries the
// signal given before, and from then on the descriptor is the event.
TEST(Event, TheDescriptorIsMadeByTheFirstWaitThatNeedsOneAndCarriesTheSignal) {
    for (const bool manualReset : {false, true}) {
        SCOPED_TRACE(manualReset ? "manual reset" : "auto reset");
        TEvent event(manualReset, false);
        EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
        event.SetEvent();
        EXPECT_EQ(event.WaitFor(0), TWaitResult::wrSignaled);
        EXPECT_EQ(event.WaitFor(0), manualReset ? TWaitResult::wrSignaled : TWaitResult::wrTimeout);
        event.ResetEvent();
        EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
        event.SetEvent();
        EXPECT_FALSE(event.HasHandle());

        pollfd probe{event.Handle(), POLLIN, 0};
        EXPECT_TRUE(event.HasHandle());
        EXPECT_EQ(::poll(&probe, 1, 0), 1);
        EXPECT_TRUE(event.Acquire());
        EXPECT_EQ(::poll(&probe, 1, 0), manualReset ? 1 : 0);
        event.ResetEvent();
        EXPECT_EQ(::poll(&probe, 1, 0), 0);
        std::thread setter([&] { event.SetEvent(); });
        EXPECT_EQ(event.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
        setter.join();
    }
}

// Two signals for two waiters: the first must release one and reset, or the second would find
// no waiter left and stay set. No moment of either thread matters.
TEST(Event, OneAutoResetSignalReleasesExactlyOneOfTwoWaiters) {
    TEvent event(false, false);
    TEvent released(false, false);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        if (event.WaitFor(kDeadlineMs) != TWaitResult::wrSignaled) return;
        ++woken;
        released.SetEvent();
    };
    std::thread first(waiter), second(waiter);
    event.SetEvent();
    EXPECT_EQ(released.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
    event.SetEvent();
    first.join();
    second.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);
}

// A thread that services its queue, sent and posted calls, until it is ended.
class LoopThread {
public:
    LoopThread() {
        thread_ = std::thread([&] {
            queue_ = TDispatcher::Current();
            ready_.SetEvent();
            TEvent never(true, false);
            TEvent* events[] = {&never};
            while (!stop_) queue_->WaitFor(events, 5, true);
        });
        EXPECT_EQ(ready_.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
    }
    ~LoopThread() { End(); }
    void End() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    TDispatcher& Queue() { return *queue_; }
    std::thread::id Id() const { return thread_.get_id(); }

private:
    TEvent ready_{true, false};  // a member: the thread may still be in SetEvent when it is seen
    std::shared_ptr<TDispatcher> queue_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(Dispatcher, SendRunsOnTheTargetThreadAndCarriesExceptions) {
    LoopThread loop;
    TDispatcher& target = loop.Queue();
    std::thread::id ranOn;
    EXPECT_TRUE(target.Send([&] { ranOn = std::this_thread::get_id(); }));
    EXPECT_EQ(ranOn, loop.Id());
    EXPECT_THROW(target.Send([] { throw std::runtime_error("boom"); }), std::runtime_error);
    TEvent posted(true, false);
    target.Post([&] { posted.SetEvent(); });
    EXPECT_EQ(posted.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
    loop.End();
    // The thread has ended: a call sent now is not run and does not block.
    bool ran = false;
    EXPECT_FALSE(target.Send([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(Dispatcher, SendOnOwnThreadRunsAtOnce) {
    auto self = TDispatcher::Current();
    int value = 0;
    EXPECT_TRUE(self->Send([&] { value = 7; }));
    EXPECT_EQ(value, 7);
}

TEST(Dispatcher, TwoThreadsSendingToEachOtherDoNotLockUp) {
    // A sends to B; while B runs that call it sends back to A, which is blocked in Send and must
    // service it.
    auto mainQueue = TDispatcher::Current();
    LoopThread worker;
    int trace = 0;
    worker.Queue().Send([&] { mainQueue->Send([&] { trace = 42; }); });
    EXPECT_EQ(trace, 42);
}

// Many threads sending and posting at once into a loop that sleeps between wake-ups: every call
// runs, none waits for a wake-up that an earlier one took.
TEST(Dispatcher, BurstsFromManyThreadsAreAllServed) {
    auto mainQueue = TDispatcher::Current();
    constexpr int senders = 6, callsEach = 2000;
    std::atomic<int> sent{0}, posted{0}, finished{0};
    TEvent allFinished(true, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < callsEach; ++i) {
                mainQueue->Send([&] { ++sent; });
                if (i % 10 == 0) mainQueue->Post([&] { ++posted; });
            }
            if (++finished == senders) allFinished.SetEvent();
        });
    TEvent* events[] = {&allFinished};
    const int result = mainQueue->WaitFor(events, 60000, true);
    // A sender stuck on a lost wake-up is released before the test fails.
    while (finished < senders) mainQueue->ProcessMessages();
    for (auto& thread : threads) thread.join();
    mainQueue->ProcessMessages();  // the posts queued with the last sends
    EXPECT_EQ(result, 0) << "the senders waited for a wake-up that never came";
    EXPECT_EQ(sent.load(), senders * callsEach);
    EXPECT_EQ(posted.load(), senders * callsEach / 10);
}

// A call that the owner runs may wait in a loop of its own for a call that another thread sends
// meanwhile, as a synchronous request made from an event handler does: the nested loop must be
// woken by that call.
TEST(Dispatcher, ALoopNestedInARunningCallIsWokenByNewCalls) {
    auto mainQueue = TDispatcher::Current();
    TEvent outerDone(true, false), innerDone(true, false);
    std::thread inner;
    bool innerRan = false;
    int nestedResult = -2;
    std::thread outer([&] {
        mainQueue->Send([&] {
            // Running on the owner: another thread sends now, and this call waits for it.
            inner = std::thread([&] { mainQueue->Send([&] { innerRan = true; innerDone.SetEvent(); }); });
            TEvent* events[] = {&innerDone};
            nestedResult = mainQueue->WaitFor(events, 20000, false);
        });
        outerDone.SetEvent();
    });
    TEvent* events[] = {&outerDone};
    const int result = mainQueue->WaitFor(events, 40000, false);
    // A thread left waiting is released before the test fails.
    mainQueue->ProcessMessages();
    outer.join();
    inner.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(nestedResult, 0) << "the nested loop was not woken by the call sent to it";
    EXPECT_TRUE(innerRan);
}

// Started calls wait for their turn while the sender goes on; they run in the order they were
// started and before what the sender sends after them, and Finish hands over what each raised.
TEST(Dispatcher, StartedCallsRunInOrderWhileTheSenderGoesOn) {
    LoopThread target;
    TEvent gate(true, false);
    std::vector<char> order;  // written on the loop thread only
    const std::function<void()> first = [&] {
        EXPECT_EQ(gate.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
        order.push_back('a');
    };
    const std::function<void()> second = [&] { order.push_back('b'); };
    const std::function<void()> third = [&] {
        order.push_back('c');
        throw std::runtime_error("third failed");
    };
    TSentCall a, b, c;
    target.Queue().Start(a, first);  // the loop thread now waits for the gate
    target.Queue().Start(b, second);
    target.Queue().Start(c, third);
    EXPECT_TRUE(a.Outstanding());
    gate.SetEvent();
    EXPECT_TRUE(target.Queue().Send([&] { order.push_back('d'); }));
    EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c', 'd'}));
    EXPECT_TRUE(TDispatcher::Finish(a));
    EXPECT_FALSE(a.Outstanding());
    EXPECT_TRUE(TDispatcher::Finish(b));
    EXPECT_THROW(TDispatcher::Finish(c), std::runtime_error);
    EXPECT_FALSE(TDispatcher::Finish(c));  // finished already: nothing more to hand over
}

// Calls started to wake the owner later leave its queue descriptor quiet until the sender wakes it,
// once for all of them; a sender that waits for such a call without waking it wakes it all the
// same.
TEST(Dispatcher, CallsStartedLaterWakeTheOwnerOnceWhenTheSenderSays) {
    auto mainQueue = TDispatcher::Current();
    mainQueue->ProcessMessages();  // nothing left signalled by an earlier test
    const auto signalled = [&] {
        pollfd queue{mainQueue->SentHandle(), POLLIN, 0};
        return ::poll(&queue, 1, 0) == 1;
    };
    std::vector<int> order;  // written on this thread only
    const std::function<void()> calls[] = {[&] { order.push_back(1); }, [&] { order.push_back(2); },
                                           [&] { order.push_back(3); }};
    TEvent queued(true, false), woken(true, false), go(true, false), processed(true, false),
        done(true, false);
    std::thread sender([&] {
        TSentCall sent[3];
        for (int i = 0; i < 3; ++i) mainQueue->Start(sent[i], calls[i], TWake::Later);
        queued.SetEvent();
        EXPECT_EQ(go.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
        mainQueue->Wake();
        woken.SetEvent();
        for (TSentCall& call : sent) EXPECT_TRUE(TDispatcher::Finish(call));
        // Waited for without a wake-up of its own, once the owner has gone back to waiting.
        EXPECT_EQ(processed.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
        TSentCall last;
        const std::function<void()> fourth = [&] { order.push_back(4); };
        mainQueue->Start(last, fourth, TWake::Later);
        EXPECT_TRUE(TDispatcher::Finish(last));
        done.SetEvent();
    });
    ASSERT_EQ(queued.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
    EXPECT_FALSE(signalled()) << "the owner was woken before the sender said so";
    go.SetEvent();
    ASSERT_EQ(woken.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
    EXPECT_TRUE(signalled());
    EXPECT_TRUE(mainQueue->ProcessSent());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    processed.SetEvent();
    TEvent* events[] = {&done};
    const int result = mainQueue->WaitFor(events, 40000, false);
    // A sender left waiting is released before the test fails.
    while (done.WaitFor(0) != TWaitResult::wrSignaled) mainQueue->ProcessMessages();
    sender.join();
    EXPECT_EQ(result, 0) << "a call waited for was never woken for";
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// A wait with a time-out ends although calls never stop coming: a thread posts without pause
// until the wait returns, and would otherwise go on to its cap.
TEST(Dispatcher, AWaitEndsOnTimeUnderASteadyFlowOfCalls) {
    auto mainQueue = TDispatcher::Current();
    constexpr int kCap = 500000;
    std::atomic<bool> returned{false};
    std::atomic<int> posted{0};
    int ran = 0;  // on this thread only
    std::thread poster([&] {
        while (!returned.load() && posted.load() < kCap) {
            mainQueue->Post([&ran] { ++ran; });
            posted.fetch_add(1);
        }
    });
    while (posted.load() == 0) std::this_thread::yield();
    TEvent never(true, false);
    TEvent* events[] = {&never};
    EXPECT_EQ(mainQueue->WaitFor(events, 20, true), -1);
    returned.store(true);
    poster.join();
    mainQueue->ProcessMessages();
    EXPECT_EQ(ran, posted.load());
    EXPECT_LT(posted.load(), kCap) << "the wait went on while calls came";
}

// A call started without a wake-up is run by the owner's next wait that ends at its time-out.
TEST(Dispatcher, AWaitThatTimesOutRunsTheCallsStartedLater) {
    auto mainQueue = TDispatcher::Current();
    mainQueue->ProcessMessages();  // nothing left signalled by an earlier test
    bool ran = false;              // written on this thread only
    const std::function<void()> call = [&] { ran = true; };
    TEvent queued(true, false), done(true, false);
    std::thread sender([&] {
        TSentCall sent;
        mainQueue->Start(sent, call, TWake::Later);
        queued.SetEvent();
        EXPECT_EQ(done.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
        EXPECT_TRUE(TDispatcher::Finish(sent));
    });
    ASSERT_EQ(queued.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
    TEvent never(true, false);
    TEvent* events[] = {&never};
    EXPECT_EQ(mainQueue->WaitFor(events, 20, false), -1);
    EXPECT_TRUE(ran);
    done.SetEvent();
    mainQueue->ProcessSent();  // a sender left waiting is released before the test fails
    sender.join();
}

TEST(Dispatcher, AStartedCallOnTheOwnThreadOrToAnEndedThread) {
    auto self = TDispatcher::Current();
    int value = 0;
    const std::function<void()> set = [&] { value = 7; };
    TSentCall here;
    self->Start(here, set);
    EXPECT_EQ(value, 7);  // ran at once
    EXPECT_TRUE(TDispatcher::Finish(here));

    LoopThread target;
    target.End();
    value = 0;
    TSentCall late;
    target.Queue().Start(late, set);
    EXPECT_FALSE(TDispatcher::Finish(late));
    EXPECT_EQ(value, 0);
}

// The sender may not leave a started call behind: its destructor waits until the call has run.
TEST(Dispatcher, AStartedCallIsWaitedForWhenItGoesOutOfScope) {
    LoopThread target;
    TEvent gate(true, false);
    std::atomic<bool> ran{false};
    const std::function<void()> call = [&] {
        EXPECT_EQ(gate.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
        ran = true;
    };
    std::thread opener;
    {
        TSentCall sent;
        target.Queue().Start(sent, call);
        opener = std::thread([&] { gate.SetEvent(); });
    }
    EXPECT_TRUE(ran.load());
    opener.join();
}

// Calls that the owner took from its queue in one step are still run by a loop nested in the
// first of them: here the second must run before the first can end.
TEST(Dispatcher, ALoopNestedInACallRunsTheCallsQueuedBehindIt) {
    auto mainQueue = TDispatcher::Current();
    TEvent queued(true, false), secondRan(true, false), senderDone(true, false);
    int nestedResult = -2;
    const std::function<void()> first = [&] {
        TEvent* events[] = {&secondRan};
        nestedResult = mainQueue->WaitFor(events, 20000, false);
    };
    const std::function<void()> second = [&] { secondRan.SetEvent(); };
    std::thread sender([&] {
        TSentCall a, b;
        mainQueue->Start(a, first);
        mainQueue->Start(b, second);
        queued.SetEvent();
        TDispatcher::Finish(a);
        TDispatcher::Finish(b);
        senderDone.SetEvent();
    });
    // Both wait in the queue before the owner looks at it.
    ASSERT_EQ(queued.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
    TEvent* events[] = {&senderDone};
    const int result = mainQueue->WaitFor(events, 40000, false);
    sender.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(nestedResult, 0) << "the nested loop did not run the call queued behind its own";
}

TEST(Application, RunServicesTheQueueUntilTerminated) {
    TApplication application;
    EXPECT_EQ(TApplication::Instance(), &application);
    auto mainQueue = TDispatcher::Current();
    std::atomic<int> calls{0};
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) mainQueue->Send([&] { ++calls; });
        mainQueue->Post([&] { application.Terminate(); });
    });
    application.Run();
    worker.join();
    EXPECT_EQ(calls.load(), 20);
    EXPECT_TRUE(application.Terminated());
}

// Runs until it is terminated and woken, then counts its run; counts once more when deleted.
class Counter : public TThread {
public:
    Counter(std::atomic<int>& runs, TEvent& wake) : runs_(runs), wake_(wake) {}
    ~Counter() override { ++runs_; }

protected:
    void Execute() override {
        while (!Terminated()) {
            if (wake_.WaitFor(kDeadlineMs) != TWaitResult::wrSignaled) return;  // counts no run
        }
        ++runs_;
    }

private:
    std::atomic<int>& runs_;
    TEvent& wake_;
};

TEST(Thread, CreatedSuspendedTerminatedAndFreedOnEnd) {
    std::atomic<int> counter{0};
    TEvent wake(false, false);
    auto thread = std::make_unique<Counter>(counter, wake);
    Counter* running = thread.get();
    std::shared_ptr<TEvent> ended = thread->EndedEvent();
    EXPECT_EQ(ended->WaitFor(0), TWaitResult::wrTimeout);
    TThread::StartFreeOnTerminate(std::move(thread));
    running->Terminate();  // still there: it waits for this before it ends
    wake.SetEvent();
    ASSERT_EQ(ended->WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
    EXPECT_EQ(counter.load(), 2);  // ran, and deleted itself before the end event
}

TEST(Thread, OwnedThreadIsJoinedAndReportsEscapedExceptions) {
    class Failing : public TThread {
    protected:
        void Execute() override { throw std::runtime_error("worker failed"); }
    };
    Failing thread;
    thread.SetPriority(TThreadPriority::tpLower);
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(thread.FatalError(), "worker failed");
    EXPECT_EQ(thread.EndedEvent()->WaitFor(0), TWaitResult::wrSignaled);
}

}  // namespace
}  // namespace nv
