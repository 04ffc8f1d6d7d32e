#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace nv::test {

// The full path of the program `name`, searched in PATH and then in /usr/sbin, /usr/bin and
// /sbin (servers live in sbin, which a user's PATH may lack); "" when it is nowhere.
std::string FindProgram(std::string_view name);

// A server program running in the background as a child of the test process, stopped by its
// process id. The child gets no descriptors beyond the standard three and is killed by the
// kernel if the thread that started it ends first, so a crashed test leaves nothing running:
// start it from a thread that outlives it (the test's own thread). Not thread-safe: use one
// object from one thread.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // Stop()
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts arguments[0] (a full path) with the rest as its arguments, its output and errors
    // appended to `outputFile`. False when it cannot be started.
    bool Start(const std::vector<std::string>& arguments, const std::string& outputFile);
    // Waits until the file `path` exists and is not empty: a bounded number of tries, giving up
    // early when the process ends. Servers write such a file (a pid file, a port file) once they
    // have bound their ports, which tells them from another program that took a port first.
    bool WaitForFile(const std::string& path);
    // Start, then WaitForFile(readyFile) (removed first), then waits until every one of `ports`
    // accepts connections on 127.0.0.1. False, with the process stopped, when any step fails;
    // the reason is then in `outputFile` or the server's own log.
    bool StartListening(const std::vector<std::string>& arguments, const std::string& outputFile,
                        const std::string& readyFile, const std::vector<int>& ports);
    // True while the process lives (an ended one is reaped here).
    bool Running();
    // Sends SIGTERM, waits a bounded time for the end, then SIGKILL; reaps it. Idempotent.
    void Stop();

private:
    pid_t pid_ = -1;
};

}  // namespace nv::test
