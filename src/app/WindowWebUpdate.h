#pragma once

#include <functional>
#include <string>

#include "norvane/webupdate/nvWebUpdate.h"

namespace nv {

// The web update component of a window: while an update's script runs, the window's event loop
// goes on (it repaints, and queued calls run), where the engine would block the main thread
// until the script ends. The engine's order of steps stays: the run returns when the script has
// ended. The window refuses its commands meanwhile (ScriptRunning).
class TWindowWebUpdate : public TnvWebUpdate {
public:
    bool ScriptRunning() const { return scriptRunning_; }
    // On the main thread, when a script starts (true, CurrentUpdate names its update) and when it
    // has ended (false).
    std::function<void(bool running)> OnScriptRunning;

protected:
    int ExecuteCommand(const std::string& commandLine) override;

private:
    bool scriptRunning_ = false;
};

}  // namespace nv
