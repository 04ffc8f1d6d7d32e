#pragma once

#include <atomic>
#include <functional>

namespace nv {

// Exit codes shared by the command-line programs.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFileError = 3;
constexpr int kExitNetworkError = 4;
constexpr int kExitVerificationFailed = 5;
constexpr int kExitUpdatesAvailable = 10;
constexpr int kExitInterrupted = 130;

// SIGINT and SIGTERM set the flag returned by Interrupted() (and run onInterrupt, which must be
// async-signal-safe, when given); SIGPIPE is ignored.
void InstallInterruptHandlers(void (*onInterrupt)() = nullptr);
bool Interrupted();

// Runs the calling thread's queue (the events of the transfer threads) until done holds. On the
// first interrupt stop runs once, and the loop goes on until the stopped work has ended.
void RunQueueUntil(const std::function<bool()>& done, const std::function<void()>& stop);

}  // namespace nv
