#include "FailingFileCalls.h"

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

extern "C" {
ssize_t __real_write(int fd, const void* buffer, std::size_t count);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
}

namespace nv::test {
namespace {

// Per thread, so that a server or worker thread of the test never meets the failure.
thread_local int failingCall = 0;  // 0: disarmed
thread_local int callsSeen = 0;
thread_local bool injected = false;

// Counts one call; true when this is the one to fail (errno is then set).
bool FailThisCall() {
    if (failingCall == 0 || injected) return false;
    if (++callsSeen < failingCall) return false;
    injected = true;
    errno = ENOSPC;
    return true;
}

}  // namespace

FailingFileCalls::FailingFileCalls(int call) {
    failingCall = call;
    callsSeen = 0;
    injected = false;
}

FailingFileCalls::~FailingFileCalls() { failingCall = 0; }

bool FailingFileCalls::Injected() const { return injected; }

}  // namespace nv::test

extern "C" {

ssize_t __wrap_write(int fd, const void* buffer, std::size_t count) {
    if (nv::test::FailThisCall()) return -1;
    return __real_write(fd, buffer, count);
}

int __wrap_fsync(int fd) {
    if (nv::test::FailThisCall()) return -1;
    return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
    if (nv::test::FailThisCall()) return -1;
    return __real_rename(from, to);
}

}  // extern "C"
