/*
 * Puts the engine's question about an available update to the user in a fixed-size dialog and
 * hands the answer back. The installed hook builds one dialog for each question, runs it, and
 * stores the skip choice in the model before it returns whether the update was accepted. The
 * constructor copies the model's texts into child widgets, so afterwards only the critical flag
 * and the skip choice are kept beside them. The ways of declining meet in reject(), which holds
 * the dialog open for a critical update.
 */
#include "app/UpdateInfoDialog.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocumentFragment>

namespace nv {

namespace {

// The parent owns the label and deletes it with its other children.
QLabel* AddLabel(QWidget* parent, const char* text, int left, int top) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->move(left, top);
    return label;
}

// Read-only, on the button face, as a field the user cannot change.
void MakeReadOnly(QWidget* field) {
    QPalette palette = field->palette();
    // Base is the colour painted behind the text; taking Button from the field's own palette keeps
    // the field in step with the theme.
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

// Each update's notes under its version, Markdown rendered, plain text as it is.
void FillNotes(QTextBrowser& browser, const std::vector<TnvUpdateInfoDialogModel::TNotes>& notes) {
    QTextCursor cursor(browser.document());
    QTextCharFormat heading;
    heading.setFontWeight(QFont::Bold);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (i > 0) {
            // The first block ends the last line of the notes before. Default formats are passed
            // because a new block would otherwise take over the list or heading format that
            // rendered Markdown left behind.
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
            cursor.insertBlock(QTextBlockFormat(),
                               QTextCharFormat());  // a blank line between updates
        }
        cursor.insertText("Version " + QString::fromStdString(notes[i].Version), heading);
        // The plain character format keeps the heading's bold out of the notes.
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        const QString text = QString::fromStdString(notes[i].Text);
        if (notes[i].Markdown)
            cursor.insertFragment(QTextDocumentFragment::fromMarkdown(text));
        else
            cursor.insertText(text);
    }
    // Shows the first update's notes rather than the end of the text.
    browser.moveCursor(QTextCursor::Start);
}

}  // namespace

TfrmUpdateInfo::TfrmUpdateInfo(const TnvUpdateInfoDialogModel& model, QWidget* parent)
    : QDialog(parent), critical_(model.Critical) {
    setObjectName("frmUpdateInfo");
    setWindowTitle(TnvUpdateInfoDialogModel::Caption);
    // The fields above, then the release notes, the critical note and the buttons.
    setFixedSize(375, 371);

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
    memUpdates->setGeometry(97, 112, 260, 69);
    memUpdates->setReadOnly(true);
    memUpdates->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // One line of the field is one entry of the list, so a long entry scrolls sideways instead of
    // wrapping.
    memUpdates->setLineWrapMode(QPlainTextEdit::NoWrap);
    MakeReadOnly(memUpdates);
    memUpdates->setPlainText(QString::fromStdString(model.Updates.Join("\n")));
    AddLabel(this, TnvUpdateInfoDialogModel::EmailLabel, 19, 186);
    edtEmail = AddField(this, model.Email, 97, 183);

    AddLabel(this, TnvUpdateInfoDialogModel::NotesLabel, 19, 212);
    txtNotes = new QTextBrowser(this);
    txtNotes->setObjectName("txtNotes");
    txtNotes->setGeometry(97, 208, 260, 90);
    // The notes come from the signed list, but links in them are not followed from here.
    txtNotes->setOpenLinks(false);
    MakeReadOnly(txtNotes);
    FillNotes(*txtNotes, model.Notes);
    lblCritical = new QLabel(TnvUpdateInfoDialogModel::CriticalText, this);
    lblCritical->setGeometry(17, 302, 339, 28);
    lblCritical->setWordWrap(true);
    lblCritical->setVisible(critical_);

    auto* bevel = new QFrame(this);
    bevel->setGeometry(12, 334, 351, 2);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);

    // Skip, Update Now, Do Not Update: wide enough for the captions in the usual fonts.
    btnSkip = new QPushButton(TnvUpdateInfoDialogModel::SkipButton, this);
    btnSkip->setGeometry(12, 343, 104, 22);
    // A focused auto-default button would take Enter for itself; without that, Enter stays with
    // Update Now.
    btnSkip->setAutoDefault(false);
    btnUpdate = new QPushButton(TnvUpdateInfoDialogModel::UpdateButton, this);
    btnUpdate->setGeometry(122, 343, 90, 22);
    btnUpdate->setDefault(true);
    btnCancel = new QPushButton(TnvUpdateInfoDialogModel::CancelButton, this);
    btnCancel->setGeometry(218, 343, 105, 22);
    btnCancel->setAutoDefault(false);
    btnCancel->setVisible(!critical_);
    btnSkip->setVisible(!critical_);
    // Escape and the close box reject the dialog as the cancel button does.
    connect(btnUpdate, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A skip is a rejection with a mark: exec() reports Rejected for both, and only the flag tells
    // a skip from a plain decline.
    connect(btnSkip, &QPushButton::clicked, this, [this] {
        skipChosen_ = true;
        reject();
    });
    // Otherwise the focus would start in the read-only author field.
    btnUpdate->setFocus();
}

// QDialog calls this virtual for Escape and the close event too, and ignores the close event if
// the dialog is still visible afterwards.
void TfrmUpdateInfo::reject() {
    if (critical_) return;  // only Update Now ends the question
    QDialog::reject();
}

void InstallUpdateInfoDialog() {
    SetUpdateInfoDialogHook([](TnvUpdateInfoDialogModel& model) {
        // The dialog has no parent and lives for one question; exec() runs a nested event loop
        // until it closes.
        TfrmUpdateInfo dialog(model);
        const bool accepted = dialog.exec() == QDialog::Accepted;
        model.SkipChosen = dialog.SkipChosen();
        return accepted;
    });
}

}  // namespace nv
