#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "norvane/webupdate/nvUpdateScript.h"

namespace nv {

// The application's starter script (StarterFileName): started with the process id of an
// application that is closing (and that application's arguments), it waits for that process to
// end, runs the update commands appended to it and starts the application again; started by
// hand, it does the same without waiting.

// The lines a new starter script begins with: change to its own folder, wait for the process
// whose id is the first argument (when the first argument is a number) and drop that argument,
// and define nv_start, through which the application starts (an archive update redefines it).
std::string StarterHeader();

// Deletes "starter.sh" in folder; a missing or undeletable file is no error.
void DeleteStarter(const std::string& folder);

// Appends text directly to the script "starter.sh" in folder (a folder with a trailing "/"): the
// script's lines (StarterHeader for a missing script), each ended by LF, then text, split into
// lines again and saved with LF endings. Raises EFOpenError / EFCreateError when the script
// cannot be read or written.
void AppendToStarter(const std::string& folder, const std::string& text);

// The line that starts the executable again (through nv_start): in the background from the
// script's folder, with the arguments the script was given after the process id and the
// script's standard input, and with the environment variable AppliedUpdatesVariable naming the
// updates the script applied.
std::string RestartCommand(const std::string& executableName);

// The variable through which the restarted application learns which of its record's updates the
// script applied: their indexes, separated by blanks.
inline constexpr const char* AppliedUpdatesVariable = "NVUPDATE_APPLIED";
// The line that follows an update's commands: it adds updateNo (the update's index in the
// record) to the updates the script applied.
std::string AppliedUpdateCommand(int updateNo);
// Appends the script of update updateNo, followed by its AppliedUpdateCommand, to the script
// in folder, unless the script holds that update already (a process that ran again before the
// restart hands it over again). Raises as AppendToStarter.
void AppendUpdateToStarter(const std::string& folder, const std::string& script, int updateNo);
// The indexes in text (the variable's value; null for none): the numbers among its words.
std::vector<int> AppliedUpdates(const char* text);

// Starts "/bin/sh <folder>starter.sh <pid> <arguments...>" in a session of its own, not waited
// for, with the standard descriptors of this process. False when it could not be started.
bool StartStarterDetached(const std::string& folder, pid_t pid, const std::vector<std::string>& arguments);

}  // namespace nv
