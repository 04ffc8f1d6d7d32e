/*
 * Checks the update dialog in two ways: built directly from a model, to read its texts and fields,
 * and opened through the installed hook, to see which result each way of closing gives. Both start
 * from the same component, filled in memory by MakeUpdater, so no update site is contacted. The
 * second test depends on order: the hook and the closing action must be in place before the
 * blocking call.
 */
#include "app/UpdateInfoDialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/AppTestEnvironment.h"
#include "webupdate/nvWebUpdate.h"

namespace nv {
namespace {

// A component with one installed and two offered updates.
std::unique_ptr<TnvWebUpdate> MakeUpdater() {
    // ActualInfo holds what is installed and UpdateInfo what is offered; the dialog's sentence
    // takes one version from each. Two offers are added so that the tests can tell which one it
    // names.
    auto updater = std::make_unique<TnvWebUpdate>();
    updater->SetAuthor("Ann Author");
    updater->SetProductName("Updater Sample");
    updater->SetEmail("ann@example.org");
    updater->SetProductURL("example.org");
    TnvUpdateInfoItem* installed = updater->ActualInfo().Add();
    installed->SetVersion("1.0");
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
    EXPECT_EQ(dialog.size(), QSize(375, 249));
    // Of the offers 1.1 and 2.0 the sentence names 2.0, the newest and last, while the list below
    // shows both. The site appears just as it was set, without a scheme.
    EXPECT_EQ(dialog.lblInfo->text(), "The system detected that you are using version '1.0', but version '2.0' is "
                                      "available for downloading from example.org.");
    EXPECT_EQ(dialog.edtAuthor->text(), "Ann Author");
    EXPECT_EQ(dialog.edtProduct->text(), "Updater Sample");
    EXPECT_EQ(dialog.edtEmail->text(), "ann@example.org");
    // One line for each offered update, in the order added, with no line break after the last.
    EXPECT_EQ(dialog.memUpdates->toPlainText(),
              "Version: 1.1, Size: 2 KB, URL: http://example.org/u1.1.tar.gz\n"
              "Version: 2.0, Size: 2 KB, URL: http://example.org/u2.0.tar.gz");
    for (QLineEdit* field : {dialog.edtAuthor, dialog.edtProduct, dialog.edtEmail}) EXPECT_TRUE(field->isReadOnly());
    EXPECT_TRUE(dialog.memUpdates->isReadOnly());
    EXPECT_EQ(dialog.btnUpdate->text(), "&Update Now");
    EXPECT_EQ(dialog.btnCancel->text(), "Do &Not Update");
    // The default button is what lets Enter accept the dialog, which the next test relies on.
    EXPECT_TRUE(dialog.btnUpdate->isDefault());
    EXPECT_FALSE(dialog.btnCancel->isDefault());
    // The labels, by the texts the user sees.
    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) labels << label->text();
    for (const char* text : {"Author", "Product", "Updates", "E-Mail"}) EXPECT_TRUE(labels.contains(text)) << text;
}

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
    const auto updater = MakeUpdater();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // Through the hook the component calls, as the application installs it.
        InstallUpdateInfoDialog();
        // Without this flag, a dialog that never opened could pass for a refused one, since both
        // may give false.
        bool closedByTest = false;
        // Armed first, because ShowUpdateInfoDialog returns only when the dialog has been closed,
        // and this action closes it from the dialog's own loop.
        test::OnNextModal([&](QWidget& modal) {
            auto* dialog = dynamic_cast<TfrmUpdateInfo*>(&modal);
            ASSERT_NE(dialog, nullptr);
            c.close(*dialog);
            closedByTest = true;
        });
        EXPECT_EQ(ShowUpdateInfoDialog(*updater), c.accepted);
        EXPECT_TRUE(closedByTest);
        // Removed after each case so that the hook does not stay behind for other tests in the
        // program.
        SetUpdateInfoDialogHook({});
    }
}

}  // namespace
}  // namespace nv
