/*
 * Shows an offered update in a fixed-size modal dialog and turns the user's choice into a yes or
 * no. The constructor copies the model's texts into read-only widgets that belong to the dialog,
 * so the model is not needed once it returns. InstallUpdateInfoDialog registers a callback that
 * builds a new dialog for each question, so no choice or text carries over from an earlier one.
 */
#include "app/UpdateInfoDialog.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace nv {

namespace {

QLabel* AddLabel(QWidget* parent, const char* text, int left, int top) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->move(left, top);
    return label;
}

// Read-only, on the button face, as a field the user cannot change.
void MakeReadOnly(QWidget* field) {
    // The palette is a copy, so the changed colour takes effect only when it is set back on the
    // field. Base is the background role of Qt's text fields.
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    field->setPalette(palette);
}

QLineEdit* AddField(QWidget* parent, const std::string& text, int left, int top) {
    auto* edit = new QLineEdit(QString::fromStdString(text), parent);
    edit->setGeometry(left, top, 261, 21);
    edit->setReadOnly(true);
    MakeReadOnly(edit);
    return edit;
}

}  // namespace

TfrmUpdateInfo::TfrmUpdateInfo(const TnvUpdateInfoDialogModel& model, QWidget* parent) : QDialog(parent) {
    setObjectName("frmUpdateInfo");
    setWindowTitle(TnvUpdateInfoDialogModel::Caption);
    setFixedSize(375, 249);

    lblInfo = new QLabel(QString::fromStdString(model.InfoText), this);
    lblInfo->setGeometry(17, 10, 339, 39);
    lblInfo->setWordWrap(true);
    lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    AddLabel(this, TnvUpdateInfoDialogModel::AuthorLabel, 19, 70);
    edtAuthor = AddField(this, model.Author, 97, 66);
    AddLabel(this, TnvUpdateInfoDialogModel::ProductLabel, 19, 93);
    edtProduct = AddField(this, model.Product, 97, 89);
    AddLabel(this, TnvUpdateInfoDialogModel::UpdatesLabel, 19, 116);
    memUpdates = new QPlainTextEdit(this);
    // The memo starts 4 pixels above its label's top, like the fields, so that the label lines up
    // with the first line of text inside the frame.
    memUpdates->setGeometry(97, 112, 260, 69);
    memUpdates->setReadOnly(true);
    memUpdates->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Each update keeps to one line; a long one is reached by scrolling sideways instead of
    // looking like two updates.
    memUpdates->setLineWrapMode(QPlainTextEdit::NoWrap);
    MakeReadOnly(memUpdates);
    memUpdates->setPlainText(QString::fromStdString(model.Updates.Join("\n")));
    AddLabel(this, TnvUpdateInfoDialogModel::EmailLabel, 19, 186);
    edtEmail = AddField(this, model.Email, 97, 183);

    auto* bevel = new QFrame(this);
    bevel->setGeometry(12, 212, 351, 2);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);

    btnUpdate = new QPushButton(TnvUpdateInfoDialogModel::UpdateButton, this);
    btnUpdate->setGeometry(97, 221, 90, 22);  // wide enough for the caption in the usual fonts
    btnUpdate->setDefault(true);
    btnCancel = new QPushButton(TnvUpdateInfoDialogModel::CancelButton, this);
    btnCancel->setGeometry(195, 221, 105, 22);
    // Push buttons in a dialog are auto-default unless told otherwise, and one that gets the focus
    // becomes the default. Turning it off leaves that role with btnUpdate.
    btnCancel->setAutoDefault(false);
    // Escape and the close box reject the dialog as the cancel button does.
    connect(btnUpdate, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Without this, edtAuthor, the first widget created that accepts focus, would come first in
    // line for it.
    btnUpdate->setFocus();
}

void InstallUpdateInfoDialog() {
    SetUpdateInfoDialogHook([](const TnvUpdateInfoDialogModel& model) {
        // exec blocks in its own event loop until the dialog closes, so a dialog on the stack
        // lives long enough and is destroyed with its widgets on return.
        TfrmUpdateInfo dialog(model);
        return dialog.exec() == QDialog::Accepted;
    });
}

}  // namespace nv
