/*
 * Runs real shell commands through ExecuteCommand and checks what comes back: the exit status,
 * redirected output, the working folder and the descriptors the child sees. The last two tests
 * separate a shell that starts but cannot find its program, which is an ordinary exit code, from a
 * shell that cannot be started, which raises Exception.
 */
#include "platform/ProcessRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Exception.h"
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
