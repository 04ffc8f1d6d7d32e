#include "support/BlockedThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/PollUntil.h"

namespace nv::test {
namespace {

// Whether the thread sleeps in one of the poll calls: the first field of its syscall file is the
// number of the call it is in ("running" while it runs).
bool SleepsInPoll(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    if (!(file >> number)) return false;
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

}  // namespace

pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool WaitUntilBlockedInPoll(pid_t thread) {
    return PollUntil([thread] { return SleepsInPoll(thread); }, std::chrono::seconds(10),
                     std::chrono::milliseconds(1));
}

}  // namespace nv::test
