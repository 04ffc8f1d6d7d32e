/*
 * Runs one update process from start to end in a terminal. The updater's events become printed
 * lines and prompts, and the message loop runs until the application is terminated. A script that
 * needs the application closed is not run here: it goes into the starter script, and the answer to
 * the closing question decides whether that script is launched at the end. The updater lives in an
 * inner block, so it is gone before the starter script gets its restart line and is started.
 */
#include "app/ConsoleUpdate.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/DemoSettings.h"
#include "app/StarterScript.h"
#include "app/StatusTexts.h"
#include "norvane/platform/Application.h"
#include "norvane/platform/Exception.h"
#include "norvane/webupdate/nvUpdateInfoForm.h"
#include "norvane/webupdate/nvWebUpdate.h"

namespace nv {

namespace {

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

// A yes/no question: from the terminal when there is one, otherwise answered yes.
bool AskYes(const std::string& question) {
    if (!::isatty(STDIN_FILENO)) {
        Say(question + " [Y/n] y (no one at the terminal)");
        return true;
    }
    std::cout << question << " [Y/n] " << std::flush;
    std::string answer;
    // End of input counts as no, while a bare Enter takes the default yes. Only the first
    // character is looked at, so "yes" agrees and " y" does not.
    if (!std::getline(std::cin, answer)) return false;
    return answer.empty() || answer[0] == 'y' || answer[0] == 'Y';
}

bool AskInTerminal(const TnvUpdateInfoDialogModel& dialog) {
    Say(std::string(TnvUpdateInfoDialogModel::Caption) + ": " + dialog.InfoText);
    Say("  Author:  " + dialog.Author);
    Say("  Product: " + dialog.Product);
    for (int i = 0; i < dialog.Updates.Count(); ++i) Say("  " + dialog.Updates[i]);
    Say("  E-Mail:  " + dialog.Email);
    for (const TnvUpdateInfoDialogModel::TNotes& notes : dialog.Notes)
        Say("Notes of version " + notes.Version + ":\n" + notes.Text);
    // A critical update is only announced: returning true without a question gives the user no
    // chance to decline here.
    if (dialog.Critical) {
        Say(TnvUpdateInfoDialogModel::CriticalText);
        return true;
    }
    return AskYes("Update now?");
}

}  // namespace

int RunConsoleUpdate(const TConsoleSettings& settings) {
    TApplication application;
    Say("Installed version: " + InstalledVersion(settings.AppFolder));
    if (settings.Source.PublicKey.empty()) Say(UnauthenticatedText);
    // Kept for comparison in OnProcessCompleted, so that the notes are printed a second time only
    // if an update changed them.
    const std::string notesAtStart = ReleaseNotes(settings.AppFolder);
    if (!notesAtStart.empty()) Say(notesAtStart);
    DeleteStarter("./");

    // The hook is set by a free function, not on the updater, so the earlier one is remembered and
    // put back once the updater is gone.
    const TnvUpdateInfoDialogHook previous = SetUpdateInfoDialogHook(AskInTerminal);
    bool restart = false;
    {
        TnvWebUpdate updater;
        ConfigureDemoUpdater(updater, settings.Source);
        std::string lastProgress;
        updater.OnDownloadProgress = [&](TnvWebUpdate&, int updateNo, std::int64_t downloaded, std::int64_t total) {
            // One line per change of the text, not per received batch.
            const std::string text = DownloadProgressText(updateNo, downloaded, total);
            if (text != lastProgress) Say(text);
            lastProgress = text;
        };
        // Among the scripts an error (code -1) either ends the process in the same step or, for
        // a script that cannot be run, leaves it active until Stop: the run ends either way.
        bool runningScripts = false;
        updater.OnError = [&](TnvWebUpdate& sender, int updateNo, const std::string& error, int code) {
            const std::string status = ErrorStatusText(updateNo, error, code);
            // A status that is just the download error text already carries the message; any other
            // wording gets the raw error in parentheses, so the detail is not lost.
            Say(status == DownloadErrorText(error) ? status : status + " (" + error + ")");
            if (!runningScripts || code != -1) return;
            sender.Stop();
            application.Terminate();
        };
        updater.OnNoUpdatesFound = [](TnvWebUpdate&) { Say(NoUpdatesText); };
        // Started: a version just switched in is good.
        if (updater.ConfirmStart()) Say("This version's start is confirmed.");
        try {
            // The restarted application learns from this environment variable which updates the
            // starter script applied. When it is not set, getenv gives null and AppliedUpdates an
            // empty list.
            updater.ConfirmWaitingUpdates(AppliedUpdates(std::getenv(AppliedUpdatesVariable)));
        } catch (const Exception& error) {
            Say(DownloadErrorText(error.Message()));
        }
        updater.OnRunUpdate = [&](TnvWebUpdate& sender, TStringList& script, bool needTerminate,
                                  bool& canRun, TnvRunUpdateResult& result, std::string&) {
            runningScripts = true;
            // With canRun left as it came, the updater deals with the script itself while the
            // application stays open.
            if (!needTerminate) return;
            AppendUpdateToStarter(settings.AppFolder, script.Text(), sender.CurrentUpdate());
            canRun = false;
            result = urRestart;
        };
        updater.OnProcessCompleted = [&](TnvWebUpdate&) {
            // An update applied while the application runs may have brought release notes.
            if (const std::string notes = ReleaseNotes(settings.AppFolder); notes != notesAtStart) Say(notes);
            application.Terminate();
        };
        // One answer serves twice: it tells the updater whether it may terminate, and it is kept
        // to decide below whether to launch the starter script.
        updater.OnTerminating = [&](TnvWebUpdate&, bool& canTerminate) {
            canTerminate = AskYes(TerminateQuestion);
            restart = canTerminate;
        };
        Say(CheckingText);
        updater.Start();
        application.Run();
    }
    SetUpdateInfoDialogHook(previous);

    // Added even when no restart follows, so that the script can also start the application later.
    // It has to come after the update commands, because the script runs from top to bottom.
    AppendToStarter(settings.AppFolder, RestartCommand(settings.ExecutableName));
    if (restart) {
        Say("Closing: \"" + std::string(StarterFileName) + "\" applies the update and starts the application again.");
        // The script waits for the process with this id to disappear before it applies anything,
        // so it can be launched while this one is still running.
        if (!StartStarterDetached(settings.AppFolder, ::getpid(), settings.Arguments)) {
            Say("Cannot start \"" + std::string(StarterFileName) + "\".");
            return 1;
        }
    }
    return 0;
}

}  // namespace nv
