/*
 * Turns the state of a switch into a few "name=value" lines and back. Save writes the text to a
 * second file beside the journal and renames it over the old one, so a reader meets one whole
 * journal or the other. Load takes the lines apart and fills the fields only once step, kind and
 * token have passed their check.
 */
#include "norvane/webupdate/nvInstallJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "norvane/platform/Exception.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

// Indexed by the value of TnvInstallStep, and Load casts the index back: the order here must stay
// that of the enum.
const char* const kStepTexts[] = {"staged", "prepare", "exchange", "keep", "confirm"};
constexpr std::size_t kMaxJournalSize = 64 * 1024;

}  // namespace

const char* InstallStepText(TnvInstallStep step) { return kStepTexts[static_cast<int>(step)]; }

bool TnvInstallJournal::Load(const std::string& path) {
    if (!EntryExists(path)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw Exception(Format("The install journal \"%s\" cannot be read: %s", path.c_str(),
                               SysErrorMessage(errno).c_str()));
    }
    std::ostringstream whole;
    whole << file.rdbuf();
    std::map<std::string, std::string> values;
    // Only the first 64 KiB are parsed; a longer file is cut there, not refused.
    std::istringstream lines(whole.str().substr(0, kMaxJournalSize));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        // Split at the first '=', so an address keeps its own: "url=a?b=c" gives "a?b=c". Lines
        // without '=' are skipped, and of a repeated name the last one counts.
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    int step = -1;
    for (int i = 0; i < 5; ++i)
        if (values["step"] == kStepTexts[i]) step = i;
    const std::string kind = values["kind"];
    // A missing name reads as an empty value and so fails here too. Throwing before the first
    // assignment leaves the caller's fields as they were.
    if (step < 0 || (kind != "update" && kind != "rollback") || values["token"].empty())
        throw Exception(Format("The install journal \"%s\" is damaged: remove it only after checking the installation",
                               path.c_str()));
    Step = static_cast<TnvInstallStep>(step);
    Kind = kind == "update" ? TnvInstallKind::ikUpdate : TnvInstallKind::ikRollback;
    Token = values["token"];
    Version = values["version"];
    UpdateURL = values["url"];
    // Only an explicit "no" turns this off; a journal without the line keeps the previous version.
    KeepPrevious = values["keepprevious"] != "no";
    return true;
}

void TnvInstallJournal::Save(const std::string& path) const {
    // A line break inside a value would start a line of its own and could replace another field
    // when loaded.
    const auto oneLine = [](std::string value) {
        for (char& c : value)
            if (c == '\n' || c == '\r') c = ' ';
        return value;
    };
    const std::string text = Format("step=%s\nkind=%s\ntoken=%s\nversion=%s\nurl=%s\nkeepprevious=%s\n",
                                    InstallStepText(Step), Kind == TnvInstallKind::ikUpdate ? "update" : "rollback",
                                    oneLine(Token).c_str(), oneLine(Version).c_str(), oneLine(UpdateURL).c_str(),
                                    KeepPrevious ? "yes" : "no");
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL fails on an existing name, which is why a leftover of an interrupted Save is unlinked
    // first.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // A short write counts as failure. The flush comes before the rename, so that the journal's
    // name is not given to content still unwritten.
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::fsync(fd) == 0;
    // Taken before close, which may change errno.
    int error = errno;
    if (fd >= 0) ::close(fd);
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (written) return;
    ::unlink(temporary.c_str());
    throw Exception(
        Format("The install journal \"%s\" cannot be written: %s", path.c_str(), SysErrorMessage(error).c_str()));
}

}  // namespace nv
