#include "norvane/webupdate/nvArchiveInstall.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "norvane/platform/Exception.h"
#include "support/FolderContent.h"
#include "support/TempFolder.h"
#include "support/TestArchive.h"

namespace nv {
namespace {

using test::ArchiveEntry;

constexpr const char* kUrl = "http://127.0.0.1/app-2.tar.gz";

// An installation at version 1 with its update folder inside it (as the demo has it) and a
// record whose archive update 2 is downloaded.
class ArchiveInstallTest : public ::testing::Test {
protected:
    ArchiveInstallTest() {
        folder_.WriteFile("app/program", "version 1");
        folder_.WriteFile("app/starter.sh", "#!/bin/sh");
        TnvUpdateInfoList record;
        TnvUpdateInfoItem* item = record.Add();
        item->SetURL(kUrl);
        item->SetVersion("2");
        item->SetInstall("archive");
        item->SetStatus(usReady);
        std::filesystem::create_directories(folder_.File("app/webupdate"));
        record.SaveToFile(RecordFile());
        test::WriteArchive(folder_.File("app/webupdate/app-2.tar.gz"),
                           {{"program", ArchiveEntry::File, "version 2"}, {"notes.txt", ArchiveEntry::File, "new"}});
    }
    std::string RecordFile() const { return folder_.File("app/webupdate/lastupdate.xml"); }
    // The status and failure reason of update 2 in the record.
    std::pair<TnvUpdateStatus, std::string> Recorded() const {
        TnvUpdateInfoList record;
        record.LoadFromFile(RecordFile());
        return {record.Items(0)->Status(), record.Items(0)->FailureReason()};
    }
    TnvArchiveInstall Install() const {
        return TnvArchiveInstall(folder_.File("app"), folder_.File("app/webupdate"), RecordFile());
    }
    bool Stage(std::string& error) const {
        TnvUpdateInfoList record;
        record.LoadFromFile(RecordFile());
        return Install().Stage(*record.Items(0), folder_.File("app/webupdate/app-2.tar.gz"), error);
    }

    test::TempFolder folder_;
};

TEST_F(ArchiveInstallTest, StagedSwitchedInAndConfirmedWithTheMachinesFilesKept) {
    std::string error;
    ASSERT_TRUE(Stage(error)) << error;
    EXPECT_EQ(folder_.ReadFile("app/program"), "version 1");  // staging changes nothing yet
    EXPECT_EQ(folder_.ReadFile("app.staging/program"), "version 2");
    TnvArchiveInstall install = Install();
    EXPECT_NE(install.StatusText().find("Staged: version 2"), std::string::npos) << install.StatusText();

    ASSERT_TRUE(install.InstallStaged(error)) << error;
    EXPECT_EQ(folder_.ReadFile("app/program"), "version 2");
    EXPECT_EQ(folder_.ReadFile("app/notes.txt"), "new");
    EXPECT_EQ(folder_.ReadFile("app/starter.sh"), "#!/bin/sh");
    EXPECT_TRUE(std::filesystem::exists(RecordFile()));
    EXPECT_EQ(folder_.ReadFile("app.previous/program"), "version 1");
    EXPECT_TRUE(install.AwaitsConfirmation());
    EXPECT_NE(install.StatusText().find("Running: version 2"), std::string::npos) << install.StatusText();
    EXPECT_NE(install.StatusText().find("not yet confirmed"), std::string::npos);

    ASSERT_TRUE(install.ConfirmStart(error)) << error;
    EXPECT_FALSE(install.AwaitsConfirmation());
    EXPECT_EQ(Recorded().first, usSuccess);
    EXPECT_FALSE(install.ConfirmStart(error));  // once
    EXPECT_TRUE(error.empty()) << error;
}

TEST_F(ArchiveInstallTest, AFailedStartIsRolledBackAndRecordedWithItsReason) {
    std::string error;
    ASSERT_TRUE(Stage(error)) << error;
    TnvArchiveInstall install = Install();
    ASSERT_TRUE(install.InstallStaged(error)) << error;
    ASSERT_TRUE(install.RollBack("it ended with status 3 before it confirmed its start", error)) << error;
    EXPECT_EQ(folder_.ReadFile("app/program"), "version 1");
    EXPECT_EQ(folder_.ReadFile("app/starter.sh"), "#!/bin/sh");
    EXPECT_FALSE(std::filesystem::exists(folder_.File("app.previous")));  // the failed version is gone
    EXPECT_FALSE(install.AwaitsConfirmation());
    EXPECT_EQ(Recorded().first, usFailed);
    EXPECT_EQ(Recorded().second, "it ended with status 3 before it confirmed its start");
    EXPECT_NE(install.StatusText().find("a version that no archive update brought"), std::string::npos);
}

TEST_F(ArchiveInstallTest, ARollbackByHandSwapsTheVersionsAndWaitsForItsConfirmation) {
    std::string error;
    TnvArchiveInstall install = Install();
    EXPECT_FALSE(install.RollBack("", error));  // nothing kept yet
    EXPECT_EQ(error, "no previous version is kept");
    ASSERT_TRUE(Stage(error)) << error;
    ASSERT_TRUE(install.InstallStaged(error)) << error;
    ASSERT_TRUE(install.ConfirmStart(error)) << error;

    ASSERT_TRUE(install.RollBack("", error)) << error;
    EXPECT_EQ(folder_.ReadFile("app/program"), "version 1");
    EXPECT_EQ(folder_.ReadFile("app.previous/program"), "version 2");
    EXPECT_TRUE(install.AwaitsConfirmation());
    EXPECT_EQ(Recorded().first, usSuccess);  // update 2 did succeed; it is only not in use
    EXPECT_NE(install.StatusText().find("Kept for a rollback: version 2"), std::string::npos) << install.StatusText();
    ASSERT_TRUE(install.ConfirmStart(error));
    EXPECT_EQ(Recorded().first, usSuccess);
}

// A switch that fails before the exchange is undone and recorded as failed; one that fails after
// it is finished: either way the outcome says which version is installed.
TEST_F(ArchiveInstallTest, AFailedSwitchIsReportedAsFailedOnlyWhenTheOldVersionStays) {
    const struct {
        int failAt;
        const char* program;
        bool installed;
    } cases[] = {{2, "version 1", false}, {5, "version 1", false}, {7, "version 2", true}, {8, "version 2", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failAt);
        std::string error;
        ASSERT_TRUE(Stage(error)) << error;
        TnvArchiveInstall install = Install();
        bool failed = false;
        install.Switch().OnStep = [&](int step) {
            if (step == c.failAt && !failed) {
                failed = true;
                throw Exception("the disk is full");
            }
        };
        EXPECT_EQ(install.InstallStaged(error), c.installed) << error;
        EXPECT_TRUE(failed);
        EXPECT_EQ(folder_.ReadFile("app/program"), c.program);
        EXPECT_EQ(install.AwaitsConfirmation(), c.installed);
        EXPECT_FALSE(std::filesystem::exists(folder_.File("app.staging")));
        if (!c.installed) {
            EXPECT_EQ(Recorded().first, usFailed);
            EXPECT_EQ(Recorded().second, "the switch failed: the disk is full");
            continue;
        }
        // Back to version 1 for the next case.
        install.Switch().OnStep = nullptr;
        ASSERT_TRUE(install.RollBack("test", error)) << error;
    }
}

TEST_F(ArchiveInstallTest, ARefusedArchiveChangesNothing) {
    test::WriteArchive(folder_.File("app/webupdate/app-2.tar.gz"),
                       {{"program", ArchiveEntry::File, "version 2"}, {"../program", ArchiveEntry::File, "evil"}});
    const auto before = test::FolderContent(folder_.File("app"));
    std::string error;
    EXPECT_FALSE(Stage(error));
    EXPECT_NE(error.find("\"..\""), std::string::npos) << error;
    EXPECT_EQ(test::FolderContent(folder_.File("app")), before);
    EXPECT_FALSE(std::filesystem::exists(folder_.File("app.staging")));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("program")));
    TnvArchiveInstall install = Install();
    EXPECT_TRUE(install.InstallStaged(error));  // nothing staged, nothing switched
    EXPECT_EQ(folder_.ReadFile("app/program"), "version 1");
}

TEST(ArchiveInstall, TheStarterLinesQuoteEveryPath) {
    EXPECT_EQ(ShellQuoted("/opt/it's here"), "'/opt/it'\\''s here'");
    test::TempFolder folder;
    folder.WriteFile("my app/x", "");
    const TnvArchiveInstall install(folder.File("my app"), folder.File("my app/up"), folder.File("my app/up/r.xml"));
    const std::string lines = install.StarterLines(folder.File("my app/nvupdate"), 60);
    EXPECT_NE(lines.find("'" + folder.File("my app/nvupdate") + "' install-pending --app '" + folder.File("my app") +
                         "' --dir '" + folder.File("my app/up") + "' && nv_start() {"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("--time-limit 60 -- \"$@\"; }"), std::string::npos) << lines;
}

}  // namespace
}  // namespace nv
