#pragma once

#include <string>
#include <vector>

#include "app/DemoSettings.h"

namespace nv {

// The update process of the main window, in a terminal: the status texts are printed one per
// line, the update dialog and the question before closing become prompts (answered yes when no
// one is at the terminal), and the starter script is written and started as the window does.
struct TConsoleSettings {
    TUpdateSource Source;
    std::string AppFolder;       // with a trailing "/"
    std::string ExecutableName;
    std::vector<std::string> Arguments;  // passed on to the starter script
};

// Runs one update process; returns the process's exit code.
int RunConsoleUpdate(const TConsoleSettings& settings);

}  // namespace nv
