#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// How the application answered for an update's script.
enum TnvRunUpdateResult : std::uint8_t {
    urSuccess,  // the script ran without an error word, or the application applied it itself
    urError,    // the script's log held an error word, or the application reports a failure
    urCancel,   // not run now: the update stays ready for a later process
    urRestart,  // the application applies it at its restart: the update waits (usWaiting) until
                // the application confirms it, and a later process offers it again until then
};

// The command file of an update script and the log its standard output goes to. Both live in
// the application's folder and exist only while one script runs.
inline constexpr const char* UpdateCommandFileName = "B1BD76091FF7.sh";
// The log of the command file's output, beside it.
inline constexpr const char* UpdateLogFileName = "B1BD76091FF7.log";
// The application's starter script, which the updates that need the application closed are
// appended to. The engine keeps downloads off its name.
inline constexpr const char* StarterFileName = "starter.sh";

// Replaces "$(app)" by appFolder without its trailing "/" and "$(update)" by updateDir exactly as
// given, ignoring the letter case of the macro names. The values are put in as they are: a script
// quotes them where a path may hold blanks.
NV_EXPORT void ExpandMacros(TStringList& script, const std::string& appFolder, const std::string& updateDir);

// Whether the first occurrence of word in line stands alone: at the start or after a tab, line
// feed or blank, and at the end or before a tab, carriage return, blank, "," or ".". Later
// occurrences are not looked at; an empty word never matches. Letter case counts.
NV_EXPORT bool ContainsWord(const std::string& line, const std::string& word);

// The first log line that holds one of the error words (ASCII case ignored), as it was read;
// empty when none does.
NV_EXPORT std::string FindErrorLine(const TStringList& logLines, const TStringList& errorWords);

// The shell command line that runs commandFile with its standard output into logFile: both
// paths in double quotes, with the characters that keep a meaning inside them (\ " $ `) escaped.
NV_EXPORT std::string BuildScriptCommandLine(const std::string& commandFile, const std::string& logFile);

// Runs a command line and returns its exit code; raises when it cannot be started.
using TnvExecuteCommand = std::function<int(const std::string& commandLine)>;

// Writes script (one line per line, each ended by LF) to the command file in folder, runs it
// through execute with its standard output redirected into the log file, and returns the log's
// lines. Any file already at either name (also a symbolic link) is removed first and the command
// file is created anew (exclusively, mode 0700), so no link is ever followed. Both files are
// removed afterwards in every case, also when writing, running or reading raised.
NV_EXPORT TStringList RunUpdateScript(const TStringList& script, const std::string& folder,
                            const TnvExecuteCommand& execute);

}  // namespace nv
