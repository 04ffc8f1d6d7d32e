#include "norvane/webupdate/nvUpdateScript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

// Every occurrence of name (ASCII case ignored) in text replaced by value.
std::string ReplaceIgnoringCase(const std::string& text, const std::string& name, const std::string& value) {
    const std::string lowerText = LowerCase(text);
    const std::string lowerName = LowerCase(name);
    std::string result;
    std::size_t from = 0;
    for (std::size_t at; (at = lowerText.find(lowerName, from)) != std::string::npos; from = at + name.size())
        result.append(text, from, at - from).append(value);
    return result.append(text, from);
}

std::string QuoteForShell(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// Creates the file anew with the script's lines; a file (or link) left at that name by an earlier
// run is removed first, and O_EXCL | O_NOFOLLOW make sure that what is written is a new file.
void WriteCommandFile(const std::string& path, const TStringList& script) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0)
        throw EFCreateError(Format("Cannot create file \"%s\". %s", path.c_str(), SysErrorMessage(errno).c_str()));
    std::string text;
    for (int i = 0; i < script.Count(); ++i) text.append(script[i]).append(1, '\n');
    bool written = ::fchmod(fd, 0700) == 0;  // whatever the umask says
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<std::size_t>(n);
    }
    const int error = errno;
    if (::close(fd) != 0 || !written)
        throw EWriteError(Format("Cannot write file \"%s\". %s", path.c_str(), SysErrorMessage(error).c_str()));
}

}  // namespace

void ExpandMacros(TStringList& script, const std::string& appFolder, const std::string& updateDir) {
    std::string app = appFolder;
    if (!app.empty() && app.back() == PathDelimiter) app.pop_back();
    std::string text = ReplaceIgnoringCase(script.Text(), "$(app)", app);
    text = ReplaceIgnoringCase(text, "$(update)", updateDir);
    script.SetText(text);
}

bool ContainsWord(const std::string& line, const std::string& word) {
    if (word.empty()) return false;
    const std::size_t at = line.find(word);
    if (at == std::string::npos) return false;
    if (at > 0) {
        const char before = line[at - 1];
        if (before != '\t' && before != '\n' && before != ' ') return false;
    }
    const std::size_t end = at + word.size();
    if (end < line.size()) {
        const char after = line[end];
        if (after != '\t' && after != '\r' && after != ' ' && after != ',' && after != '.') return false;
    }
    return true;
}

std::string FindErrorLine(const TStringList& logLines, const TStringList& errorWords) {
    for (int i = 0; i < logLines.Count(); ++i) {
        const std::string line = LowerCase(logLines[i]);
        for (int w = 0; w < errorWords.Count(); ++w)
            if (ContainsWord(line, LowerCase(errorWords[w]))) return logLines[i];
    }
    return std::string();
}

std::string BuildScriptCommandLine(const std::string& commandFile, const std::string& logFile) {
    return QuoteForShell(commandFile) + " > " + QuoteForShell(logFile);
}

TStringList RunUpdateScript(const TStringList& script, const std::string& folder, const TnvExecuteCommand& execute) {
    const std::string commandFile = AddTrailingBackslash(folder) + UpdateCommandFileName;
    const std::string logFile = AddTrailingBackslash(folder) + UpdateLogFileName;
    TStringList log;
    try {
        // The shell's redirection would follow a link left at the log's name.
        ::unlink(logFile.c_str());
        WriteCommandFile(commandFile, script);
        execute(BuildScriptCommandLine(commandFile, logFile));  // only the log decides
        log.LoadFromFile(logFile);
    } catch (...) {
        DeleteFile(logFile);
        DeleteFile(commandFile);
        throw;
    }
    DeleteFile(logFile);
    DeleteFile(commandFile);
    return log;
}

}  // namespace nv
