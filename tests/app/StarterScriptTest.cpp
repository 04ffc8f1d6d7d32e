#include "app/StarterScript.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "norvane/platform/ProcessRunner.h"
#include "support/PollUntil.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"

namespace nv {
namespace {

using test::PollUntil;
using test::ScopedEnvironment;
using test::TempFolder;

std::string Folder(const TempFolder& folder) { return folder.Path() + "/"; }

TEST(StarterScript, AppendsTextAsItsOwnLinesAfterTheHeaderWithLineFeedsOnly) {
    TempFolder folder;
    AppendToStarter(Folder(folder), "echo one\r\necho two\r\n");
    AppendToStarter(Folder(folder), RestartCommand("demo"));
    EXPECT_EQ(folder.ReadFile("starter.sh"),
              StarterHeader() + "echo one\necho two\n" + RestartCommand("demo") + "\n");
}

TEST(StarterScript, KeepsWhatAnEarlierWriterLeftAndAppendsAfterIt) {
    TempFolder folder;
    folder.WriteFile("starter.sh", "#!/bin/sh\r\necho installed\r\n");  // no header of ours
    AppendToStarter(Folder(folder), "echo more");
    EXPECT_EQ(folder.ReadFile("starter.sh"), "#!/bin/sh\necho installed\necho more\n");
}

TEST(StarterScript, DeleteIgnoresAMissingScript) {
    TempFolder folder;
    DeleteStarter(Folder(folder));
    folder.WriteFile("starter.sh", "x");
    DeleteStarter(Folder(folder));
    EXPECT_EQ(folder.ReadFile("starter.sh"), "");
}

// The script the application leaves: the update commands run in order in the script's folder,
// then the restart line starts the program with the arguments that followed the process id.
TEST(StarterScript, RunsTheUpdatesInOrderThenRestartsTheProgramWithItsArguments) {
    TempFolder folder;
    folder.WriteFile("demo", "#!/bin/sh\necho \"restarted $*\" >> log.txt\n");
    ASSERT_EQ(::chmod(folder.File("demo").c_str(), 0700), 0);
    AppendToStarter(Folder(folder), "echo first >> log.txt\r\n");
    AppendToStarter(Folder(folder), "echo second >> log.txt\r\n");
    AppendToStarter(Folder(folder), RestartCommand("demo"));
    // By hand, from another folder and without a process id.
    ASSERT_EQ(ExecuteCommand("cd / && /bin/sh '" + folder.File("starter.sh") + "'"), 0);
    EXPECT_TRUE(
        PollUntil([&] { return folder.ReadFile("log.txt").find("restarted") != std::string::npos; }));
    EXPECT_EQ(folder.ReadFile("log.txt"), "first\nsecond\nrestarted \n");
}

TEST(StarterScript, StartedDetachedItWaitsForTheClosingProcessToEnd) {
    TempFolder folder;
    folder.WriteFile("demo", "#!/bin/sh\necho \"restarted $*\" >> log.txt\n");
    ASSERT_EQ(::chmod(folder.File("demo").c_str(), 0700), 0);
    AppendToStarter(Folder(folder), "echo applied >> log.txt\n");
    AppendToStarter(Folder(folder), RestartCommand("demo"));
    // The script's pauses between its looks at the process go through a sleep that notes each,
    // so that the test knows when the script has looked and waited.
    folder.WriteFile("bin/sleep", "#!/bin/sh\necho waited >> '" + folder.File("waits.txt") +
                                      "'\nexec /bin/sleep \"$@\"\n");
    ASSERT_EQ(::chmod(folder.File("bin/sleep").c_str(), 0700), 0);
    const char* path = std::getenv("PATH");
    ScopedEnvironment pathWithSleep("PATH",
                                    folder.File("bin") + ":" + (path ? path : "/usr/bin:/bin"));

    // The closing application: a child that runs until it is told to end.
    const pid_t closing = ::fork();
    ASSERT_GE(closing, 0);
    if (closing == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_TRUE(StartStarterDetached(Folder(folder), closing, {"--url", "http://h/x.xml"}));
    // While the application runs nothing is applied: the script looks at it three times.
    EXPECT_TRUE(PollUntil(
        [&] { return folder.ReadFile("waits.txt").find("waited\nwaited\nwaited\n") == 0; }));
    EXPECT_EQ(folder.ReadFile("log.txt"), "");
    ::kill(closing, SIGTERM);
    ::waitpid(closing, nullptr, 0);
    EXPECT_TRUE(
        PollUntil([&] { return folder.ReadFile("log.txt").find("restarted") != std::string::npos; }));
    EXPECT_EQ(folder.ReadFile("log.txt"), "applied\nrestarted --url http://h/x.xml\n");
}

// The restarted program hears which updates the script applied, and only those of this run.
TEST(StarterScript, TheRestartedProgramLearnsWhichUpdatesTheScriptApplied) {
    TempFolder folder;
    folder.WriteFile("demo", "#!/bin/sh\necho \"applied:$NVUPDATE_APPLIED\" >> log.txt\n");
    ASSERT_EQ(::chmod(folder.File("demo").c_str(), 0700), 0);
    AppendUpdateToStarter(Folder(folder), "echo one\n", 1);
    AppendUpdateToStarter(Folder(folder), "echo two\n", 3);
    AppendUpdateToStarter(Folder(folder), "echo one\n", 1);  // handed over again: once is enough
    EXPECT_EQ(folder.ReadFile("starter.sh"), StarterHeader() + "echo one\n" + AppliedUpdateCommand(1) +
                                                 "\necho two\n" + AppliedUpdateCommand(3) + "\n");
    AppendToStarter(Folder(folder), RestartCommand("demo"));
    ScopedEnvironment inherited(AppliedUpdatesVariable, "7");  // of an earlier run
    ASSERT_EQ(ExecuteCommand("/bin/sh '" + folder.File("starter.sh") + "'"), 0);
    EXPECT_TRUE(
        PollUntil([&] { return folder.ReadFile("log.txt").find("applied") != std::string::npos; }));
    EXPECT_EQ(folder.ReadFile("log.txt"), "applied: 1 3\n");
    EXPECT_EQ(AppliedUpdates(" 1 3"), (std::vector<int>{1, 3}));
    EXPECT_EQ(AppliedUpdates("2 x -1 12"), (std::vector<int>{2, 12}));
    EXPECT_EQ(AppliedUpdates(nullptr), std::vector<int>{});
}

}  // namespace
}  // namespace nv
