#pragma once

#include <sys/types.h>

namespace nv::test {

// The kernel's id of the calling thread, for WaitUntilBlockedInPoll from another thread.
pid_t CurrentThreadId();

// Waits until thread `thread` of this process sleeps in poll, that is until a call it made waits
// for a socket: the moment a test closes or cancels from another thread to check that the blocked
// call ends. False when it did not block within ten seconds.
[[nodiscard]] bool WaitUntilBlockedInPoll(pid_t thread);

}  // namespace nv::test
