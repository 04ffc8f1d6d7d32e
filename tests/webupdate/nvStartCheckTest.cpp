#include "norvane/webupdate/nvStartCheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/PollUntil.h"
#include "support/TempFolder.h"

namespace nv {
namespace {

constexpr const char* kUrl = "http://127.0.0.1/app-2.tar.gz";

// Version 1 is installed and kept; version 2, whose program is given, was just switched in and
// has not confirmed its start. Each program notes its start in a log outside the installation.
class StartCheckTest : public ::testing::Test {
protected:
    StartCheckTest() : cwd_(std::filesystem::current_path()) {}
    ~StartCheckTest() override { std::filesystem::current_path(cwd_); }  // WatchStart changes it

    void Install(const std::string& newProgram) {
        WriteProgram("app/program", "echo \"1 $*\" >> '" + folder_.File("log") + "'");
        WriteProgram("app.staging/program", "echo 2 >> '" + folder_.File("log") + "'\n" + newProgram);
        TnvUpdateInfoList record;
        TnvUpdateInfoItem* item = record.Add();
        item->SetURL(kUrl);
        item->SetVersion("2");
        item->SetInstall("archive");
        item->SetStatus(usWaiting);
        std::filesystem::create_directories(folder_.File("updates"));
        record.SaveToFile(folder_.File("updates/lastupdate.xml"));
        install_.Switch().RecordStaged("2", kUrl, true);
        std::string error;
        ASSERT_TRUE(install_.InstallStaged(error)) << error;
        ASSERT_TRUE(install_.AwaitsConfirmation());
    }
    void WriteProgram(const std::string& name, const std::string& body) const {
        folder_.WriteFile(name, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(folder_.File(name), std::filesystem::perms::owner_all);
    }
    TnvUpdateStatus Recorded(std::string* reason = nullptr) const {
        TnvUpdateInfoList record;
        record.LoadFromFile(folder_.File("updates/lastupdate.xml"));
        if (reason) *reason = record.Items(0)->FailureReason();
        return record.Items(0)->Status();
    }

    std::filesystem::path cwd_;
    test::TempFolder folder_;
    TnvArchiveInstall install_{folder_.File("app"), folder_.File("updates"), folder_.File("updates/lastupdate.xml")};
};

// A version that fails its start in any way is rolled back, recorded as failed with the reason,
// and the previous version started in its place with the same arguments.
TEST_F(StartCheckTest, AVersionThatFailsItsStartIsRolledBackAndThePreviousOneStarted) {
    const struct {
        const char* program;  // of version 2, after it noted its start
        const char* reason;
    } cases[] = {
        {"exit 3", "it ended with status 3 before it confirmed its start"},
        {"kill -SEGV $$", "it was ended by signal 11 before it confirmed its start"},
        {"exit 0", "it ended with status 0 before it confirmed its start"},
        {"exec sleep 60", "it did not confirm its start within 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::filesystem::remove_all(folder_.Path());
        std::filesystem::create_directories(folder_.Path());
        Install(c.program);
        const TnvStartOutcome outcome = WatchStart(install_, {"./program", "--flag"}, 1000);
        EXPECT_TRUE(outcome.Started) << outcome.Failure;
        EXPECT_TRUE(outcome.RolledBack);
        EXPECT_EQ(outcome.Failure, std::string("The new version was rolled back: ") + c.reason);
        ASSERT_TRUE(test::PollUntil([&] { return folder_.ReadFile("log") == "2\n1 --flag\n"; }))
            << folder_.ReadFile("log");
        std::string reason;
        EXPECT_EQ(Recorded(&reason), usFailed);
        EXPECT_EQ(reason, c.reason);
        EXPECT_FALSE(install_.AwaitsConfirmation());
        EXPECT_EQ(install_.Switch().InstalledVersion(), "");  // version 1, installed at first
    }
}

TEST_F(StartCheckTest, AVersionThatConfirmsStaysAndAConfirmedOneIsNotWatched) {
    // The new version ends the wait for its confirmation (as ConfirmStart does), then runs on.
    Install("rm -f '" + install_.Switch().JournalFile() + "'\nexec sleep 2");
    TnvStartOutcome outcome = WatchStart(install_, {"./program"}, 30000);
    EXPECT_TRUE(outcome.Started);
    EXPECT_FALSE(outcome.RolledBack);
    EXPECT_TRUE(outcome.Failure.empty()) << outcome.Failure;
    EXPECT_EQ(install_.Switch().InstalledVersion(), "2");

    // Nothing waits for a confirmation: the program starts and is left alone, whatever it does.
    WriteProgram("app/program", "echo again >> '" + folder_.File("log") + "'; exit 3");
    outcome = WatchStart(install_, {"./program"}, 1000);
    EXPECT_TRUE(outcome.Started);
    EXPECT_FALSE(outcome.RolledBack);
    ASSERT_TRUE(test::PollUntil([&] { return folder_.ReadFile("log") == "2\nagain\n"; })) << folder_.ReadFile("log");
    EXPECT_EQ(install_.Switch().InstalledVersion(), "2");

    outcome = WatchStart(install_, {"./missing"}, 1000);
    EXPECT_FALSE(outcome.Started);
    EXPECT_NE(outcome.Failure.find("cannot start \"./missing\""), std::string::npos) << outcome.Failure;
}

}  // namespace
}  // namespace nv
