/*
 * Checks the update dialog in two ways. Some tests build TfrmUpdateInfo directly from a model of
 * an updater and read its widgets without showing it. The others install the dialog as the
 * component's hook, register a callback for the next modal window and call ShowUpdateInfoDialog,
 * so the callback closes the dialog and the call returns the user's choice. The hook is shared
 * state outside the tests: each round installs it and clears it again. EnsureApplication comes
 * first in each test because Qt widgets need an application object.
 */
#include "app/UpdateInfoDialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

#include "app/AppTestEnvironment.h"
#include "norvane/webupdate/nvWebUpdate.h"

namespace nv {
namespace {

// A component with one installed and two offered updates.
std::unique_ptr<TnvWebUpdate> MakeUpdater() {
    auto updater = std::make_unique<TnvWebUpdate>();
    updater->SetAuthor("Ann Author");
    updater->SetProductName("Updater Sample");
    updater->SetEmail("ann@example.org");
    updater->SetProductURL("example.org");
    TnvUpdateInfoItem* installed = updater->ActualInfo().Add();
    installed->SetVersion("1.0");
    // This installed item is where the dialog's text takes '1.0' as the version in use.
    installed->SetStatus(usSuccess);
    const char* versions[] = {"1.1", "2.0"};
    for (const char* version : versions) {
        TnvUpdateInfoItem* item = updater->UpdateInfo().Add();
        item->SetVersion(version);
        item->SetSize("2 KB");
        item->SetURL(std::string("http://example.org/u") + version + ".tar.gz");
    }
    return updater;
}

TEST(UpdateInfoDialog, ShowsTheModelInReadOnlyFieldsWithItsTexts) {
    test::EnsureApplication();
    const auto updater = MakeUpdater();
    TfrmUpdateInfo dialog{TnvUpdateInfoDialogModel(*updater)};
    EXPECT_EQ(dialog.windowTitle(), "Update Info");
    EXPECT_EQ(dialog.size(), QSize(375, 371));  // with the release notes
    // Two updates are offered, but the sentence names only 2.0; the place to download from is the
    // product URL, not the URL of an update.
    EXPECT_EQ(dialog.lblInfo->text(), "The system detected that you are using version '1.0', but version '2.0' is "
                                      "available for downloading from example.org.");
    EXPECT_EQ(dialog.edtAuthor->text(), "Ann Author");
    EXPECT_EQ(dialog.edtProduct->text(), "Updater Sample");
    EXPECT_EQ(dialog.edtEmail->text(), "ann@example.org");
    EXPECT_EQ(dialog.memUpdates->toPlainText(),
              "Version: 1.1, Size: 2 KB, URL: http://example.org/u1.1.tar.gz\n"
              "Version: 2.0, Size: 2 KB, URL: http://example.org/u2.0.tar.gz");
    for (QLineEdit* field : {dialog.edtAuthor, dialog.edtProduct, dialog.edtEmail}) EXPECT_TRUE(field->isReadOnly());
    EXPECT_TRUE(dialog.memUpdates->isReadOnly());
    EXPECT_EQ(dialog.btnUpdate->text(), "&Update Now");
    EXPECT_EQ(dialog.btnCancel->text(), "Do &Not Update");
    EXPECT_EQ(dialog.btnSkip->text(), "Skip This &Version");
    // The default button is the one Enter presses, so this also decides what a user accepts by
    // keyboard.
    EXPECT_TRUE(dialog.btnUpdate->isDefault());
    EXPECT_FALSE(dialog.btnCancel->isDefault());
    // The labels, by the texts the user sees.
    QStringList labels;
    // The search goes through nested children too, so the captions are found without a named
    // member for each. Only their presence is checked: further labels do not break the test.
    for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    for (const char* text : {"Author", "Product", "Updates", "E-Mail", "Notes"})
        EXPECT_TRUE(labels.contains(text)) << text;
}

// The first description is left without the Markdown flag and the second has it, so one pane shows
// both treatments side by side.
TEST(UpdateInfoDialog, TheNotesPaneShowsEachDescriptionUnderItsVersionMarkdownRendered) {
    test::EnsureApplication();
    const auto updater = MakeUpdater();
    updater->UpdateInfo().Items(0)->SetDescription("Fixes the *crash* at start.");
    updater->UpdateInfo().Items(1)->SetDescription(
        "# New\n\n- **faster** downloads\n- [site](http://example.org)");
    updater->UpdateInfo().Items(1)->SetDescriptionIsMarkdown(true);
    TfrmUpdateInfo dialog{TnvUpdateInfoDialogModel(*updater)};
    const QString text = dialog.txtNotes->toPlainText();
    // The version line stands directly above its description, and one blank line separates the two
    // updates.
    EXPECT_TRUE(text.startsWith("Version 1.1\nFixes the *crash* at start.\n\nVersion 2.0\n"))
        << text.toStdString();
    // Markdown is rendered: no marks, a list item, a heading; plain text keeps its stars.
    EXPECT_TRUE(text.contains("faster downloads")) << text.toStdString();
    EXPECT_FALSE(text.contains("**")) << text.toStdString();
    EXPECT_FALSE(text.contains("# New")) << text.toStdString();
    const QString html = dialog.txtNotes->document()->toHtml();
    // Qt releases differ in the number they write for bold, so either weight is accepted.
    EXPECT_TRUE(html.contains("font-weight:700") || html.contains("font-weight:600"))
        << html.toStdString();
    EXPECT_TRUE(dialog.txtNotes->isReadOnly());
    // With openLinks off, a QTextBrowser does not load a clicked link's target into the pane,
    // which would replace the notes.
    EXPECT_FALSE(dialog.txtNotes->openLinks());
    // Without descriptions the pane is empty.
    const auto plain = MakeUpdater();
    TfrmUpdateInfo empty{TnvUpdateInfoDialogModel(*plain)};
    EXPECT_EQ(empty.txtNotes->toPlainText(), "");
}

// Declining and skipping both return false; only the skipped output tells them apart. The critical
// row tries the refused ways out first and then accepts, since otherwise the dialog would stay
// open and the call would not return.
TEST(UpdateInfoDialog, SkipAsksToSkipAndACriticalUpdateCanOnlyBeAccepted) {
    test::EnsureApplication();
    const struct {
        const char* way;
        bool critical;
        std::function<void(TfrmUpdateInfo&)> close;
        bool accepted, skipped;
    } cases[] = {
        {"Skip", false, [](TfrmUpdateInfo& d) { QTest::mouseClick(d.btnSkip, Qt::LeftButton); },
         false, true},
        {"Do Not Update", false,
         [](TfrmUpdateInfo& d) { QTest::mouseClick(d.btnCancel, Qt::LeftButton); }, false, false},
        // Critical: Escape and the close box leave it open, Update Now closes it.
        {"critical, Escape then Update Now", true,
         [](TfrmUpdateInfo& d) {
             QTest::keyClick(&d, Qt::Key_Escape);
             d.close();
             EXPECT_TRUE(d.isVisible());
             QTest::mouseClick(d.btnUpdate, Qt::LeftButton);
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        const auto updater = MakeUpdater();
        // Only the second of the two updates is marked, which shows that one critical update is
        // enough to take away the choice.
        updater->UpdateInfo().Items(1)->SetCritical(c.critical);
        InstallUpdateInfoDialog();
        // Has to be registered before ShowUpdateInfoDialog, which does not return until the dialog
        // is closed.
        test::OnNextModal([&](QWidget& modal) {
            auto* dialog = dynamic_cast<TfrmUpdateInfo*>(&modal);
            ASSERT_NE(dialog, nullptr);
            // Visibility is checked inside the callback because isVisible is true only while the
            // dialog itself is on screen.
            EXPECT_EQ(dialog->btnCancel->isVisible(), !c.critical);
            EXPECT_EQ(dialog->btnSkip->isVisible(), !c.critical);
            EXPECT_EQ(dialog->lblCritical->isVisible(), c.critical);
            if (c.critical) {
                EXPECT_TRUE(dialog->lblCritical->text().contains("cannot be declined or skipped"));
            }
            c.close(*dialog);
        });
        // Starts as the opposite of the expected value, so the row passes only if the call really
        // writes its result: for "Skip" it goes in false and must come out true.
        bool skipped = !c.skipped;
        EXPECT_EQ(ShowUpdateInfoDialog(*updater, skipped), c.accepted);
        EXPECT_EQ(skipped, c.skipped);
        // Clears the hook so that no dialog stays installed for the next row or a later test.
        SetUpdateInfoDialogHook({});
    }
}

// Uses the ShowUpdateInfoDialog call without the skipped argument. Enter is sent to the dialog
// itself, which passes it on to its default button; Escape and the close box both count as
// declining.
TEST(UpdateInfoDialog, EveryWayOfClosingGivesItsResult) {
    test::EnsureApplication();
    const struct {
        const char* way;
        std::function<void(TfrmUpdateInfo&)> close;
        bool accepted;
    } cases[] = {
        {"Enter", [](TfrmUpdateInfo& d) { QTest::keyClick(&d, Qt::Key_Return); }, true},
        {"Update Now", [](TfrmUpdateInfo& d) { QTest::mouseClick(d.btnUpdate, Qt::LeftButton); }, true},
        {"Escape", [](TfrmUpdateInfo& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
        {"Do Not Update", [](TfrmUpdateInfo& d) { QTest::mouseClick(d.btnCancel, Qt::LeftButton); }, false},
        {"close box", [](TfrmUpdateInfo& d) { d.close(); }, false},
    };
    // One updater serves all the rows, as no row changes its data; the skip test builds a new one
    // each time because it sets the critical flag.
    const auto updater = MakeUpdater();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // Through the hook the component calls, as the application installs it.
        InstallUpdateInfoDialog();
        // Shows that the callback ran to its end. Without it the three declining rows would also
        // pass if no dialog had appeared and the call had simply returned false.
        bool closedByTest = false;
        test::OnNextModal([&](QWidget& modal) {
            auto* dialog = dynamic_cast<TfrmUpdateInfo*>(&modal);
            ASSERT_NE(dialog, nullptr);
            c.close(*dialog);
            closedByTest = true;
        });
        EXPECT_EQ(ShowUpdateInfoDialog(*updater), c.accepted);
        EXPECT_TRUE(closedByTest);
        SetUpdateInfoDialogHook({});
    }
}

}  // namespace
}  // namespace nv
