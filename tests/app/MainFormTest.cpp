/*
 * Drives the demo's main window as a user would, by menu actions, mouse presses and modal answers,
 * and checks its texts, its starter script and its update record. The fixture moves the process
 * into a fresh folder, so that files written there by one test do not reach another; a test may
 * first write a record, then MakeForm builds the window on it. Tests of a display call the
 * window's handlers directly, while whole processes run against a local server with ServiceQtUntil
 * turning the event loop. Modal answers are planted with OnNextModal before the step that opens
 * the modal.
 */
#include "app/MainForm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "app/AppTestEnvironment.h"
#include "app/StarterScript.h"
#include "app/UpdateInfoDialog.h"
#include "app/WindowWebUpdate.h"
#include "support/NginxServer.h"
#include "support/RequireServer.h"
#include "support/ScopedEnvironment.h"
#include "support/SilentServer.h"
#include "support/TempFolder.h"
#include "norvane/webupdate/nvWebUpdate.h"

namespace nv {
namespace {

using test::TempFolder;

// Each test runs in a fresh working folder that is also the application's folder: there the
// window deletes and writes "starter.sh" and keeps its update folder.
class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureApplication();
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        // The working folder belongs to the whole process, so the old one is kept for TearDown to
        // restore.
        previousFolder_ = cwd;
        ASSERT_EQ(::chdir(folder_.Path().c_str()), 0);
    }
    void TearDown() override {
        // The hook outlives a test and may capture that test's locals by reference, so it is
        // cleared before another test can reach it.
        SetUpdateInfoDialogHook({});
        // Leaves the temporary folder before the member that owns it is destroyed.
        ASSERT_EQ(::chdir(previousFolder_.c_str()), 0);
    }

    std::unique_ptr<TMainForm> MakeForm(const std::string& updateUrl = "http://127.0.0.1:1/webupdate.xml") {
        return std::make_unique<TMainForm>(
            TMainForm::TSettings{{updateUrl}, folder_.Path() + "/", "demo", {"--url", updateUrl}, false});
    }
    std::string Starter() const { return folder_.ReadFile("starter.sh"); }
    // The record the window's component keeps, with these entries (all for the same file).
    void WriteRecord(const std::vector<std::pair<TnvUpdateStatus, std::string>>& entries) const {
        // Versions and file names count from 1 while record indexes count from 0: entries[1]
        // becomes u2.bin with version "2". The texts the tests expect name the version, and
        // AppliedUpdateCommand takes the index.
        TnvUpdateInfoList record;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            TnvUpdateInfoItem* item = record.Add();
            item->SetURL("http://127.0.0.1:1/u" + std::to_string(i + 1) + ".bin");
            item->SetVersion(std::to_string(i + 1));
            item->SetStatus(entries[i].first);
            item->Script().SetText(entries[i].second);
            item->SetNeedTerminate(entries[i].first == usWaiting);
        }
        // The window does not exist yet when a record is planted, so its update folder has to be
        // made here.
        std::filesystem::create_directories(folder_.File("webupdate"));
        record.SaveToFile(folder_.File("webupdate/lastupdate.xml"));
    }
    // Reads the saved file and not the window's component, so the tests see what a later start of
    // the application would find.
    std::vector<TnvUpdateStatus> RecordStatuses() const {
        TnvUpdateInfoList record;
        record.LoadFromFile(folder_.File("webupdate/lastupdate.xml"));
        std::vector<TnvUpdateStatus> statuses;
        for (int i = 0; i < record.Count(); ++i) statuses.push_back(record.Items(i)->Status());
        return statuses;
    }

    TempFolder folder_;
    std::string previousFolder_;
};

TEST_F(MainFormTest, WindowHasItsCaptionSizeMenuPanelsAndText) {
    const auto form = MakeForm();
    EXPECT_EQ(form->windowTitle(), "Norvane Web Update Demo - Updated");
    EXPECT_EQ(form->size(), QSize(486, 356));
    QStringList menus;
    for (const QAction* action : form->menuBar()->actions()) menus << action->text();
    EXPECT_EQ(menus, QStringList({"&File", "&Help"}));
    const QList<QAction*> file = form->File1->actions();
    ASSERT_EQ(file.size(), 3);
    EXPECT_EQ(file[0]->text(), "&Start Update");
    EXPECT_TRUE(file[1]->isSeparator());
    EXPECT_EQ(file[2]->text(), "E&xit");
    EXPECT_EQ(form->Abount1->text(), "&Abount");
    EXPECT_EQ(form->CancelPanel->text(), "Cancel");
    EXPECT_FALSE(form->CancelPanel->isDown());
    EXPECT_FALSE(form->CancelPanel->isEnabled());  // no process runs
    EXPECT_EQ(form->CancelPanel->width(), 80);
    EXPECT_EQ(form->ProgressPanel->text(), "Update Progress");
    const QString memo = form->Memo1->toPlainText();
    EXPECT_TRUE(memo.endsWith("Press the \"Start Update\" button to begin the Web updating process.")) << memo.toStdString();
    EXPECT_TRUE(memo.contains("starter.sh"));
    EXPECT_TRUE(memo.contains("tar"));
    EXPECT_TRUE(memo.startsWith("Installed version: 1\n"
                                "Warning: no public key is set (--key): the updates are not authenticated.\n"))
        << memo.toStdString();
    // Said only when there is no key to check the updates with.
    const auto withKey = std::make_unique<TMainForm>(TMainForm::TSettings{
        {"http://127.0.0.1:1/webupdate.xml", "untrusted comment: k\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"},
        folder_.Path() + "/", "demo", {}, false});
    EXPECT_FALSE(withKey->Memo1->toPlainText().contains("not authenticated"));
}

TEST_F(MainFormTest, CreatingTheWindowDeletesTheStarterOfTheWorkingFolder) {
    folder_.WriteFile("starter.sh", "echo old\n");
    const auto form = MakeForm();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder_.File("starter.sh"))));
}

TEST_F(MainFormTest, HandlersShowTheirStatusTexts) {
    const auto form = MakeForm();
    // Each row raises one handler with fixed arguments. The update index counts from 0 and is
    // shown plus one, so index 2 reads "3 update". The percentage is position against size: 25 of
    // 100 gives 25, and an unknown size of 0 has to give 0 % instead of a division by zero.
    const struct {
        const char* event;
        std::function<void(TMainForm&)> raise;
        const char* shown;
    } cases[] = {
        {"no updates", [](TMainForm& f) { f.nvWebUpdateNoUpdatesFound(); }, "There are no new updates available."},
        {"first update", [](TMainForm& f) { f.nvWebUpdateDownloadProgress(0, 25, 100); },
         "Downloading 1 update: 25 % completed..."},
        {"third update", [](TMainForm& f) { f.nvWebUpdateDownloadProgress(2, 100, 100); },
         "Downloading 3 update: 100 % completed..."},
        {"size unknown", [](TMainForm& f) { f.nvWebUpdateDownloadProgress(0, 4096, 0); },
         "Downloading 1 update: 0 % completed..."},
        {"error", [](TMainForm& f) { f.nvWebUpdateError(-1, "Request timeout", 12002); },
         "Cannot download data from the web! \"Request timeout\" error occured."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        c.raise(*form);
        EXPECT_EQ(form->ProgressPanel->text(), c.shown);
    }
}

TEST_F(MainFormTest, PressingTheStatusBarStopsTheRunningProcessAndReleaseRaisesThePanel) {
    test::SilentServer server;  // the update information never arrives
    const auto form = MakeForm("http://127.0.0.1:" + std::to_string(server.Port()) + "/webupdate.xml");
    form->show();
    // Only the stop can end this process: no time-out comes first.
    form->nvWebUpdate().SetTimeOut(600000);
    form->nvWebUpdate().SetTryCount(1);
    // A function picks the widget from the window, so both rows go through the same steps. The
    // second row also shows that a stopped process can be started again from the menu.
    const struct {
        const char* where;
        QWidget* (*widget)(TMainForm&);
    } presses[] = {
        // Over the second panel: the press still belongs to the bar.
        {"status text", [](TMainForm& f) -> QWidget* { return f.ProgressPanel; }},
        {"Cancel button", [](TMainForm& f) -> QWidget* { return f.CancelPanel; }},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.where);
        form->StartUpdate1->trigger();
        EXPECT_EQ(form->ProgressPanel->text(), "Checking for new updates...");
        // An assertion, since a press without a running process would only lower the panel and the
        // checks below would say nothing about stopping.
        ASSERT_TRUE(form->nvWebUpdate().IsBusy());
        EXPECT_TRUE(form->CancelPanel->isEnabled());
        QTest::mousePress(press.widget(*form), Qt::LeftButton);
        EXPECT_TRUE(form->CancelPanel->isDown());
        // The process ends through the event loop, so the loop has to turn before the final text
        // and the disabled button can be checked.
        EXPECT_TRUE(test::ServiceQtUntil([&] { return !form->nvWebUpdate().IsBusy(); }));
        // A stop is no error: the window says what it did and how to go on.
        EXPECT_EQ(form->ProgressPanel->text(), "The update was stopped: Start Update resumes it.");
        EXPECT_FALSE(form->DetailsButton->isVisible());
        EXPECT_FALSE(form->CancelPanel->isEnabled());  // which also raises it
        QTest::mouseRelease(press.widget(*form), Qt::LeftButton);
        EXPECT_FALSE(form->CancelPanel->isDown());
    }
    // Without a process the press only lowers the panel.
    QTest::mousePress(form->ProgressPanel, Qt::LeftButton);
    EXPECT_TRUE(form->CancelPanel->isDown());
    EXPECT_FALSE(form->nvWebUpdate().IsBusy());
    EXPECT_EQ(form->ProgressPanel->text(), "The update was stopped: Start Update resumes it.");
    QTest::mouseRelease(form->ProgressPanel, Qt::LeftButton);
    EXPECT_FALSE(form->CancelPanel->isDown());
}

TEST_F(MainFormTest, ProgressShowsABarWithBytesSpeedAndTimeLeftOrTheBytesAloneWithoutASize) {
    const auto form = MakeForm();
    form->show();
    QWidget* row = form->ProgressBar->parentWidget();
    EXPECT_FALSE(row->isVisible());  // nothing downloads
    // 1536 bytes are 1.5 KiB, and 10 << 20 bytes are 10 MiB. The bar counts in thousandths: 1536 *
    // 1000 / 10485760 is about 0.15, so its value stays 0. With this single event there is no
    // speed yet, hence "0 B/s" and no time left.
    form->nvWebUpdateDownloadProgress(0, 1536, 10 << 20);
    EXPECT_EQ(form->ProgressPanel->text(),
              "Downloading 1 update: 0 % completed...");  // the status text stays
    EXPECT_TRUE(row->isVisible());
    EXPECT_TRUE(form->ProgressBar->isVisible());
    EXPECT_FALSE(form->TransferPanel->isVisible());
    EXPECT_EQ(form->ProgressBar->value(), 0);
    EXPECT_EQ(form->ProgressBar->format(), "1.5 KiB of 10.0 MiB, 0 B/s, -- left");
    // The last event of a file is always shown.
    form->nvWebUpdateDownloadProgress(0, 10 << 20, 10 << 20);
    // The full size gives 1000 of 1000. The speed now depends on how fast the test ran, so only
    // the start of the text is compared.
    EXPECT_EQ(form->ProgressBar->value(), 1000);
    EXPECT_TRUE(form->ProgressBar->format().startsWith("10.0 MiB of 10.0 MiB, "))
        << form->ProgressBar->format().toStdString();
    // Another update whose size the server did not say: bytes and speed, no bar.
    form->nvWebUpdateDownloadProgress(1, 3 << 20, 0);
    EXPECT_FALSE(form->ProgressBar->isVisible());
    EXPECT_TRUE(form->TransferPanel->isVisible());
    EXPECT_EQ(form->TransferPanel->text(), "3.0 MiB, 0 B/s");
    form->nvWebUpdateProcessCompleted();
    EXPECT_FALSE(row->isVisible());
}

TEST_F(MainFormTest, AnErrorIsShownWholeInTheTooltipAndTheDetailsAndARefusalSaysWhatItMeans) {
    const auto form = MakeForm();
    form->show();
    EXPECT_FALSE(form->DetailsButton->isVisible());
    // The 200 extra characters make the reason long, and the tooltip and the details must still
    // hold all of it.
    const std::string reason =
        "The update information is not used: the signature was not made with this key " +
        std::string(200, 'x');
    // The error code decides the text: a verification error gets its own sentence, which leaves
    // the reason to the tooltip, while the time-out below is quoted in the panel.
    form->nvWebUpdateError(-1, reason, nvVerificationError);
    EXPECT_EQ(form->ProgressPanel->text(),
              "The update list is not signed by the publisher's key: nothing was installed.");
    EXPECT_TRUE(form->ProgressPanel->toolTip().contains(QString::fromStdString(reason)));
    form->nvWebUpdateError(-1, "Request timeout", 12002);
    EXPECT_EQ(form->ProgressPanel->text(),
              "Cannot download data from the web! \"Request timeout\" error occured.");
    ASSERT_TRUE(form->DetailsButton->isVisible());
    QString details;
    // Planted before the click, because the message box runs its own event loop inside mouseClick
    // and the test gets control back only after the box is closed.
    test::OnNextModal([&](QWidget& modal) {
        auto& box = dynamic_cast<QMessageBox&>(modal);
        details = box.informativeText();
        box.button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(form->DetailsButton, Qt::LeftButton);
    // Every error of the process, in full.
    EXPECT_EQ(details, QString::fromStdString(reason + "\nRequest timeout"));
}

// A script that runs until the test lets it end: meanwhile the window repaints and takes no
// command; afterwards it says what was installed.
TEST_F(MainFormTest, TheWindowRepaintsWhileAScriptRunsAndThenSaysWhatWasInstalled) {
    test::NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    server.WriteFile("site/webupdate.xml", "<updateinfo/>");
    // The script loops until this file exists. It gives up after 600 rounds of 0.05 s, about 30
    // seconds, so a frozen window ends in a failure and not in a hang.
    const std::string go = folder_.File("go");
    // Released by the test; a window that froze would never release it, and the run fails then.
    WriteRecord({{usSuccess, ""},
                 {usReady, "i=0; while [ ! -f '" + go +
                               "' ]; do i=$((i+1)); [ $i -gt 600 ] && echo failed && exit; "
                               "sleep 0.05; done"}});
    const auto form = MakeForm(server.Url("/site/webupdate.xml"));
    form->show();
    int paintsWhileRunning = 0;
    struct PaintCounter : QObject {
        std::function<void()> painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) painted();
            // False lets the event go on to the viewport, so the memo is really painted while it
            // is counted.
            return false;
        }
    } counter;
    counter.painted = [&] {
        // Paints before or after the script do not count, as they would prove nothing about a
        // window that has to stay responsive.
        if (form->nvWebUpdate().ScriptRunning()) ++paintsWhileRunning;
    };
    // The text edit is a scroll area and paints its content on the viewport, so that is where
    // paint events arrive.
    form->Memo1->viewport()->installEventFilter(&counter);
    bool sawRunning = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!form->nvWebUpdate().ScriptRunning()) return;
        // The state checks run once, at the first tick that finds the script running; later ticks
        // only ask for repaints.
        if (!sawRunning) {
            sawRunning = true;
            EXPECT_EQ(form->ProgressPanel->text(), "Installing update 2...");
            EXPECT_FALSE(form->StartUpdate1->isEnabled());
            EXPECT_FALSE(form->CancelPanel->isEnabled());
            form->close();  // refused: the run is not over
            EXPECT_TRUE(form->isVisible());
        }
        // Only schedules a paint. It is delivered when control returns to the event loop, so a
        // count of 3 shows that the loop kept turning during the script.
        form->Memo1->viewport()->update();
        if (paintsWhileRunning >= 3) folder_.WriteFile("go", "");
    });
    look.start(20);
    form->StartUpdate1->trigger();
    // IsBusy alone could be false without the script having run; sawRunning rules that out.
    ASSERT_TRUE(test::ServiceQtUntil([&] { return sawRunning && !form->nvWebUpdate().IsBusy(); }));
    EXPECT_GE(paintsWhileRunning, 3);
    EXPECT_EQ(form->ProgressPanel->text(), "Installed: version 2.");
    EXPECT_TRUE(form->StartUpdate1->isEnabled());
    EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usSuccess, usSuccess}));
}

// With a check interval the window checks by itself: at its start when a check is due, then an
// interval after each check, each a jitter later; such a check lets a phased rollout wait.
TEST_F(MainFormTest, WithACheckIntervalTheWindowChecksByItselfWhenDue) {
    test::NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    // A rollout of 0 keeps version 2 back from a scheduled check but not from one the user starts,
    // so the two checks should offer one and two updates.
    server.WriteFile("site/webupdate.xml",
                     "<updateinfo><update url=\"u2.bin\" version=\"2\" rollout=\"0\"><script></script></update>"
                     "<update url=\"u3.bin\" version=\"3\"><script></script></update></updateinfo>");
    std::vector<TStringList> offered;
    // Returning false declines the offer: the lists are collected and nothing is installed, so
    // version 3 can be offered again by the second check.
    SetUpdateInfoDialogHook([&](const TnvUpdateInfoDialogModel& dialog) {
        offered.push_back(dialog.Updates);
        return false;
    });
    const std::string url = server.Url("/site/webupdate.xml");
    constexpr std::int64_t kInterval = 3600;
    constexpr int kJitterMs = 360 * 1000;  // a tenth of the interval
    const auto makeForm = [&](std::int64_t interval) {
        return std::make_unique<TMainForm>(
            TMainForm::TSettings{{url, "", interval}, folder_.Path() + "/", "demo", {"--url", url}, false});
    };
    {
        // An interval of 0 turns the scheduled checks off.
        const auto off = makeForm(0);
        EXPECT_FALSE(off->CheckTimer->isActive());
    }
    const auto form = makeForm(kInterval);
    // Never checked: due at once, a jitter later.
    ASSERT_TRUE(form->CheckTimer->isActive());
    EXPECT_LE(form->CheckTimer->remainingTime(), kJitterMs);
    // The timer may be up to six minutes away, so it is stopped and its check is started by hand.
    form->CheckTimer->stop();
    form->StartScheduledCheck();
    // Waits for the timer as well, because the window sets it again after the check and the limits
    // below read its remaining time.
    ASSERT_TRUE(test::ServiceQtUntil([&] { return !form->nvWebUpdate().IsBusy() && form->CheckTimer->isActive(); }));
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].Count(), 1) << offered[0].Text();  // version 2 waits for its turn
    TnvUpdateInfoList record;
    record.LoadFromFile(folder_.File("webupdate/lastupdate.xml"));
    EXPECT_GT(record.LastCheckTime(), 0);
    EXPECT_EQ(record.InstallId().size(), 16u);
    // The next check an interval later; the user's own check takes both.
    EXPECT_GE(form->CheckTimer->remainingTime(), (kInterval - 60) * 1000);
    EXPECT_LE(form->CheckTimer->remainingTime(), kInterval * 1000 + kJitterMs);
    form->StartUpdate1->trigger();
    ASSERT_TRUE(test::ServiceQtUntil([&] { return !form->nvWebUpdate().IsBusy() && offered.size() == 2; }));
    EXPECT_EQ(offered[1].Count(), 2) << offered[1].Text();
    // A window opened after a recent check waits for the interval.
    const auto later = makeForm(kInterval);
    ASSERT_TRUE(later->CheckTimer->isActive());
    EXPECT_GE(later->CheckTimer->remainingTime(), (kInterval - 60) * 1000);
}

// An update left to the restart: started through the starter script, the window records it as
// applied; started directly, it hands it to the starter script again and asks to close.
TEST_F(MainFormTest, AnUpdateThatWaitsForARestartIsConfirmedByTheStarterOrOfferedAgain) {
    test::NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    server.WriteFile("site/webupdate.xml", "<updateinfo/>");
    WriteRecord({{usSuccess, ""}, {usWaiting, "echo three"}});
    {
        QString question;
        // Planted before the window is made: nothing is triggered from the menu here, as the
        // window takes up the waiting update by itself.
        test::OnNextModal([&](QWidget& modal) {
            question = dynamic_cast<QMessageBox&>(modal).text();
            dynamic_cast<QMessageBox&>(modal).button(QMessageBox::No)->click();
        });
        const auto form = MakeForm(server.Url("/site/webupdate.xml"));
        form->show();
        ASSERT_TRUE(test::ServiceQtUntil(
            [&] { return !question.isEmpty() && !form->nvWebUpdate().IsBusy(); }));
        EXPECT_EQ(question,
                  "To apply the update you need to close the application. Do you want to close ?");
        EXPECT_EQ(form->ProgressPanel->text(),
                  "Version 2 is applied when the application restarts.");
        // The number is the index in the record, so version 2, the second entry, is reported as 1.
        EXPECT_EQ(Starter(), StarterHeader() + "echo three\n" + AppliedUpdateCommand(1) + "\n");
        // Answering No changes nothing in the record: the update goes on waiting and can be
        // offered at the next start.
        EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usSuccess, usWaiting}));
    }
    // The starter ran it and says so: nothing is offered.
    test::ScopedEnvironment applied(AppliedUpdatesVariable, " 1");
    const auto form = MakeForm(server.Url("/site/webupdate.xml"));
    EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usSuccess, usSuccess}));
    // The condition never holds, so all 20 rounds run; they give a process that should not start
    // the chance to show itself.
    test::ServiceQtUntil([] { return false; }, 20);
    EXPECT_FALSE(form->nvWebUpdate().IsBusy());
    EXPECT_EQ(form->ProgressPanel->text(), "Update Progress");
}

TEST_F(MainFormTest, AboutShowsThreeLinesAndExitClosesTheWindow) {
    const auto form = MakeForm();
    form->show();
    QString about;
    test::OnNextModal([&](QWidget& modal) {
        auto& box = dynamic_cast<QMessageBox&>(modal);
        about = box.text();
        EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
        box.button(QMessageBox::Ok)->click();
    });
    form->Abount1->trigger();
    // The number of lines is checked on its own, as the comparison below covers only the first
    // two.
    EXPECT_EQ(about.split('\n').size(), 3);
    EXPECT_TRUE(about.startsWith("Web Update Demo\nNorvane Components\n")) << about.toStdString();
    form->Exit1->trigger();
    EXPECT_FALSE(form->isVisible());
}

TEST_F(MainFormTest, ClosingWithoutUpdatesLeavesTheSingleRestartLine) {
    // The temporary pointer dies at the end of this statement, so the script is read after both
    // the close and the destruction, and the restart line must be there just once.
    MakeForm()->close();  // and destroyed
    EXPECT_EQ(Starter(), StarterHeader() + RestartCommand("demo") + "\n");
}

TEST_F(MainFormTest, TheConfirmationClosesTheWindowOnlyOnYes) {
    const struct {
        QMessageBox::StandardButton answer;
        bool closes;
    } cases[] = {{QMessageBox::Yes, true}, {QMessageBox::No, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closes ? "Yes" : "No");
        // A window for each answer, since Yes closes it and sets its restart request.
        const auto form = MakeForm();
        form->show();
        QString question;
        test::OnNextModal([&](QWidget& modal) {
            auto* box = dynamic_cast<QMessageBox*>(&modal);
            // An assertion inside the lambda leaves only the lambda, so a wrong kind of window is
            // reported without a null pointer being used.
            ASSERT_NE(box, nullptr);
            question = box->text();
            EXPECT_EQ(box->icon(), QMessageBox::Question);
            box->button(c.answer)->click();
        });
        // Starts as the opposite of the expected answer, so the handler has to write it: for Yes
        // it goes from false to true, for No from true to false.
        bool canTerminate = !c.closes;
        form->nvWebUpdateTerminating(canTerminate);
        EXPECT_EQ(question, "To apply the update you need to close the application. Do you want to close ?");
        EXPECT_EQ(canTerminate, c.closes);
        EXPECT_EQ(form->RestartRequested(), c.closes);
        // The close comes from the event loop.
        EXPECT_EQ(test::ServiceQtUntil([&] { return !form->isVisible(); }, 50), c.closes);
    }
}

TEST_F(MainFormTest, OnlyUpdatesThatNeedTheApplicationClosedGoToTheStarter) {
    const auto form = MakeForm();
    TStringList script{"echo applied"};
    bool canRun = true;
    TnvRunUpdateResult result = urSuccess;
    std::string errors;
    // An update that does not need the application closed keeps canRun true, which leaves the
    // script to the component, and no starter is written.
    form->nvWebUpdateRunUpdate(script, false, canRun, result, errors);
    EXPECT_TRUE(canRun);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(folder_.File("starter.sh"))));
    form->nvWebUpdateRunUpdate(script, true, canRun, result, errors);
    EXPECT_FALSE(canRun);
    EXPECT_EQ(result, urRestart);  // it waits for the restart
    EXPECT_EQ(errors, "");
    // The handler is called outside a process, so there is no record entry to name and the line
    // carries -1.
    EXPECT_EQ(Starter(), StarterHeader() + "echo applied\n" + AppliedUpdateCommand(-1) + "\n");
}

// A whole process from the menu against a site with one update applied while the application
// runs and two that need it closed: the dialog accepted with Enter, the question answered Yes.
TEST_F(MainFormTest, AProcessWithTwoTerminateUpdatesWritesTheirScriptsInRunOrderThenTheRestartLine) {
    test::NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    server.WriteFile("site/u2.bin", "two");
    server.WriteFile("site/u3.bin", "three");
    server.WriteFile("site/u4.bin", "four");
    server.WriteFile("site/webupdate.xml",
                     "<?xml version=\"1.0\"?>\n<updateinfo>\n"
                     "<update url=\"u2.bin\" version=\"2\" size=\"1 KB\" terminate=\"no\">"
                     "<script><![CDATA[echo two > \"$(update)/two.txt\"]]></script></update>\n"
                     "<update url=\"u3.bin\" version=\"3\" size=\"1 KB\" terminate=\"yes\">"
                     "<script><![CDATA[echo three\necho three again]]></script></update>\n"
                     "<update url=\"u4.bin\" version=\"4\" size=\"1 KB\" terminate=\"yes\">"
                     "<script><![CDATA[echo four]]></script></update>\n"
                     "</updateinfo>\n");
    // Puts the real dialog behind the hook, so that a modal window opens for the key press below;
    // TearDown removes it.
    InstallUpdateInfoDialog();
    auto form = MakeForm(server.Url("/site/webupdate.xml"));
    form->show();
    bool completed = false;
    // Assigned on the component itself, so it takes the place of a handler already set for this
    // event.
    form->nvWebUpdate().OnProcessCompleted = [&](TnvWebUpdate&) { completed = true; };
    QStringList modals;
    test::OnNextModal([&](QWidget& dialog) {
        modals << dialog.windowTitle();
        QTest::keyClick(&dialog, Qt::Key_Return);
        // Planted only after Return has been sent to the dialog, so that the timer waits for the
        // question that follows and does not act on the dialog a second time.
        test::OnNextModal([&](QWidget& question) {
            modals << question.windowTitle();
            dynamic_cast<QMessageBox&>(question).button(QMessageBox::Yes)->click();
        });
    });
    form->StartUpdate1->trigger();
    // The process completes and the window closes as separate events, so both are awaited.
    ASSERT_TRUE(test::ServiceQtUntil([&] { return completed && !form->isVisible(); }));
    EXPECT_EQ(modals, QStringList({"Update Info", "Norvane Web Update Demo - Updated"}));
    EXPECT_EQ(folder_.ReadFile("webupdate/two.txt"), "two\n");  // run by the component
    EXPECT_TRUE(form->RestartRequested());
    // The window is destroyed before the script is read, so everything it writes on its way out is
    // included, the restart line last.
    form.reset();
    // Version 2 was run at once and is missing here, yet it holds index 0 in the record; versions
    // 3 and 4 are therefore reported as 1 and 2, each right after its own commands.
    EXPECT_EQ(Starter(), StarterHeader() + "echo three\necho three again\n" +
                             AppliedUpdateCommand(1) + "\necho four\n" + AppliedUpdateCommand(2) +
                             "\n" + RestartCommand("demo") + "\n");
}

}  // namespace
}  // namespace nv
