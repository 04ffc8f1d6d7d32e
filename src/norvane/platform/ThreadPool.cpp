#include "norvane/platform/ThreadPool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "norvane/platform/Dispatcher.h"
#include "norvane/platform/LastError.h"

namespace nv::ThreadPool {

namespace {

constexpr int kMaxWaiting = 32;
constexpr auto kWaitForWork = std::chrono::seconds(2);

struct Pool {
    std::mutex lock;
    std::condition_variable workCame;
    std::deque<std::function<void()>> work;  // for the waiting threads, at most one each
    int waiting = 0;
};

// Never freed: waiting threads use it up to the process's end.
Pool& ThePool() {
    static auto* pool = new Pool;
    return *pool;
}

thread_local bool retired = false;

// What a new thread would not have: the previous work's message queue and last error.
void ForgetTheWork() {
    TDispatcher::CloseCurrent();
    SetLastError(0);
}

void Serve(std::function<void()> work) {
    Pool& pool = ThePool();
    for (;;) {
        work();
        work = nullptr;  // what it holds goes now, not when the next work comes
        ForgetTheWork();
        if (retired) return;
        std::unique_lock guard(pool.lock);
        if (pool.waiting >= kMaxWaiting) return;
        ++pool.waiting;
        const bool came = pool.workCame.wait_for(guard, kWaitForWork, [&pool] { return !pool.work.empty(); });
        --pool.waiting;
        if (!came) return;
        work = std::move(pool.work.front());
        pool.work.pop_front();
    }
}

}  // namespace

void Run(std::function<void()> work) {
    Pool& pool = ThePool();
    {
        std::lock_guard guard(pool.lock);
        if (pool.waiting > static_cast<int>(pool.work.size())) {
            pool.work.push_back(std::move(work));
            pool.workCame.notify_one();
            return;
        }
    }
    std::thread(Serve, std::move(work)).detach();
}

void Retire() { retired = true; }

}  // namespace nv::ThreadPool
