#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// Runs a command line through /bin/sh -c (which also performs any redirection it holds) in the
// caller's folder and environment, with no descriptors inherited beyond the standard three, and
// waits without a time limit for its end. Leading and trailing blanks and control characters are
// trimmed first. Returns the exit code (128 + the signal number for a process killed by a
// signal). `shell` is the interpreter (a parameter so that callers and tests can name another).
// Raises nv::Exception "Can not run cmd file, error %d" with the system's error number
// when the process cannot be started. beforeWait, when given, is called with the started
// process's id before the wait: it may serve the caller's events until that process has ended
// (it must not reap it); the wait then ends at once.
NV_EXPORT int ExecuteCommand(const std::string& commandLine, const std::string& shell = "/bin/sh",
                   const std::function<void(pid_t pid)>& beforeWait = {});

}  // namespace nv
