/*
 * Builds, extends and launches the shell script that applies updates after the application has
 * closed and then starts it again. The first append writes the header, each update adds its
 * commands and a line that records its index, and the restart line comes last. The recorded
 * indexes travel to the new process in an environment variable, where AppliedUpdates reads them
 * back.
 */
#include "app/StarterScript.h"

#include <spawn.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "norvane/platform/Exception.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/StringList.h"

// Handed to posix_spawn below, so that the script inherits this process's environment.
extern char** environ;

namespace nv {

// A first argument made of digits is taken as a process id: the script polls until that process is
// gone, then drops the argument. What remains in "$@" goes to the application. Descriptor 3 keeps
// the script's input for RestartCommand, which attaches it to the background command.
std::string StarterHeader() {
    return "#!/bin/sh\n"
           "# Applies the updates below once the application has closed, then starts it again.\n"
           "cd \"$(dirname \"$0\")\" || exit 1\n"
           "# The restarted application reads from this script's input (a background command\n"
           "# would otherwise read from nothing).\n"
           "exec 3<&0\n"
           "# The updates this run applies, for the restarted application.\n"
           "NVUPDATE_APPLIED=\n"
           "case \"$1\" in\n"
           "  ''|*[!0-9]*) ;;\n"
           "  *) while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done\n"
           "     shift ;;\n"
           "esac\n"
           "# Starts the application; an archive update below replaces it by its update helper, which\n"
           "# watches the new version's start and rolls back a version that fails it.\n"
           "nv_start() { \"$@\"; }\n";
}

void DeleteStarter(const std::string& folder) { DeleteFile(folder + StarterFileName); }

void AppendToStarter(const std::string& folder, const std::string& text) {
    const std::string path = folder + StarterFileName;
    TStringList lines;
    if (FileExists(path))
        lines.LoadFromFile(path);
    else
        lines.SetText(StarterHeader());
    // A shell script: every line ends with LF only, a CR would become part of a command.
    std::string whole = lines.Join("\n");
    // Separates the existing last line from the new text; without the line break, the first added
    // command would become part of it.
    if (!lines.Empty()) whole += "\n";
    lines.SetText(whole + text);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw EFCreateError(Format("Cannot create file \"%s\"", path.c_str()));
    file << lines.Join("\n") << '\n';
    // Flushing here brings out a write error, such as a full disk, as an exception; otherwise a
    // cut-off script could go unnoticed.
    if (!file.flush()) throw EFCreateError(Format("Cannot create file \"%s\"", path.c_str()));
}

std::string RestartCommand(const std::string& executableName) {
    // The variable is set for this one command, and the trailing & lets the script finish while
    // the application runs on.
    return std::string(AppliedUpdatesVariable) + "=\"$" + AppliedUpdatesVariable + "\" nv_start \"./" +
           executableName + "\" \"$@\" <&3 &";
}

std::string AppliedUpdateCommand(int updateNo) {
    // The script itself extends the list: after updates 0 and 2 the variable holds " 0 2".
    return Format("%s=\"$%s %d\"", AppliedUpdatesVariable, AppliedUpdatesVariable, updateNo);
}

void AppendUpdateToStarter(const std::string& folder, const std::string& script, int updateNo) {
    const std::string path = folder + StarterFileName;
    if (FileExists(path)) {
        TStringList lines;
        lines.LoadFromFile(path);
        // The index line doubles as a marker: an update handed over again is not added twice to
        // the same script.
        if (lines.IndexOf(AppliedUpdateCommand(updateNo)) >= 0) return;
    }
    // The script text must end with a line break, otherwise the marker would join its last command
    // and the search above would not find it. The marker follows the commands, so it is reached
    // after them.
    AppendToStarter(folder, script + AppliedUpdateCommand(updateNo));
}

std::vector<int> AppliedUpdates(const char* text) {
    std::vector<int> indexes;
    std::istringstream words(text ? text : "");
    for (std::string word; words >> word;) {
        // Nine digits are at most 999,999,999, which fits an int, so stoi cannot throw. Words with
        // other characters are skipped: " 0 2 x" gives 0 and 2.
        if (word.find_first_not_of("0123456789") != std::string::npos || word.size() > 9) continue;
        indexes.push_back(std::stoi(word));
    }
    return indexes;
}

bool StartStarterDetached(const std::string& folder, pid_t pid, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"/bin/sh", folder + StarterFileName, std::to_string(pid)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of words, so that list must not change from here until
    // the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: the script outlives this process and its terminal's hang-up.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int error = posix_spawn(&child, "/bin/sh", nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // True means only that the shell was started; whether the script succeeds is not known here,
    // and nobody waits for it.
    return error == 0;
}

}  // namespace nv
