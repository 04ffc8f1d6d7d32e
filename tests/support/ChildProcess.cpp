/*
 * Launches programs with fork and execv, waits for signs that they are up, and ends them. The
 * state they share is pid_: Start sets it after a successful fork, and Running and Stop reset it
 * to -1 once the child is reaped. The waits ask Running as well, so a child that dies early does
 * not use up the whole wait.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "support/LoopbackPort.h"
#include "support/PollUntil.h"

namespace nv::test {
namespace {

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string FindProgram(std::string_view name) {
    std::string folders = ::getenv("PATH") ? ::getenv("PATH") : "";
    folders += ":/usr/sbin:/usr/bin:/sbin";
    std::size_t start = 0;
    // Empty entries are skipped. For "/a:/b" start would run 0, 3, 6, and 6 > 5 ends the loop.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + std::string(name);
            if (IsExecutable(candidate)) return candidate;
        }
        start = end + 1;
    }
    return "";
}

ChildProcess::~ChildProcess() { Stop(); }

// True means that fork succeeded, not that the program runs: a failed execv shows later, as the
// child's exit.
bool ChildProcess::Start(const std::vector<std::string>& arguments, const std::string& outputFile) {
    Stop();
    // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0) return false;
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(126);  // the parent ended before the line above
        // The signal mask survives execv, so an inherited one could hold back the SIGTERM that
        // Stop sends. An ignored SIGPIPE would survive it too.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        const int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        static const char message[] = "cannot execute the program\n";
        (void)!::write(2, message, sizeof(message) - 1);
        ::_exit(127);
    }
    ::close(output);
    if (pid < 0) return false;
    pid_ = pid;
    return true;
}

bool ChildProcess::WaitForFile(const std::string& path) {
    // On an error file_size returns the largest value, which is above 0, so the error code has to
    // be tested too.
    const auto written = [&] {
        std::error_code ignored;
        return std::filesystem::file_size(path, ignored) > 0 && !ignored;
    };
    // Polling also ends when the process does, so the file is checked once more to tell the two
    // outcomes apart.
    return PollUntil([&] { return written() || !Running(); }) && written();
}

bool ChildProcess::StartListening(const std::vector<std::string>& arguments,
                                  const std::string& outputFile, const std::string& readyFile,
                                  const std::vector<int>& ports) {
    std::error_code ignored;
    std::filesystem::remove(readyFile, ignored);
    bool ready = Start(arguments, outputFile) && WaitForFile(readyFile);
    for (const int port : ports) {
        ready = ready && WaitUntilAccepting(port, [this] { return Running(); });
    }
    if (!ready) Stop();
    return ready;
}

bool ChildProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // 0 means the child is still alive. Otherwise it has been reaped and the kernel may reuse its
    // id, so the id is forgotten.
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
}

void ChildProcess::Stop() {
    if (!Running()) return;
    ::kill(pid_, SIGTERM);
    if (PollUntil([this] { return !Running(); }, std::chrono::seconds(5))) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace nv::test
