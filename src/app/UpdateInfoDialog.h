#pragma once

#include <QDialog>

#include "norvane/webupdate/nvUpdateInfoForm.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTextBrowser;

namespace nv {

// The update information dialog: which version is installed, which is available and from where,
// the offered updates, the product's author, name and e-mail address and the updates' release
// notes. "&Update Now" (also Enter) accepts; "Do &Not Update", Escape and the close box reject;
// "Skip This Version" rejects and asks to skip. For a critical update there is neither a decline
// nor a skip: a text says why, and Escape and the close box do nothing.
class TfrmUpdateInfo : public QDialog {
public:
    explicit TfrmUpdateInfo(const TnvUpdateInfoDialogModel& model, QWidget* parent = nullptr);

    // Whether the user chose "Skip This Version".
    bool SkipChosen() const { return skipChosen_; }
    void reject() override;

    QLabel* lblInfo;
    QLineEdit* edtAuthor;
    QLineEdit* edtProduct;
    QPlainTextEdit* memUpdates;
    QLineEdit* edtEmail;
    QTextBrowser* txtNotes;
    QLabel* lblCritical;
    QPushButton* btnUpdate;
    QPushButton* btnCancel;
    QPushButton* btnSkip;

private:
    bool critical_;
    bool skipChosen_ = false;
};

// Makes the dialog above the engine's way of asking the user (on the main thread, modal).
void InstallUpdateInfoDialog();

}  // namespace nv
