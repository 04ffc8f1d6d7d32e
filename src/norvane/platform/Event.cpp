/*
 * Keeps an event's state in one of two places: a flag under a mutex at first, then the counter of
 * an eventfd from the moment Handle is called until the event is destroyed. Setting, resetting and
 * acquiring try the flag first and turn to the descriptor once it exists. The waits look at the
 * flags too, and where that settles nothing they poll the descriptors. A poll result is only a
 * hint: Acquire decides which waiter gets an auto-reset signal.
 */
#include "norvane/platform/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "norvane/platform/Clock.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"

namespace nv {

TEvent::TEvent(bool manualReset, bool initialState) : signalled_(initialState), manualReset_(manualReset) {}

TEvent::~TEvent() {
    if (HasHandle()) ::close(fd_.load());
}

int TEvent::Handle() const {
    int fd = fd_.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    std::lock_guard lock(lock_);
    fd = fd_.load(std::memory_order_relaxed);
    if (fd < 0) {
        // The counter starts from the flag, so a signal set before the descriptor existed carries
        // over; from here on the flag is no longer consulted.
        fd = eventfd(signalled_ ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) throw Exception(Format("Cannot create an event: %s", SysErrorMessage(errno).c_str()));
        fd_.store(fd, std::memory_order_release);
    }
    return fd;
}

template <typename Change>
bool TEvent::ChangedWithoutHandle(Change change) {
    if (HasHandle()) return false;
    std::lock_guard lock(lock_);
    // Looked at again under the lock: Handle may have copied the flag into a new descriptor since
    // the first look, and a change to the flag would then be lost.
    if (HasHandle()) return false;
    change();
    return true;
}

void TEvent::SetEvent() {
    signals_.fetch_add(1, std::memory_order_release);
    if (ChangedWithoutHandle([this] { signalled_ = true; })) return;
    const std::uint64_t one = 1;
    // The counter only saturates after 2^64-2 signals without a wait; the write cannot fail then.
    [[maybe_unused]] const ssize_t n = ::write(fd_.load(), &one, sizeof one);
}

void TEvent::ResetEvent() {
    if (ChangedWithoutHandle([this] { signalled_ = false; })) return;
    // Reading sets the counter to zero; on an event that is not signalled the non-blocking read
    // fails at once, which does no harm.
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_.load(), &value, sizeof value);
}

bool TEvent::Acquire() {
    bool signalled = false;
    if (ChangedWithoutHandle([this, &signalled] {
            signalled = signalled_;
            if (!manualReset_) signalled_ = false;
        }))
        return signalled;
    const int fd = fd_.load();
    if (!manualReset_) {
        std::uint64_t value = 0;
        // One read takes the whole counter: three SetEvent calls before it release one waiter, and
        // a second reader gets nothing.
        const bool taken = ::read(fd, &value, sizeof value) == sizeof value;
        if (taken) signals_.load(std::memory_order_acquire);
        return taken;
    }
    pollfd probe{fd, POLLIN, 0};
    signalled = ::poll(&probe, 1, 0) == 1;
    if (signalled) signals_.load(std::memory_order_acquire);
    return signalled;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
    TEvent* self = this;
    const int index = WaitForAny(std::span<TEvent* const>(&self, 1), timeoutMs);
    if (index == 0) return TWaitResult::wrSignaled;
    return index < 0 ? TWaitResult::wrTimeout : TWaitResult::wrError;
}

std::uint32_t RemainingTime(std::uint32_t start, std::uint32_t timeoutMs) {
    if (timeoutMs == INFINITE) return INFINITE;
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms, which
    // leaves 68 of 100.
    const std::uint32_t elapsed = GetTickCount() - start;
    return elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
}

namespace {
bool NoneHasHandle(std::span<TEvent* const> events) {
    return std::none_of(events.begin(), events.end(), [](const TEvent* event) { return event->HasHandle(); });
}
}  // namespace

int FirstSignalledWithoutHandle(std::span<TEvent* const> events) {
    if (!NoneHasHandle(events)) return -1;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i]->Acquire()) return static_cast<int>(i);
    return -1;
}

int WaitForAny(std::span<TEvent* const> events, std::uint32_t timeoutMs, int extraHandle) {
    if (const int signalled = FirstSignalledWithoutHandle(events); signalled >= 0) return signalled;
    // Not signalled and without descriptors: a wait that does not wait needs none.
    if (timeoutMs == 0 && extraHandle < 0 && NoneHasHandle(events)) return -1;
    std::vector<pollfd> fds;
    fds.reserve(events.size() + 1);
    for (TEvent* event : events) fds.push_back({event->Handle(), POLLIN, 0});
    if (extraHandle >= 0) fds.push_back({extraHandle, POLLIN, 0});
    const std::uint32_t start = GetTickCount();
    for (;;) {
        const std::uint32_t left = RemainingTime(start, timeoutMs);
        // poll takes an int, so a longer time-out is slept in parts: 3000000000 ms waits
        // 2147483647 first, and the loop then goes on with the rest.
        const int timeout = left == INFINITE ? -1 : static_cast<int>(std::min<std::uint32_t>(left, 0x7FFFFFFF));
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) {
            if (RemainingTime(start, timeoutMs) == 0) return -1;
            continue;
        }
        for (std::size_t i = 0; i < events.size(); ++i)
            if ((fds[i].revents & POLLIN) && events[i]->Acquire()) return static_cast<int>(i);
        // The extra descriptor was added last, hence back(); it counts only when no event could be
        // acquired.
        if (extraHandle >= 0 && (fds.back().revents & POLLIN)) return static_cast<int>(events.size());
        // Another waiter took an auto-reset signal first: wait again.
    }
}

}  // namespace nv
