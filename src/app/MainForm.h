#pragma once

#include <QMainWindow>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/DemoSettings.h"
#include "platform/StringList.h"
#include "webupdate/nvUpdateScript.h"

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;

namespace nv {

class TnvWebUpdate;

// The demo's main window: a menu that starts the update process, an explanatory text and a
// two-panel status bar whose first panel cancels the process. The web update component's events
// become status texts, a question before the application closes and lines of the starter
// script, which applies what needs the application closed and starts it again.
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
    };

    explicit TMainForm(TSettings settings);
    ~TMainForm() override;

    TnvWebUpdate& nvWebUpdate() { return *nvWebUpdate_; }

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
    QLabel* CancelPanel;
    QLabel* ProgressPanel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateMenu();
    void CreateStatusBar();
    void ConnectUpdater();

    TSettings settings_;
    std::unique_ptr<TnvWebUpdate> nvWebUpdate_;
    bool restartRequested_ = false;
};

}  // namespace nv
