/*
 * Starts an application and, while a switched-in version still awaits confirmation, watches it
 * until it confirms, ends or runs out of time. WatchStart enters the installation folder, spawns
 * the command and polls both the confirmation and the child process. The last two outcomes, like a
 * failed spawn, lead to a rollback and a second, unwatched start of the same command. The current
 * directory of the calling process is changed along the way and not restored.
 */
#include "norvane/webupdate/nvStartCheck.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "norvane/platform/Clock.h"
#include "norvane/platform/Format.h"

extern char** environ;

namespace nv {

namespace {

constexpr std::uint32_t kPollInterval = 100;

pid_t Spawn(const std::vector<std::string>& command, std::string& error) {
    // argv needs writable characters, so it points into this copy, which must not change until the
    // spawn has returned.
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns the error number, so the message is built from result and not from
    // errno.
    const int result = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (result == 0) return pid;
    error = Format("cannot start \"%s\": %s", command[0].c_str(), SysErrorMessage(result).c_str());
    return -1;
}

std::string EndText(int status) {
    if (WIFSIGNALED(status)) return Format("it was ended by signal %d before it confirmed its start", WTERMSIG(status));
    return Format("it ended with status %d before it confirmed its start", WEXITSTATUS(status));
}

void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 10; ++i) {
        // Collecting the child here avoids signalling a process that has already ended. Ten rounds
        // of 100 ms give it about a second before SIGKILL.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        Sleep(kPollInterval);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

TnvStartOutcome WatchStart(TnvArchiveInstall& install, const std::vector<std::string>& command, int timeLimitMs) {
    TnvStartOutcome outcome;
    if (command.empty()) {
        outcome.Failure = "no command to start";
        return outcome;
    }
    // Relative program names are the installation's, whatever folder this process was in
    // before the switch.
    if (::chdir(install.Switch().Installation().c_str()) != 0) {
        outcome.Failure = Format("cannot change to \"%s\": %s", install.Switch().Installation().c_str(),
                                 SysErrorMessage(errno).c_str());
        return outcome;
    }
    // Read before the spawn, because the new process may confirm at any moment after it.
    const bool watch = install.AwaitsConfirmation();
    const pid_t pid = Spawn(command, outcome.Failure);
    if (!watch) {
        outcome.Started = pid >= 0;
        return outcome;
    }
    // A failed spawn gives a pid of -1, which skips the loop and goes straight to the rollback
    // with this reason.
    std::string failure = outcome.Failure;  // when the new version cannot even be started
    const std::uint32_t start = GetTickCount();
    while (pid >= 0) {
        if (!install.AwaitsConfirmation()) {
            outcome.Started = true;
            return outcome;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // It may have confirmed just before it ended.
            if (!install.AwaitsConfirmation()) {
                outcome.Started = true;
                return outcome;
            }
            failure = EndText(status);
            break;
        }
        // The unsigned difference stays right when the tick count wraps around between the two
        // readings.
        if (GetTickCount() - start >= static_cast<std::uint32_t>(timeLimitMs)) {
            Stop(pid);
            // Rounds up to whole seconds: 1500 ms is reported as 2 s.
            failure = Format("it did not confirm its start within %d s", (timeLimitMs + 999) / 1000);
            break;
        }
        Sleep(kPollInterval);
    }
    std::string error;
    outcome.Failure = "The new version was rolled back: " + failure;
    if (!install.RollBack(failure, error)) {
        outcome.Failure += "; the rollback failed: " + error;
        return outcome;
    }
    outcome.RolledBack = true;
    error.clear();
    // A current directory follows the folder itself and not its name, so the path is entered again
    // for relative names to mean the restored version.
    outcome.Started = ::chdir(install.Switch().Installation().c_str()) == 0 && Spawn(command, error) >= 0;
    if (!outcome.Started) outcome.Failure += "; " + error;
    return outcome;
}

}  // namespace nv
