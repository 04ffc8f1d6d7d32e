#include "norvane/platform/ThreadPool.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "norvane/platform/Dispatcher.h"
#include "norvane/platform/LastError.h"
#include "norvane/platform/Thread.h"

namespace nv {
namespace {

// A thread that runs a step and keeps what the step saw of its system thread.
class StepThread : public TThread {
public:
    explicit StepThread(std::function<void()> step) : step_(std::move(step)) {}
    ~StepThread() override { WaitFor(); }
    pid_t SystemThread() const { return systemThread_; }
    int Nice() const { return nice_; }

protected:
    void Execute() override {
        systemThread_ = gettid();
        nice_ = getpriority(PRIO_PROCESS, static_cast<id_t>(systemThread_));
        if (step_) step_();
    }

private:
    std::function<void()> step_;
    pid_t systemThread_ = 0;
    int nice_ = 0;
};

pid_t RunToItsEnd(std::function<void()> step = nullptr, TThreadPriority priority = TThreadPriority::tpNormal) {
    StepThread thread(std::move(step));
    thread.SetPriority(priority);
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(thread.Nice(), priority == TThreadPriority::tpLower ? 1 : 0);
    return thread.SystemThread();
}

TEST(ThreadPoolTest, ThreadsThatRunOneAfterAnotherShareAFewSystemThreads) {
    // A thread that ended goes back to waiting just after its end is signalled, so the next one
    // may come first and get a system thread of its own; those wait too, and serve the rest.
    std::set<pid_t> systemThreads;
    for (int i = 0; i < 50; ++i) systemThreads.insert(RunToItsEnd());
    EXPECT_LE(systemThreads.size(), 10u);
}

TEST(ThreadPoolTest, AThreadFindsItsSystemThreadAsNew) {
    std::shared_ptr<TDispatcher> earlierQueue;
    const pid_t first = RunToItsEnd([&] {
        earlierQueue = TDispatcher::Current();
        SetLastError(1234);
    });
    // The queue of an ended thread is closed as soon as its end is known: no call reaches it.
    bool ran = false;
    EXPECT_FALSE(earlierQueue->Send([&] { ran = true; }));
    EXPECT_FALSE(ran);
    // Whichever system thread the next threads get, also the first one's, each starts afresh.
    bool sawTheFirst = false;
    for (int i = 0; i < 20 && !sawTheFirst; ++i) {
        const pid_t next = RunToItsEnd([&] {
            EXPECT_EQ(GetLastError(), 0);
            EXPECT_NE(TDispatcher::Current(), earlierQueue);
        });
        sawTheFirst = next == first;
    }
    EXPECT_TRUE(sawTheFirst);
}

// The queue of a thread that ended is closed, but its descriptors serve the next thread on the
// same system thread, without the calls the first one left: a call posted and never run must
// not leave the next queue signalled, or its loop would spin.
TEST(ThreadPoolTest, TheNextThreadOnASystemThreadTakesOverTheQueueDescriptorsQuiet) {
    int firstSent = -1;
    const pid_t first = RunToItsEnd([&] {
        std::shared_ptr<TDispatcher> queue = TDispatcher::Current();
        firstSent = queue->SentHandle();
        queue->Post([] { ADD_FAILURE() << "a call left by an ended thread ran"; });
    });
    bool sawTheFirst = false;
    for (int i = 0; i < 20 && !sawTheFirst; ++i) {
        int sent = -1;
        short postedEvents = -1;
        const pid_t next = RunToItsEnd([&] {
            std::shared_ptr<TDispatcher> queue = TDispatcher::Current();
            sent = queue->SentHandle();
            pollfd posted{queue->PostedHandle(), POLLIN, 0};
            postedEvents = ::poll(&posted, 1, 0) == 1 ? posted.revents : 0;
            queue->ProcessMessages();
        });
        if (next != first) continue;
        sawTheFirst = true;
        EXPECT_EQ(sent, firstSent);
        EXPECT_EQ(postedEvents, 0);
    }
    EXPECT_TRUE(sawTheFirst);
}

TEST(ThreadPoolTest, ASystemThreadWhosePriorityWasLoweredServesNoOtherThread) {
    const pid_t lowered = RunToItsEnd(nullptr, TThreadPriority::tpLower);
    for (int i = 0; i < 20; ++i) EXPECT_NE(RunToItsEnd(), lowered);
}

}  // namespace
}  // namespace nv
