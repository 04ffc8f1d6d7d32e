/*
 * Carries an installation through a switch of versions as a series of single changes, each
 * announced through Step. Switch saves the journal before each phase: prepare (marker and kept
 * files), exchange, then Finish, which files away the outgoing version. After an interruption
 * Recover reads the journal and the folders and calls Undo or Finish, both written so that they
 * can run again over work already done. The token ties the two together: it is in the journal and
 * in the incoming folder's marker, so the installation shows it only after the exchange.
 */
#include "norvane/webupdate/nvInstallSwitch.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>

#include "norvane/platform/Exception.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/webupdate/nvArchiveUnpacker.h"

namespace nv {

namespace {

// Two 32-bit values, each padded to eight digits: always 16 characters, never empty.
std::string NewToken() {
    std::random_device random;
    return Format("%08x%08x", random(), random());
}

// Joins up to count lines without a final line break; a file that is missing or cannot be opened
// gives an empty text.
std::string FirstLines(const std::string& path, int count) {
    std::ifstream file(path, std::ios::binary);
    std::string line, text;
    for (int i = 0; i < count && std::getline(file, line); ++i) text += (i ? "\n" : "") + line;
    return text;
}

}  // namespace

TnvInstallSwitch::TnvInstallSwitch(std::string installation) : installation_(std::move(installation)) {}

void TnvInstallSwitch::Step() {
    // Counted before the change is made, so when OnStep throws, the change with that number has
    // not happened.
    ++step_;
    if (OnStep) OnStep(step_);
}

void TnvInstallSwitch::Save(TnvInstallJournal& journal, TnvInstallStep step) {
    Step();
    journal.Step = step;
    journal.Save(JournalFile());
}

void TnvInstallSwitch::Rename(const std::string& from, const std::string& to) {
    Step();
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw Exception(Format("Cannot rename \"%s\" to \"%s\": %s", from.c_str(), to.c_str(),
                               SysErrorMessage(errno).c_str()));
}

void TnvInstallSwitch::Remove(const std::string& path) {
    // Nothing to remove is no step and no error, which lets Finish run a second time.
    if (!EntryExists(path)) return;
    Step();
    if (!RemoveTree(path)) throw Exception(Format("Cannot remove \"%s\"", path.c_str()));
}

std::string TnvInstallSwitch::MarkerToken(const std::string& folder) const {
    return FirstLines(folder + "/" + InstallMarkerName, 1);
}

std::string TnvInstallSwitch::InstalledVersion() const {
    const std::string text = FirstLines(installation_ + "/" + InstallMarkerName, 2);
    const std::size_t end = text.find('\n');
    // The text is "token\nversion"; without a second line there is no '\n' and the version is
    // empty.
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

std::string TnvInstallSwitch::IncomingFolder(const TnvInstallJournal& journal) const {
    return journal.Kind == TnvInstallKind::ikUpdate ? StagingFolder() : PreviousFolder();
}

void TnvInstallSwitch::RecordStaged(const std::string& version, const std::string& updateUrl, bool keepPrevious) {
    step_ = 0;
    TnvInstallJournal journal;
    journal.Token = NewToken();
    journal.Version = version;
    journal.UpdateURL = updateUrl;
    journal.KeepPrevious = keepPrevious;
    Save(journal, TnvInstallStep::isStaged);
}

void TnvInstallSwitch::Exchange(const std::string& incoming) {
    if (UseExchange) {
        Step();
        if (::renameat2(AT_FDCWD, installation_.c_str(), AT_FDCWD, incoming.c_str(), RENAME_EXCHANGE) == 0) return;
        // These three errors mean that the exchange is not supported here, and the renames below
        // take over. Any other error is a real failure and is raised.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
            throw Exception(Format("Cannot exchange \"%s\" and \"%s\": %s", installation_.c_str(), incoming.c_str(),
                                   SysErrorMessage(errno).c_str()));
    }
    // The journal is at isExchange: Recover tells the three states apart by the folders there
    // and by the token.
    const std::string swap = installation_ + ".swap";
    // After the first rename the installation is missing and swap exists; after the second the
    // installation holds the token and swap still exists; after the third swap is gone. Recover
    // relies on this order.
    Rename(installation_, swap);
    Rename(incoming, installation_);
    Rename(swap, incoming);
}

void TnvInstallSwitch::Switch(TnvInstallKind kind, const std::string& version, const std::string& updateUrl,
                              bool keepPrevious) {
    step_ = 0;
    TnvInstallJournal journal;
    journal.Kind = kind;
    journal.Token = NewToken();
    journal.Version = version;
    journal.UpdateURL = updateUrl;
    journal.KeepPrevious = keepPrevious;
    const std::string incoming = IncomingFolder(journal);
    if (!DirectoryExists(incoming))
        throw Exception(Format("There is no version in \"%s\" to switch to", incoming.c_str()));
    // Saved before the incoming folder is touched, so that an interruption from here on leads to
    // Undo.
    Save(journal, TnvInstallStep::isPrepare);
    Step();
    {
        const std::string marker = incoming + "/" + InstallMarkerName;
        ::unlink(marker.c_str());
        std::ofstream file(marker, std::ios::binary | std::ios::trunc);
        file << journal.Token << '\n' << version << '\n';
        // Flushed and checked here because the destructor would close the stream without reporting
        // a failed write.
        if (!file.flush()) throw Exception(Format("Cannot write \"%s\"", marker.c_str()));
    }
    for (const std::string& name : KeptNames) {
        const std::string from = installation_ + "/" + name;
        const std::string to = incoming + "/" + name;
        // An entry the incoming version already has is not overwritten; the installation's own
        // then stays in the outgoing version.
        if (EntryExists(from) && !EntryExists(to)) Rename(from, to);
    }
    // Only now may the folders change places: at this step Recover looks at the token instead of
    // simply undoing.
    Save(journal, TnvInstallStep::isExchange);
    Exchange(incoming);
    Finish(journal);
}

void TnvInstallSwitch::Finish(TnvInstallJournal& journal) {
    // From here on the switch is only completed, never undone.
    Save(journal, TnvInstallStep::isKeep);
    if (journal.Kind == TnvInstallKind::ikUpdate) {
        // The outgoing version is in the staging folder now.
        if (DirectoryExists(StagingFolder())) {
            if (journal.KeepPrevious) {
                // rename cannot replace a folder that has content, so the older previous version
                // goes first. If interrupted between the two, the staging folder is still there
                // and the next run repeats both; after the rename it is gone and the block is
                // skipped.
                Remove(PreviousFolder());
                Rename(StagingFolder(), PreviousFolder());
            } else {
                Remove(StagingFolder());
            }
        }
    } else if (!journal.KeepPrevious) {
        // In a rollback the exchange itself put the outgoing version into the previous folder, so
        // keeping it needs no move.
        Remove(PreviousFolder());  // the version that failed
    }
    Save(journal, TnvInstallStep::isConfirm);
}

// Expects the folders in their places from before the exchange. The kept files go back first and
// the journal changes last, so an interrupted Undo is started again by the next Recover.
void TnvInstallSwitch::Undo(TnvInstallJournal& journal) {
    const std::string incoming = IncomingFolder(journal);
    for (const std::string& name : KeptNames) {
        const std::string from = incoming + "/" + name;
        const std::string to = installation_ + "/" + name;
        if (EntryExists(from) && !EntryExists(to)) Rename(from, to);
    }
    ::unlink((incoming + "/" + InstallMarkerName).c_str());
    if (journal.Kind == TnvInstallKind::ikUpdate) {
        // The new version still waits, complete, for a switch.
        Save(journal, TnvInstallStep::isStaged);
    } else {
        Step();
        DeleteFile(JournalFile());
    }
}

bool TnvInstallSwitch::Recover(TnvInstallJournal& journal) {
    step_ = 0;
    if (!journal.Load(JournalFile())) {
        // Without a journal nothing vouches that the staging folder is complete.
        Remove(StagingFolder());
        return false;
    }
    const std::string incoming = IncomingFolder(journal);
    const std::string swap = installation_ + ".swap";
    switch (journal.Step) {
        case TnvInstallStep::isStaged:
            // A journal whose staged version has vanished has nothing left to switch to and is
            // dropped.
            if (DirectoryExists(StagingFolder())) return true;
            Step();
            DeleteFile(JournalFile());
            return false;
        case TnvInstallStep::isPrepare:
            Undo(journal);
            break;
        case TnvInstallStep::isExchange:
            if (!EntryExists(installation_) && DirectoryExists(swap)) {
                Rename(swap, installation_);  // the fallback's first rename: back
                // The installation is in place again but its kept files are still in the incoming
                // folder, so Undo must follow the rename.
                Undo(journal);
            } else if (MarkerToken(installation_) == journal.Token) {
                if (DirectoryExists(swap)) Rename(swap, incoming);  // the fallback's last rename
                Finish(journal);
            } else {
                // No token in the installation means that the exchange did not happen. Load
                // refuses an empty token, so an installation without a marker cannot match by
                // accident.
                Undo(journal);
            }
            break;
        case TnvInstallStep::isKeep:
            Finish(journal);
            break;
        case TnvInstallStep::isConfirm:
            break;
    }
    // Read again because Undo deletes the journal of a rollback: the result is then false, while
    // an undone update returns true at isStaged.
    return journal.Load(JournalFile());
}

void TnvInstallSwitch::EndConfirmation() {
    TnvInstallJournal journal;
    // At any other step the journal is still needed by Recover and stays.
    if (journal.Load(JournalFile()) && journal.Step == TnvInstallStep::isConfirm) DeleteFile(JournalFile());
}

}  // namespace nv
