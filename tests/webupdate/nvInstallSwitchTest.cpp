#include "norvane/webupdate/nvInstallSwitch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "norvane/platform/Exception.h"
#include "support/FolderContent.h"
#include "support/TempFolder.h"

namespace nv {
namespace {

using Content = std::map<std::string, std::string>;

// A crash, as far as the switch can tell.
struct InjectedFailure : std::runtime_error {
    InjectedFailure() : std::runtime_error("injected failure") {}
};

class InstallSwitchTest : public ::testing::Test {
protected:
    InstallSwitchTest() { Install(); }
    // The old version installed with the machine's files, the new one staged beside it: anew.
    void Install() const {
        std::filesystem::remove_all(folder_.Path());
        std::filesystem::create_directories(folder_.Path());
        Write("app", kOld);
        Write("app", kKept);
        Write("app.staging", kNew);
    }
    void Write(const std::string& folder, const Content& content) const {
        for (const auto& [name, text] : content)
            if (text == "<folder>")
                std::filesystem::create_directories(folder_.File(folder + "/" + name));
            else
                folder_.WriteFile(folder + "/" + name, text);
    }
    // The folder's files without the marker of the switch that brought it in.
    Content Files(const std::string& folder) const {
        Content content = test::FolderContent(folder_.File(folder));
        content.erase(InstallMarkerName);
        return content;
    }
    static Content With(Content content, const Content& more) {
        content.insert(more.begin(), more.end());
        return content;
    }
    TnvInstallSwitch NewSwitch(bool exchange) const {
        TnvInstallSwitch result(folder_.File("app"));
        result.KeptNames = {"starter.sh", "webupdate"};
        result.UseExchange = exchange;
        return result;
    }
    // The switch's later steps crash at step failAt.
    static void FailAt(TnvInstallSwitch& installSwitch, int failAt) {
        installSwitch.OnStep = [failAt](int step) {
            if (step == failAt) throw InjectedFailure();
        };
    }

    const Content kOld = {{"program", "version 1"}, {"lib", "<folder>"}, {"lib/a", "only in 1"}};
    const Content kNew = {{"program", "version 2"}, {"lib", "<folder>"}, {"lib/b", "only in 2"}, {"data/x", "2"},
                          {"data", "<folder>"}};
    // The machine's own files, which every version keeps.
    const Content kKept = {{"starter.sh", "#!/bin/sh"}, {"webupdate", "<folder>"}, {"webupdate/lastupdate.xml", "r"}};
    test::TempFolder folder_;
};

// Fails the switch at step N for N = 1, 2, ... until it completes; after each failure the next
// start's recovery leaves exactly the old or exactly the new version, file by file, with the
// machine's own files in it, and a later switch completes.
TEST_F(InstallSwitchTest, AFailureAtAnyStepLeavesExactlyOneVersion) {
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "exchange" : "two renames");
        bool completed = false;
        for (int failAt = 1; !completed; ++failAt) {
            SCOPED_TRACE(failAt);
            Install();
            {
                TnvInstallSwitch failing = NewSwitch(exchange);
                failing.RecordStaged("2", "http://127.0.0.1/u.tar.gz", true);
                FailAt(failing, failAt);
                try {
                    failing.Switch(TnvInstallKind::ikUpdate, "2", "http://127.0.0.1/u.tar.gz", true);
                    completed = true;
                } catch (const InjectedFailure&) {
                }
            }
            TnvInstallSwitch next = NewSwitch(exchange);
            TnvInstallJournal journal;
            ASSERT_TRUE(next.Recover(journal));
            const Content installed = Files("app");
            if (installed == With(kOld, kKept)) {
                ASSERT_FALSE(completed);
                // Undone: the new version still waits, whole, and its switch goes through now.
                EXPECT_EQ(journal.Step, TnvInstallStep::isStaged);
                EXPECT_EQ(Files("app.staging"), kNew);
                next.Switch(TnvInstallKind::ikUpdate, "2", "http://127.0.0.1/u.tar.gz", true);
                EXPECT_EQ(Files("app"), With(kNew, kKept));
            } else {
                ASSERT_EQ(installed, With(kNew, kKept));
                EXPECT_EQ(journal.Step, TnvInstallStep::isConfirm);
                EXPECT_EQ(journal.Version, "2");
            }
            EXPECT_EQ(Files("app.previous"), kOld);
            EXPECT_FALSE(std::filesystem::exists(folder_.File("app.staging")));
            EXPECT_FALSE(std::filesystem::exists(folder_.File("app.swap")));
            EXPECT_EQ(next.InstalledVersion(), "2");
            ASSERT_LT(failAt, 100);
        }
    }
}

TEST_F(InstallSwitchTest, ARollbackIsASwitchBackThatFailsSafelyAtAnyStep) {
    bool completed = false;
    for (int failAt = 1; !completed; ++failAt) {
        SCOPED_TRACE(failAt);
        Install();
        NewSwitch(true).Switch(TnvInstallKind::ikUpdate, "2", "u", true);
        {
            TnvInstallSwitch failing = NewSwitch(true);
            FailAt(failing, failAt);
            try {
                failing.Switch(TnvInstallKind::ikRollback, "", "", true);
                completed = true;
            } catch (const InjectedFailure&) {
            }
        }
        TnvInstallSwitch next = NewSwitch(true);
        TnvInstallJournal journal;
        const bool left = next.Recover(journal);
        const Content installed = Files("app");
        if (installed == With(kNew, kKept)) {
            ASSERT_FALSE(completed);
            EXPECT_EQ(Files("app.previous"), kOld);
            // An undone rollback leaves no journal of its own: at most the update's, still
            // waiting for its confirmation.
            EXPECT_TRUE(!left || journal.Kind == TnvInstallKind::ikUpdate);
        } else {
            ASSERT_EQ(installed, With(kOld, kKept));
            EXPECT_EQ(Files("app.previous"), kNew);  // a second rollback goes forward again
            ASSERT_TRUE(left);
            EXPECT_EQ(journal.Kind, TnvInstallKind::ikRollback);
            EXPECT_EQ(journal.Step, TnvInstallStep::isConfirm);
            EXPECT_EQ(next.InstalledVersion(), "");  // the version installed at first
        }
        ASSERT_LT(failAt, 100);
    }
}

TEST_F(InstallSwitchTest, WithoutAKeptVersionTheOutgoingOneIsRemoved) {
    TnvInstallSwitch installSwitch = NewSwitch(true);
    installSwitch.Switch(TnvInstallKind::ikUpdate, "2", "u", false);
    EXPECT_EQ(Files("app"), With(kNew, kKept));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("app.previous")));
    EXPECT_THROW(installSwitch.Switch(TnvInstallKind::ikRollback, "", "", true), Exception);
    EXPECT_EQ(Files("app"), With(kNew, kKept));

    // A staging folder that no journal names is an unpacking that was interrupted.
    folder_.WriteFile("app.staging/half", "x");
    std::filesystem::remove(installSwitch.JournalFile());
    TnvInstallJournal journal;
    EXPECT_FALSE(installSwitch.Recover(journal));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("app.staging")));
}

TEST_F(InstallSwitchTest, ADamagedJournalIsNeverIgnored) {
    TnvInstallSwitch installSwitch = NewSwitch(true);
    for (const char* text : {"", "step=exchange\n", "step=later\nkind=update\ntoken=1\n", "step=keep\nkind=x\ntoken=1\n"}) {
        SCOPED_TRACE(text);
        folder_.WriteFile("app.journal", text);
        TnvInstallJournal journal;
        EXPECT_THROW(installSwitch.Recover(journal), Exception);
        EXPECT_EQ(Files("app"), With(kOld, kKept));
        EXPECT_EQ(Files("app.staging"), kNew);
    }
}

}  // namespace
}  // namespace nv
