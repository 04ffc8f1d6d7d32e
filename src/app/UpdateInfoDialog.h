#pragma once

#include <QDialog>

#include "webupdate/nvUpdateInfoForm.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace nv {

// The update information dialog: which version is installed, which is available and from where,
// the offered updates and the product's author, name and e-mail address. "&Update Now" (also
// Enter) accepts; "Do &Not Update", Escape and the close box reject.
class TfrmUpdateInfo : public QDialog {
public:
    explicit TfrmUpdateInfo(const TnvUpdateInfoDialogModel& model, QWidget* parent = nullptr);

    QLabel* lblInfo;
    QLineEdit* edtAuthor;
    QLineEdit* edtProduct;
    QPlainTextEdit* memUpdates;
    QLineEdit* edtEmail;
    QPushButton* btnUpdate;
    QPushButton* btnCancel;
};

// Makes the dialog above the engine's way of asking the user (on the main thread, modal).
void InstallUpdateInfoDialog();

}  // namespace nv
