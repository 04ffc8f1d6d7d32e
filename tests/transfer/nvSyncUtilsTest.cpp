#include "norvane/transfer/nvSyncUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Thread.h"
#include "support/EventLoop.h"

namespace nv {
namespace {

using test::ServiceUntil;

class EventError : public Exception {
public:
    using Exception::Exception;
};

// Runs the calling thread's queue until `done` holds, as an event loop would.
// A worker that raises its events through a synchronizer made on the creating thread.
class Worker : public TThread {
public:
    explicit Worker(std::function<void(Worker&)> body) : body_(std::move(body)) {}
    TnvThreadSynchronizer synchronizer;  // constructed on the creating thread

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(Worker&)> body_;
};

TEST(ThreadSynchronizer, CallFromAWorkerRunsOnTheBaseThread) {
    std::thread::id ranOn;
    std::atomic<bool> done{false};
    Worker worker([&](Worker& self) {
        self.synchronizer.Synchronize([&] { ranOn = std::this_thread::get_id(); });
        done = true;
    });
    worker.Start();
    ServiceUntil([&] { return done.load(); });
    worker.WaitFor();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(ThreadSynchronizer, ExceptionReachesTheWorkerAsTheSameTypeAndMessage) {
    std::string caught;
    std::atomic<bool> done{false};
    Worker worker([&](Worker& self) {
        try {
            self.synchronizer.Synchronize([] { throw EventError("handler refused"); });
        } catch (const EventError& error) {
            caught = error.what();
        }
        done = true;
    });
    worker.Start();
    ServiceUntil([&] { return done.load(); });
    worker.WaitFor();
    EXPECT_EQ(caught, "handler refused");
}

TEST(ThreadSynchronizer, CallOnTheBaseThreadRunsAtOnceAndRaisesDirectly) {
    TnvThreadSynchronizer synchronizer;
    int value = 0;
    EXPECT_EQ(synchronizer.Synchronize([&] { value = 1; }), 0);
    EXPECT_EQ(value, 1);
    EXPECT_THROW(synchronizer.Synchronize([] { throw EventError("direct"); }), EventError);
}

TEST(ThreadSynchronizer, SynchronizersOfOneThreadShareOneRecordUntilBothReleases) {
    const auto self = std::this_thread::get_id();
    TDispatcher::Current()->ProcessMessages();  // releases left by earlier tests
    const int before = SynchronizerManager().RefCountOf(self);
    auto first = std::make_unique<TnvThreadSynchronizer>();
    auto second = std::make_unique<TnvThreadSynchronizer>();
    EXPECT_EQ(SynchronizerManager().RefCountOf(self), std::max(before, 0) + 2);

    // One is destroyed on a worker thread: the release waits for this thread's queue.
    std::thread([&] { first.reset(); }).join();
    EXPECT_EQ(SynchronizerManager().RefCountOf(self), std::max(before, 0) + 2);
    TDispatcher::Current()->ProcessMessages();
    EXPECT_EQ(SynchronizerManager().RefCountOf(self), std::max(before, 0) + 1);

    second.reset();
    TDispatcher::Current()->ProcessMessages();
    EXPECT_EQ(SynchronizerManager().RefCountOf(self), before > 0 ? before : -1);
}

TEST(ThreadSynchronizer, ASecondBaseThreadServesItsOwnCalls) {
    std::unique_ptr<TnvThreadSynchronizer> synchronizer;
    std::thread::id baseId;
    std::atomic<bool> stop{false};
    TEvent ready(true, false);
    std::thread base([&] {
        synchronizer = std::make_unique<TnvThreadSynchronizer>();
        baseId = std::this_thread::get_id();
        ready.SetEvent();
        ServiceUntil([&] { return stop.load(); });
        synchronizer.reset();
        TDispatcher::Current()->ProcessMessages();
    });
    ASSERT_EQ(ready.WaitFor(10000), TWaitResult::wrSignaled);
    EXPECT_GT(SynchronizerManager().RefCountOf(baseId), 0);
    std::thread::id ranOn;
    std::thread caller([&] { synchronizer->Synchronize([&] { ranOn = std::this_thread::get_id(); }); });
    caller.join();
    EXPECT_EQ(ranOn, baseId);
    stop = true;
    base.join();
    EXPECT_EQ(SynchronizerManager().RefCountOf(baseId), -1);
}

TEST(ThreadSynchronizer, WaitRunsTheEventsOfAnEndingThreadThenSeesItEnd) {
    // The worker frees itself after raising its error event; the base thread waits for it in
    // WaitForThread, runs the event meanwhile and then returns.
    std::vector<std::string> events;
    auto worker = std::make_unique<Worker>([&](Worker& self) {
        self.synchronizer.Synchronize([&] { events.push_back("error"); });
        self.synchronizer.Synchronize([&] { events.push_back("end"); });
    });
    std::shared_ptr<TEvent> ended = worker->EndedEvent();
    TThread::StartFreeOnTerminate(std::move(worker));
    WaitForThread(ended, std::this_thread::get_id());
    EXPECT_EQ(events, (std::vector<std::string>{"error", "end"}));
    EXPECT_EQ(ended->WaitFor(0), TWaitResult::wrSignaled);
}

TEST(ThreadSynchronizer, RemovingAnUnknownRecordIsAnAssertionFailure) {
    TnvSynchronizerManager manager;
    TnvThreadSynchronizer synchronizer;
    try {
        manager.RemoveSynchronizer(synchronizer);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& error) {
        EXPECT_STREQ(error.what(), "Cannot find SyncInfo for the specified thread synchronizer");
    }
}

}  // namespace
}  // namespace nv
