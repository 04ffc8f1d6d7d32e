#include "app/StarterScript.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "norvane/platform/ProcessRunner.h"
#include "support/TestArchive.h"
#include "norvane/webupdate/nvArchiveInstall.h"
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

// An archive update handed to the script: the script switches it in through the update helper
// and starts it through the helper too, which rolls back a version that crashes at its start and
// starts the previous one with the same arguments; the record says why.
TEST(StarterScript, SwitchesAnArchiveUpdateInAndRollsBackAVersionThatCrashesAtItsStart) {
    for (const bool crashes : {true, false}) {
        SCOPED_TRACE(crashes ? "crashes" : "confirms");
        TempFolder folder;
        const std::string app = folder.File("app") + "/";
        folder.WriteFile("app/demo", "#!/bin/sh\necho \"1 $*\" >> ../log.txt\n");
        ASSERT_EQ(::chmod(folder.File("app/demo").c_str(), 0700), 0);
        TnvUpdateInfoList record;
        TnvUpdateInfoItem* item = record.Add();
        item->SetURL("http://127.0.0.1/app-2.tar.gz");
        item->SetVersion("2");
        item->SetInstall("archive");
        item->SetStatus(usWaiting);
        folder.WriteFile("app/webupdate/lastupdate.xml", "");
        record.SaveToFile(folder.File("app/webupdate/lastupdate.xml"));
        test::WriteArchive(folder.File("app/webupdate/app-2.tar.gz"),
                           {{"demo", test::ArchiveEntry::File,
                             "#!/bin/sh\necho \"2 $*\" >> ../log.txt\n" +
                                 std::string(crashes ? "kill -SEGV $$\n"
                                                     : "'" NVUPDATE_PATH "' --app . --dir webupdate confirm\n"),
                             0755}});
        TnvArchiveInstall install(app, app + "webupdate", app + "webupdate/lastupdate.xml");
        std::string error;
        ASSERT_TRUE(install.Stage(*record.Items(0), folder.File("app/webupdate/app-2.tar.gz"), error)) << error;
        AppendUpdateToStarter(app, install.StarterLines(NVUPDATE_PATH, 30), 0);
        AppendToStarter(app, RestartCommand("demo"));

        ASSERT_EQ(ExecuteCommand("/bin/sh '" + folder.File("app/starter.sh") + "' --flag"), 0);
        const std::string expected = crashes ? "2 --flag\n1 --flag\n" : "2 --flag\n";
        EXPECT_TRUE(PollUntil([&] { return folder.ReadFile("log.txt") == expected && !install.AwaitsConfirmation(); }))
            << folder.ReadFile("log.txt");
        // The machine's files came along, whichever version runs.
        EXPECT_FALSE(folder.ReadFile("app/starter.sh").empty());
        ASSERT_TRUE(PollUntil([&] {
            record.LoadFromFile(folder.File("app/webupdate/lastupdate.xml"));
            return record.Count() == 1 && record.Items(0)->Status() != usWaiting;
        }));
        EXPECT_EQ(record.Items(0)->Status(), crashes ? usFailed : usSuccess);
        EXPECT_EQ(record.Items(0)->FailureReason(),
                  crashes ? "it was ended by signal 11 before it confirmed its start" : "");
        EXPECT_EQ(install.Switch().InstalledVersion(), crashes ? "" : "2");
    }
}

}  // namespace
}  // namespace nv
