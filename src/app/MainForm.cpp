/*
 * Shows the demo's main window and drives one web update component from it. Menu actions and
 * status bar presses start and stop the component, and its events come back as status texts, a
 * question box or additions to the starter script. Scripts that need the application closed are
 * only collected while it runs. Agreeing to close sets a flag and queues the close, and the
 * destructor then completes the starter script and may launch it.
 */
#include "app/MainForm.h"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>

#include "app/DemoSettings.h"
#include "app/StarterScript.h"
#include "app/StatusTexts.h"
#include "webupdate/nvWebUpdate.h"

namespace nv {

namespace {

// fromStdString reads the bytes as UTF-8.
QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The order matters: the memo and the status panels must exist before the updater's events are
// connected and before FormCreate fills the memo.
TMainForm::TMainForm(TSettings settings)
    : settings_(std::move(settings)), nvWebUpdate_(std::make_unique<TnvWebUpdate>()) {
    setObjectName("MainForm");
    setWindowTitle(MainCaption);
    resize(486, 356);
    // There may be no primary screen, in which case the position is left alone. Otherwise the
    // window's own centre is taken from the screen's: for 486 x 356 that is (242, 177), so an
    // available area of 1920 x 1080 at the origin, with centre (959, 539), puts the corner at
    // (717, 362).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    CreateMenu();
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    setCentralWidget(Memo1);
    CreateStatusBar();

    ConfigureDemoUpdater(*nvWebUpdate_, settings_.Source);
    ConnectUpdater();
    FormCreate();
}

// The starter script is completed here, when the window is destroyed, not when it is closed. An
// exception leaving a destructor would end the process, so it is caught and printed.
TMainForm::~TMainForm() {
    try {
        FormDestroy();
    } catch (const std::exception& error) {
        // A destructor cannot pass it on: report it as the application would.
        std::fprintf(stderr, "%s\n", error.what());
    }
}

void TMainForm::CreateMenu() {
    File1 = menuBar()->addMenu("&File");
    StartUpdate1 = File1->addAction("&Start Update");
    File1->addSeparator();
    Exit1 = File1->addAction("E&xit");
    Help1 = menuBar()->addMenu("&Help");
    Abount1 = Help1->addAction("&Abount");
    connect(StartUpdate1, &QAction::triggered, this, [this] { StartUpdate1Click(); });
    connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(); });
    connect(Abount1, &QAction::triggered, this, [this] { Abount1Click(); });
}

// The labels are created without a parent; addWidget hands them to the status bar, which then owns
// them. The stretch of 1 gives the progress panel the width left beside the fixed 80 pixels of the
// cancel panel.
void TMainForm::CreateStatusBar() {
    CancelPanel = new QLabel("Cancel");
    CancelPanel->setAlignment(Qt::AlignCenter);
    CancelPanel->setFixedWidth(80);
    CancelPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    ProgressPanel = new QLabel("Update Progress");
    ProgressPanel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ProgressPanel->setMinimumWidth(50);
    ProgressPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(CancelPanel);
    statusBar()->addWidget(ProgressPanel, 1);
    // The panels leave mouse presses to the bar, so one filter sees a press anywhere on it.
    statusBar()->installEventFilter(this);
}

// Each handler drops the sender, since there is only one updater, and forwards the rest to a
// method of the form. The handlers capture this, which holds because the form owns the updater and
// destroys it before QMainWindow deletes the child widgets.
void TMainForm::ConnectUpdater() {
    TnvWebUpdate& updater = *nvWebUpdate_;
    updater.OnRunUpdate = [this](TnvWebUpdate&, TStringList& script, bool needTerminate, bool& canRun,
                                 TnvRunUpdateResult& result, std::string& errors) {
        nvWebUpdateRunUpdate(script, needTerminate, canRun, result, errors);
    };
    updater.OnTerminating = [this](TnvWebUpdate&, bool& canTerminate) { nvWebUpdateTerminating(canTerminate); };
    updater.OnDownloadProgress = [this](TnvWebUpdate&, int updateNo, std::int64_t downloaded, std::int64_t total) {
        nvWebUpdateDownloadProgress(updateNo, downloaded, total);
    };
    updater.OnError = [this](TnvWebUpdate&, int updateNo, const std::string& error, int errorCode) {
        nvWebUpdateError(updateNo, error, errorCode);
    };
    updater.OnNoUpdatesFound = [this](TnvWebUpdate&) { nvWebUpdateNoUpdatesFound(); };
    updater.OnProcessCompleted = [this](TnvWebUpdate&) { nvWebUpdateProcessCompleted(); };
}

// Only observes: the event still goes on to the base class, so the status bar handles it as usual.
// A press on the progress panel cancels just like one on the cancel panel.
bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == statusBar()) {
        if (event->type() == QEvent::MouseButtonPress) StatusBarMouseDown();
        if (event->type() == QEvent::MouseButtonRelease) StatusBarMouseUp();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::FormCreate() {
    // A script left by an earlier run has done its work: this run writes a new one.
    char cwd[4096];
    // If the current directory cannot be read, nothing is deleted. The added "/" is there because
    // the folder is passed with its trailing separator.
    if (::getcwd(cwd, sizeof cwd)) DeleteStarter(std::string(cwd) + "/");
    ShowExplanatoryText();
}

void TMainForm::FormDestroy() {
    // Must come before the launch, so that the script is complete when it starts. It is added on
    // every exit, whether or not an update took place; only the launch depends on the user's
    // consent and the setting.
    AddRestartCommand();
    if (restartRequested_ && settings_.StartStarterOnClose)
        StartStarterDetached(settings_.AppFolder, ::getpid(), settings_.Arguments);
}

void TMainForm::StartUpdate1Click() {
    // Set before Start, so that a status reported during the call is not overwritten by this text.
    ShowStatus(CheckingText);
    nvWebUpdate_->Start();
}

void TMainForm::Exit1Click() { close(); }

void TMainForm::Abount1Click() {
    QMessageBox box(QMessageBox::NoIcon, MainCaption,
                    "Web Update Demo\nNorvane Components\nhttps://www.norvane.example", QMessageBox::Ok, this);
    box.exec();
}

// Stop is called on each press, without checking whether an update is running. The sunken frame
// makes the label look like a pressed button until the release.
void TMainForm::StatusBarMouseDown() {
    CancelPanel->setFrameShadow(QFrame::Sunken);
    nvWebUpdate_->Stop();
}

void TMainForm::StatusBarMouseUp() { CancelPanel->setFrameShadow(QFrame::Raised); }

void TMainForm::nvWebUpdateNoUpdatesFound() { ShowStatus(NoUpdatesText); }

void TMainForm::nvWebUpdateDownloadProgress(int updateNo, std::int64_t downloaded, std::int64_t total) {
    ShowStatus(DownloadProgressText(updateNo, downloaded, total));
}

void TMainForm::nvWebUpdateError(int, const std::string& error, int) { ShowStatus(DownloadErrorText(error)); }

// The box is modal, so the component waits inside this call for the answer. With No the window
// stays open and the restart flag is untouched; with Yes the destructor later launches the
// starter.
void TMainForm::nvWebUpdateTerminating(bool& canTerminate) {
    QMessageBox box(QMessageBox::Question, MainCaption, TerminateQuestion, QMessageBox::Yes | QMessageBox::No, this);
    canTerminate = box.exec() == QMessageBox::Yes;
    if (!canTerminate) return;
    restartRequested_ = true;
    // Closed from the event loop: the component is still inside its process here.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

// With needTerminate false, canRun keeps the value the component gave it and the script is left to
// the component. Otherwise the text is stored for the starter, and canRun = false stops the
// component from running it now.
void TMainForm::nvWebUpdateRunUpdate(TStringList& updateScript, bool needTerminate, bool& canRun,
                                     TnvRunUpdateResult&, std::string&) {
    if (!needTerminate) return;
    AppendToStarter(updateScript.Text());
    canRun = false;
}

void TMainForm::nvWebUpdateProcessCompleted() {
    // An update applied while the application runs may have brought release notes.
    ShowExplanatoryText();
}

void TMainForm::ShowExplanatoryText() {
    // Without a public key a notice goes in after the first line break. For "Installed version: 1"
    // the break is at index 20, so the notice starts at 21, ahead of the blank line that follows.
    std::string text = ExplanatoryText(settings_.AppFolder, settings_.ExecutableName);
    // Under the version line, where it is read first.
    if (settings_.Source.PublicKey.empty()) text.insert(text.find('\n') + 1, std::string(UnauthenticatedText) + "\n");
    Memo1->setPlainText(Text(text));
}

// Replaces the previous text, so the panel shows only the latest status.
void TMainForm::ShowStatus(const std::string& text) { ProgressPanel->setText(Text(text)); }

// The nv:: prefix is needed: inside the class the plain name finds this method, which hides the
// free function with two parameters.
void TMainForm::AppendToStarter(const std::string& text) { nv::AppendToStarter(settings_.AppFolder, text); }

void TMainForm::AddRestartCommand() { AppendToStarter(RestartCommand(settings_.ExecutableName)); }

}  // namespace nv
