/*
 * Shows the update process in a window and turns the updater's events into status texts, a
 * transfer row, questions and lines of the starter script. A process begins in StartProcess, from
 * the menu or from the check timer, which first resets the state of the previous one; the event
 * handlers then fill that state, and nvWebUpdateProcessCompleted shows the outcome and arms the
 * timer again. After a Yes to closing, the window closes from the event loop and its destructor
 * completes and launches the starter script.
 */
#include "app/MainForm.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/DemoSettings.h"
#include "app/StarterScript.h"
#include "app/StatusTexts.h"
#include "app/WindowWebUpdate.h"
#include "norvane/platform/Clock.h"
#include "norvane/platform/Exception.h"
#include "norvane/webupdate/nvCheckSchedule.h"

namespace nv {

namespace {

// Takes the bytes as UTF-8.
QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TMainForm::TMainForm(TSettings settings)
    : settings_(std::move(settings)), nvWebUpdate_(std::make_unique<TWindowWebUpdate>()) {
    setObjectName("MainForm");
    setWindowTitle(MainCaption);
    resize(486, 356);
    // Without a screen the position is left to the window system.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    CreateMenu();
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(Memo1, 1);
    column->addWidget(CreateProgressRow());
    setCentralWidget(central);
    CreateStatusBar();

    // The widgets exist by now, because the steps below may already report an error in the status
    // bar. The settings come before ConfirmAppliedUpdates, which works on the recorded update
    // information whose file is set here. The timer is created before ScheduleCheck, which starts
    // it.
    ConfigureDemoUpdater(*nvWebUpdate_, settings_.Source);
    ConnectUpdater();
    FormCreate();
    ConfirmAppliedUpdates();
    CheckTimer = new QTimer(this);
    CheckTimer->setSingleShot(true);
    connect(CheckTimer, &QTimer::timeout, this, [this] { StartScheduledCheck(); });
    ScheduleCheck();
}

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

void TMainForm::CreateStatusBar() {
    CancelPanel = new QPushButton("Cancel");
    CancelPanel->setObjectName("CancelPanel");
    CancelPanel->setFixedWidth(80);
    CancelPanel->setEnabled(false);  // until a process runs
    // Cancelling happens on the press, not on the completed click, just as for a press elsewhere
    // on the status bar; both lead to StatusBarMouseDown.
    connect(CancelPanel, &QPushButton::pressed, this, [this] { StatusBarMouseDown(); });
    connect(CancelPanel, &QPushButton::released, this, [this] { StatusBarMouseUp(); });
    ProgressPanel = new QLabel("Update Progress");
    ProgressPanel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ProgressPanel->setMinimumWidth(50);
    ProgressPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->addWidget(CancelPanel);
    statusBar()->addWidget(ProgressPanel, 1);
    DetailsButton = new QPushButton(DetailsButtonText);
    DetailsButton->setObjectName("DetailsButton");
    DetailsButton->setVisible(false);  // until an error
    connect(DetailsButton, &QPushButton::clicked, this, [this] { ShowErrorDetails(); });
    statusBar()->addPermanentWidget(DetailsButton);
    // The panels leave mouse presses to the bar, so one filter sees a press anywhere on it (the
    // buttons take their own).
    statusBar()->installEventFilter(this);
}

QWidget* TMainForm::CreateProgressRow() {
    auto* row = new QWidget(this);
    row->setObjectName("ProgressRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 4, 2);
    ProgressBar = new QProgressBar(row);
    ProgressBar->setObjectName("ProgressBar");
    // Counted in thousandths, so that byte counts beyond the range of int can be shown;
    // ShowTransfer does the scaling.
    ProgressBar->setRange(0, 1000);
    ProgressBar->setTextVisible(true);
    ProgressBar->setAlignment(Qt::AlignCenter);
    TransferPanel = new QLabel(row);
    TransferPanel->setObjectName("TransferPanel");
    layout->addWidget(ProgressBar, 1);
    layout->addWidget(TransferPanel, 1);
    row->setVisible(false);
    return row;
}

void TMainForm::ConnectUpdater() {
    TWindowWebUpdate& updater = *nvWebUpdate_;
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
    updater.OnGetUpdateInfo = [this](TnvWebUpdate&, TnvUpdateInfoList& actualInfo,
                                     TnvUpdateInfoList&) { nvWebUpdateGetUpdateInfo(actualInfo); };
    updater.OnScriptRunning = [this](bool running) { nvWebUpdateScriptRunning(running); };
}

void TMainForm::ConfirmAppliedUpdates() {
    try {
        nvWebUpdate_->ConfirmWaitingUpdates(AppliedUpdates(std::getenv(AppliedUpdatesVariable)));
    } catch (const Exception& error) {
        // The error belongs to no single update, hence -1. After it, neither the start is
        // confirmed nor a waiting update offered in this run.
        nvWebUpdateError(-1, error.Message(), nvFileError);
        return;
    }
    // Once the window is up: a version just switched in confirms its start. Then, started without
    // the starter script after an update was left to it, the process hands it over again and
    // asks to restart.
    QTimer::singleShot(0, this, [this] {
        nvWebUpdate_->ConfirmStart();
        if (nvWebUpdate_->ActualInfo().HasStatus(usWaiting)) StartUpdate1Click();
    });
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // The close button of the frame, the Exit command and the queued close after a Yes all arrive
    // here as a close event, so this one test covers them.
    if (nvWebUpdate_->ScriptRunning()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // The filter only observes: the event goes on to the base class, so the bar still handles it
    // in its usual way.
    if (watched == statusBar()) {
        if (event->type() == QEvent::MouseButtonPress) StatusBarMouseDown();
        if (event->type() == QEvent::MouseButtonRelease) StatusBarMouseUp();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::FormCreate() {
    // A script left by an earlier run has done its work: this run writes a new one.
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) DeleteStarter(std::string(cwd) + "/");
    ShowExplanatoryText();
}

void TMainForm::FormDestroy() {
    // The restart line is written even if no restart was asked for, so that the script can start
    // the application later. It must follow the update commands, since the script runs from top to
    // bottom.
    AddRestartCommand();
    if (restartRequested_ && settings_.StartStarterOnClose)
        StartStarterDetached(settings_.AppFolder, ::getpid(), settings_.Arguments);
}

void TMainForm::ScheduleCheck() {
    // While a process runs nothing is armed; its completion handler calls this method again.
    if (nvWebUpdate_->CheckInterval() <= 0 || nvWebUpdate_->IsBusy()) return;
    std::int64_t next = -1;
    try {
        // If the time cannot be read, no timer is started, so scheduled checks pause until a later
        // process ends and comes back here.
        next = nvWebUpdate_->NextCheckTime();
    } catch (const Exception& error) {
        nvWebUpdateError(-1, error.Message(), nvFileError);
        return;
    }
    // QTimer counts in int milliseconds: a longer wait is taken in steps.
    constexpr std::int64_t kLongestWait = 24 * 3600;
    // An overdue check gives a negative difference, which becomes 0 and fires at once. A check due
    // in three days (259200 seconds) waits 86400 seconds first; StartScheduledCheck then finds it
    // not due and arms the next step. The longest step is 86,400,000 milliseconds, which fits an
    // int.
    const std::int64_t wait = std::clamp<std::int64_t>(next - UtcNow(), 0, kLongestWait);
    CheckTimer->start(static_cast<int>(wait * 1000));
}

void TMainForm::StartScheduledCheck() {
    if (nvWebUpdate_->IsBusy()) return;  // the process's end arms the timer again
    bool due = false;
    try {
        due = nvWebUpdate_->IsCheckDue();
    } catch (const Exception& error) {
        nvWebUpdateError(-1, error.Message(), nvFileError);
        return;
    }
    if (!due) {
        ScheduleCheck();  // a step of a long wait, or a check made meanwhile
        return;
    }
    StartProcess(false);
}

void TMainForm::StartUpdate1Click() { StartProcess(true); }

void TMainForm::StartProcess(bool userStarted) {
    // Keeps a second start, from the menu or the timer, from wiping the state of the process that
    // is running.
    if (nvWebUpdate_->IsBusy()) return;  // also while a script runs
    nvWebUpdate_->SetUserStarted(userStarted);
    stopped_ = false;
    errors_.clear();
    // Clearing the flag is enough: ShowOutcome ignores the old statuses in recordAtStart_ until
    // nvWebUpdateGetUpdateInfo has taken new ones.
    haveRecordAtStart_ = false;
    handedToRestart_.clear();
    rate_ = TnvDownloadRate();
    DetailsButton->setVisible(false);
    ProgressPanel->setToolTip(QString());
    CancelPanel->setEnabled(true);
    ShowStatus(CheckingText);
    // Comes last, so that the events of the new process find fresh state and do not have their
    // status texts overwritten by the checking text.
    nvWebUpdate_->Start();
}

void TMainForm::Exit1Click() { close(); }

void TMainForm::Abount1Click() {
    QMessageBox box(QMessageBox::NoIcon, MainCaption,
                    "Web Update Demo\nNorvane Components\nhttps://www.norvane.example", QMessageBox::Ok, this);
    box.exec();
}

void TMainForm::StatusBarMouseDown() {
    if (nvWebUpdate_->ScriptRunning()) return;  // the run ends first
    CancelPanel->setDown(true);
    // Set before Stop, so that ShowOutcome already sees it if the process completes during that
    // call. A press while nothing runs does not count as a stop.
    if (nvWebUpdate_->IsBusy()) stopped_ = true;
    nvWebUpdate_->Stop();
}

void TMainForm::StatusBarMouseUp() { CancelPanel->setDown(false); }

void TMainForm::nvWebUpdateNoUpdatesFound() { ShowStatus(NoUpdatesText); }

void TMainForm::nvWebUpdateDownloadProgress(int updateNo, std::int64_t downloaded, std::int64_t total) {
    ShowStatus(DownloadProgressText(updateNo, downloaded, total));
    // The status line follows each report, but the transfer row changes only when the rate
    // calculation says so.
    if (rate_.Update(updateNo, downloaded, total, QueryPerformanceCounter() / 1'000'000))
        ShowTransfer(downloaded, total);
}

void TMainForm::ShowTransfer(std::int64_t downloaded, std::int64_t total) {
    const QString text = QString::fromStdString(
        TransferText(downloaded, total, rate_.BytesPerSecond(), rate_.SecondsLeft()));
    // Without a known size there is no fraction to draw, so the plain label takes the place of the
    // bar. The test also keeps the division below from dividing by zero.
    const bool sized = total > 0;
    ProgressBar->setVisible(sized);
    TransferPanel->setVisible(!sized);
    if (sized) {
        // For example, 300,000 of 1,200,000 bytes gives 250 of 1000. The minimum holds the bar at
        // its end if more arrives than was announced, and multiplying first matters because the
        // integer division alone would give 0 until the last byte.
        ProgressBar->setValue(static_cast<int>(std::min(downloaded, total) * 1000 / total));
        ProgressBar->setFormat(text);
    } else {
        TransferPanel->setText(text);
    }
    // The bar and the label share this row, which is hidden between downloads; showing it reveals
    // the one chosen above.
    ProgressBar->parentWidget()->setVisible(true);
}

void TMainForm::HideTransfer() { ProgressBar->parentWidget()->setVisible(false); }

void TMainForm::nvWebUpdateError(int updateNo, const std::string& error, int errorCode) {
    const std::string shown = ErrorStatusText(updateNo, error, errorCode);
    ShowStatus(shown);
    // The status line is cut at the window's width: the whole text is a click away.
    if (!errors_.empty()) errors_ += "\n";
    // Errors add up over one process, one below the other, while the status line shows only the
    // latest. StartProcess empties the list.
    errors_ += error;
    // The raw message is added only where the status text is worded differently; otherwise the
    // tooltip would say the same thing twice.
    ProgressPanel->setToolTip(
        Text(shown == DownloadErrorText(error) ? shown : shown + "\n" + error));
    DetailsButton->setVisible(true);
}

void TMainForm::ShowErrorDetails() {
    QMessageBox box(QMessageBox::Warning, MainCaption, ProgressPanel->text(), QMessageBox::Ok,
                    this);
    // The box's main text is whatever the status line shows at this moment, so the collected
    // errors are given separately.
    box.setInformativeText(Text(errors_));
    box.exec();
}

void TMainForm::nvWebUpdateTerminating(bool& canTerminate) {
    QMessageBox box(QMessageBox::Question, MainCaption, TerminateQuestion, QMessageBox::Yes | QMessageBox::No, this);
    // Any result other than Yes, such as dismissing the box, keeps the application open.
    canTerminate = box.exec() == QMessageBox::Yes;
    if (!canTerminate) return;
    // Read by FormDestroy, which launches the starter script when the window is destroyed.
    restartRequested_ = true;
    // Closed from the event loop: the component is still inside its process here.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TMainForm::nvWebUpdateRunUpdate(TStringList& updateScript, bool needTerminate, bool& canRun,
                                     TnvRunUpdateResult& result, std::string&) {
    // A script that can run beside the open application is left to the updater, with canRun and
    // result unchanged.
    if (!needTerminate) return;
    const int updateNo = nvWebUpdate_->CurrentUpdate();
    // The starter script tells the restarted application that it applied this one.
    AppendUpdateToStarter(settings_.AppFolder, updateScript.Text(), updateNo);
    // The script now waits in the starter script, so it must not run here as well; the result
    // tells the updater that this update is left to the restart.
    canRun = false;
    result = urRestart;
    // The version serves only the closing status text, so an index outside the list is passed over
    // without an error.
    if (updateNo >= 0 && updateNo < nvWebUpdate_->ActualInfo().Count())
        handedToRestart_.push_back(nvWebUpdate_->ActualInfo().Items(updateNo)->Version());
}

void TMainForm::nvWebUpdateGetUpdateInfo(const TnvUpdateInfoList& actualInfo) {
    // Statuses are stored by position, so that ShowOutcome can tell what this process installed
    // from what was installed before it.
    recordAtStart_.clear();
    for (int i = 0; i < actualInfo.Count(); ++i)
        recordAtStart_.push_back(actualInfo.Items(i)->Status());
    haveRecordAtStart_ = true;
}

void TMainForm::nvWebUpdateScriptRunning(bool running) {
    // The window keeps painting meanwhile, but takes no command.
    StartUpdate1->setEnabled(!running);
    Exit1->setEnabled(!running);
    // When a script ends, Cancel comes back only if the process is still going on; after the last
    // step there may be nothing left to cancel.
    CancelPanel->setEnabled(!running && nvWebUpdate_->IsBusy());
    if (running) ShowStatus(InstallingText(nvWebUpdate_->CurrentUpdate()));
}

void TMainForm::nvWebUpdateProcessCompleted() {
    // The next check is armed by a zero timer and not directly, because ScheduleCheck arms nothing
    // as long as the updater still counts as busy.
    CancelPanel->setEnabled(false);
    // After the process has ended entirely: the next check is counted from this one.
    QTimer::singleShot(0, this, [this] { ScheduleCheck(); });
    HideTransfer();
    ShowOutcome();
    // An update applied while the application runs may have brought release notes.
    ShowExplanatoryText();
}

void TMainForm::ShowOutcome() {
    // A stop by the user takes precedence: updates already installed in this process are then not
    // listed.
    if (stopped_) {
        ShowStatus(StoppedText);
        return;
    }
    // The updates whose scripts succeeded in this process.
    std::vector<std::string> installed;
    const TnvUpdateInfoList& record = nvWebUpdate_->ActualInfo();
    // Without a snapshot from this process, old and new successes cannot be told apart, so nothing
    // is listed as installed.
    for (int i = 0; haveRecordAtStart_ && i < record.Count(); ++i) {
        // With the first update successful and the second waiting at the start, and both
        // successful now, only the second version is listed. An entry beyond the end of the
        // snapshot counts as not installed before.
        const bool before =
            i < static_cast<int>(recordAtStart_.size()) && recordAtStart_[i] == usSuccess;
        if (record.Items(i)->Status() == usSuccess && !before)
            installed.push_back(record.Items(i)->Version());
    }
    const std::string text = InstalledText(installed, handedToRestart_);
    // An empty text leaves the earlier status in place, for example an error or the message that
    // there are no updates.
    if (!text.empty()) ShowStatus(text);
}

void TMainForm::ShowExplanatoryText() {
    std::string text = ExplanatoryText(settings_.AppFolder, settings_.ExecutableName);
    // Under the version line, where it is read first.
    if (settings_.Source.PublicKey.empty()) text.insert(text.find('\n') + 1, std::string(UnauthenticatedText) + "\n");
    Memo1->setPlainText(Text(text));
}

void TMainForm::ShowStatus(const std::string& text) {
    // Compared with what the panel shows, so that repeated progress reports with the same text
    // print one line. This has to happen before the panel takes the new text.
    if (settings_.EchoStatus && ProgressPanel->text() != Text(text)) {
        std::printf("%s\n", text.c_str());
        // Output to a pipe or file is buffered in blocks; flushing lets a reader follow the
        // process as it happens.
        std::fflush(stdout);
    }
    ProgressPanel->setText(Text(text));
}

// The nv:: prefix is needed: without it the name would find this one-argument member, and the call
// would not compile.
void TMainForm::AppendToStarter(const std::string& text) { nv::AppendToStarter(settings_.AppFolder, text); }

void TMainForm::AddRestartCommand() { AppendToStarter(RestartCommand(settings_.ExecutableName)); }

}  // namespace nv
