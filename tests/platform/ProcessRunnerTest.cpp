#include "norvane/platform/ProcessRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "norvane/platform/Exception.h"
#include "support/TestData.h"

namespace nv {
namespace {

using test::ReadFile;

TEST(ProcessRunner, ReturnsTheExitCode) {
    EXPECT_EQ(ExecuteCommand("  exit 0 \r\n"), 0);
    EXPECT_EQ(ExecuteCommand("exit 3"), 3);
    // The shell kills itself with signal 15, and a death by signal is returned as 128 plus its
    // number, here 143.
    EXPECT_EQ(ExecuteCommand("kill -TERM $$"), 128 + 15);
}

// The caller may serve its own events before the wait: it gets the running process, which it
// can watch end without reaping it; the exit code still comes back.
TEST(ProcessRunner, BeforeTheWaitTheCallerGetsTheRunningProcess) {
    std::vector<pid_t> seen;
    bool endedBeforeWait = false;
    const int code = ExecuteCommand("exec sleep 60", "/bin/sh", [&](pid_t pid) {
        seen.push_back(pid);
        siginfo_t info{};
        // Running until it is told to end.
        EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
        EXPECT_EQ(info.si_pid, 0);
        ::kill(pid, SIGTERM);
        endedBeforeWait = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GT(seen[0], 0);
    EXPECT_TRUE(endedBeforeWait);
    EXPECT_EQ(code, 128 + 15);
}

TEST(ProcessRunner, RedirectsOutputIntoALogInTheCallersFolder) {
    const auto folder = std::filesystem::temp_directory_path() / "nv_runner_test";
    std::filesystem::create_directories(folder);
    // The space in the name makes the quotes in the command necessary.
    const std::string script = (folder / "run me.sh").string();
    std::ofstream(script) << "echo \"in $(pwd)\"\necho to-stderr >&2\nexit 1\n";
    const std::string log = (folder / "out.log").string();
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const int code = ExecuteCommand("/bin/sh \"" + script + "\" > \"" + log + "\"");
    // The working folder belongs to the whole process, so it is put back before the checks.
    std::filesystem::current_path(saved);
    EXPECT_EQ(code, 1);
    // The exact match also proves that the line sent to stderr did not reach the log.
    EXPECT_EQ(ReadFile(log), "in " + folder.string() + "\n");
    std::filesystem::remove_all(folder);
}

TEST(ProcessRunner, InheritsNoDescriptorsBeyondTheStandardThree) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec flag
    ASSERT_GE(leaked, 3);
    // The shell looks in its own descriptor table: test exits with 1 when the entry is absent and
    // would exit with 0 if it had been inherited.
    const std::string check = "test -e /proc/self/fd/" + std::to_string(leaked);
    EXPECT_EQ(ExecuteCommand(check), 1);
    ::close(leaked);
}

TEST(ProcessRunner, ACommandThatCannotRunStillStartsAShellThatReportsIt) {
    // The shell starts, the command inside it does not: 127, as the shell reports.
    EXPECT_EQ(ExecuteCommand("/nonexistent/program 2>/dev/null"), 127);
}

TEST(ProcessRunner, AProcessThatCannotStartRaisesWithTheSystemError) {
    try {
        ExecuteCommand("exit 0", "/nonexistent/shell");
        FAIL() << "started";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "Can not run cmd file, error 2");  // ENOENT
    }
}

}  // namespace
}  // namespace nv
