#include "platform/Dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/Event.h"
#include "platform/Thread.h"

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

TEST(Dispatcher, SendRunsOnTheTargetThreadAndCarriesExceptions) {
    std::shared_ptr<TDispatcher> target;
    TEvent ready(true, false);
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        target = TDispatcher::Current();
        ready.SetEvent();
        TEvent never(true, false);
        TEvent* events[] = {&never};
        while (!stop) target->WaitFor(events, 5, true);
    });
    ASSERT_EQ(ready.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
    std::thread::id ranOn;
    EXPECT_TRUE(target->Send([&] { ranOn = std::this_thread::get_id(); }));
    EXPECT_EQ(ranOn, loop.get_id());
    EXPECT_THROW(target->Send([] { throw std::runtime_error("boom"); }), std::runtime_error);
    TEvent posted(true, false);
    target->Post([&] { posted.SetEvent(); });
    EXPECT_EQ(posted.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
    stop = true;
    loop.join();
    // The thread has ended: a call sent now is not run and does not block.
    bool ran = false;
    EXPECT_FALSE(target->Send([&] { ran = true; }));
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
    std::shared_ptr<TDispatcher> workerQueue;
    TEvent ready(true, false);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        workerQueue = TDispatcher::Current();
        ready.SetEvent();
        TEvent never(true, false);
        TEvent* events[] = {&never};
        while (!stop) workerQueue->WaitFor(events, 5, false);
    });
    ASSERT_EQ(ready.WaitFor(kDeadlineMs), TWaitResult::wrSignaled);
    int trace = 0;
    workerQueue->Send([&] { mainQueue->Send([&] { trace = 42; }); });
    EXPECT_EQ(trace, 42);
    stop = true;
    worker.join();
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
