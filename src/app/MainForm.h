#pragma once

#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/DemoSettings.h"
#include "norvane/platform/StringList.h"
#include "norvane/webupdate/nvDownloadRate.h"
#include "norvane/webupdate/nvUpdateInfo.h"
#include "norvane/webupdate/nvUpdateScript.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace nv {

class TWindowWebUpdate;

// The demo's main window: a menu that starts the update process, an explanatory text and a
// two-panel status bar whose first panel, a button, cancels the process. The web update
// component's events become status texts, a progress bar with the bytes, speed and time left, a
// question before the application closes and lines of the starter script, which applies what
// needs the application closed and starts it again. An update left to a restart that did not
// come through the starter script is offered again when the window opens.
class TMainForm : public QMainWindow {
public:
    struct TSettings {
        TUpdateSource Source;
        // The folder of the running executable (with a trailing "/") and its file name: where
        // "starter.sh" is written and what its restart line starts.
        std::string AppFolder;
        std::string ExecutableName;
        // Passed on to the starter script, which starts the application again with them.
        std::vector<std::string> Arguments;
        // Whether a Yes to close starts the starter script before the application exits.
        bool StartStarterOnClose = true;
        // Whether every status text also goes to the standard output, one per line, for whoever
        // runs the application from a terminal.
        bool EchoStatus = false;
    };

    explicit TMainForm(TSettings settings);
    ~TMainForm() override;

    TWindowWebUpdate& nvWebUpdate() { return *nvWebUpdate_; }

    // Handlers of the window, its menu, its status bar and of the web update component.
    void FormCreate();
    void FormDestroy();
    void StartUpdate1Click();
    void Exit1Click();
    void Abount1Click();
    void StatusBarMouseDown();
    void StatusBarMouseUp();
    void nvWebUpdateNoUpdatesFound();
    void nvWebUpdateDownloadProgress(int updateNo, std::int64_t downloaded, std::int64_t total);
    void nvWebUpdateError(int updateNo, const std::string& error, int errorCode);
    void nvWebUpdateTerminating(bool& canTerminate);
    void nvWebUpdateRunUpdate(TStringList& updateScript, bool needTerminate, bool& canRun,
                              TnvRunUpdateResult& result, std::string& errors);
    void nvWebUpdateProcessCompleted();
    void nvWebUpdateGetUpdateInfo(const TnvUpdateInfoList& actualInfo);
    void nvWebUpdateScriptRunning(bool running);
    // Every error of the process, in full.
    void ShowErrorDetails();
    // With a check interval: arms CheckTimer for the next scheduled check (when it is due, plus
    // its jitter); at once when it is due and the window has just opened.
    void ScheduleCheck();
    // The check CheckTimer starts: one the user did not ask for, so that a phased rollout may
    // hold an update back. Waits for the next turn while a process runs.
    void StartScheduledCheck();

    void ShowStatus(const std::string& text);
    // The text of the window: the version, release notes, the demo's explanation.
    void ShowExplanatoryText();
    void AppendToStarter(const std::string& text);
    void AddRestartCommand();

    // Whether the user agreed to close the application for an update.
    bool RestartRequested() const { return restartRequested_; }

    QMenu* File1;
    QAction* StartUpdate1;
    QAction* Exit1;
    QMenu* Help1;
    QAction* Abount1;
    QPlainTextEdit* Memo1;
    QPushButton* CancelPanel;
    QLabel* ProgressPanel;
    QPushButton* DetailsButton;
    // Above the status bar while a file downloads: the bar, or the bytes alone when the size is
    // unknown.
    QProgressBar* ProgressBar;
    QLabel* TransferPanel;
    // Fires for the next scheduled check; inactive without a check interval.
    QTimer* CheckTimer;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Refused while a script runs: the process is inside the run.
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateMenu();
    void CreateStatusBar();
    QWidget* CreateProgressRow();
    void ConnectUpdater();
    // Records what the starter script applied and offers what still waits for a restart.
    void ConfirmAppliedUpdates();
    // Begins a process, as the user's (the menu) or as a scheduled check.
    void StartProcess(bool userStarted);
    void ShowTransfer(std::int64_t downloaded, std::int64_t total);
    void HideTransfer();
    void ShowOutcome();

    TSettings settings_;
    std::unique_ptr<TWindowWebUpdate> nvWebUpdate_;
    bool restartRequested_ = false;
    // Of the current process.
    bool stopped_ = false;
    TnvDownloadRate rate_;
    std::string errors_;
    bool haveRecordAtStart_ = false;
    std::vector<TnvUpdateStatus> recordAtStart_;
    std::vector<std::string> handedToRestart_;  // versions
};

}  // namespace nv
