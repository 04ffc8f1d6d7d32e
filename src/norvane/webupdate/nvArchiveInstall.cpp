/*
 * Takes an archive update through staging, switching, confirming and rolling back, with the
 * journal file carrying the state from one run of the program to the next. The journal's step
 * decides what a call may do: InstallStaged acts only on isStaged, ConfirmStart only on isConfirm,
 * and Stage refuses while a confirmation is pending. Each of these calls, and RollBack, runs
 * Recover first, so that it starts from a finished or undone switch. Outcomes go to the local
 * record, looked up by the update's URL.
 */
#include "norvane/webupdate/nvArchiveInstall.h"

#include <unistd.h>

#include <filesystem>

#include "norvane/platform/Exception.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/webupdate/nvUpdateScript.h"

namespace nv {

namespace {

// Gives an absolute path with links resolved and no trailing "/", so that folders can be compared
// as text: "/opt/app/" becomes "/opt/app", while "/" stays. The weak form accepts a path whose
// last parts do not exist yet.
std::string CanonicalFolder(const std::string& folder) {
    std::error_code error;
    std::string path = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error).string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// A quote inside ends the quoted text, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. An empty path gives '' and so remains one argument.
std::string ShellQuoted(const std::string& path) {
    std::string quoted = "'";
    for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TnvArchiveInstall::TnvArchiveInstall(const std::string& appFolder, const std::string& updateDir,
                                     const std::string& recordFile)
    : updateDir_(CanonicalFolder(updateDir.empty() ? "." : updateDir)),
      recordFile_(recordFile),
      switch_(CanonicalFolder(appFolder)) {
    switch_.KeptNames.push_back(StarterFileName);
    const std::string inside = switch_.Installation() + "/";
    // The names kept are those directly in the installation. With "/opt/app" and the update folder
    // "/opt/app/data/updates" the name is "data". The "/" at the end of the prefix keeps
    // "/opt/app2" from counting as inside.
    if (updateDir_.compare(0, inside.size(), inside) == 0)
        switch_.KeptNames.push_back(updateDir_.substr(inside.size(), updateDir_.find('/', inside.size()) - inside.size()));
    // The unpacker refuses archive entries under these names, so an update cannot bring its own
    // copy of what a switch carries over. The names are copied once: one added to KeptNames later
    // has to be added here too.
    unpacker_.ReservedNames.insert(switch_.KeptNames.begin(), switch_.KeptNames.end());
    unpacker_.ReservedNames.insert(InstallMarkerName);
}

bool TnvArchiveInstall::Recover(std::string& error) {
    try {
        TnvInstallJournal journal;
        switch_.Recover(journal);
        return true;
    } catch (const Exception& failure) {
        error = failure.Message();
        return false;
    }
}

void TnvArchiveInstall::Record(const std::string& url, TnvUpdateStatus status, const std::string& reason) {
    // An empty URL, as RollBack gives to its own switches, matches no update and changes nothing.
    if (url.empty() || !FileExists(recordFile_)) return;
    TnvUpdateInfoList record;
    record.LoadFromFile(recordFile_);
    TnvUpdateInfoItem* item = record.FindByURL(url);
    if (!item) return;
    item->SetStatus(status);
    item->SetFailureReason(reason);
    record.SaveToFile(recordFile_);
}

bool TnvArchiveInstall::Stage(const TnvUpdateInfoItem& item, const std::string& file, std::string& error) {
    if (!Recover(error)) return false;
    TnvInstallJournal journal;
    try {
        // Staging deletes and rewrites the journal, which would lose the fact that a start is
        // still awaited.
        if (journal.Load(switch_.JournalFile()) && journal.Step == TnvInstallStep::isConfirm) {
            error = Format("version %s has not yet confirmed its start", journal.Version.c_str());
            return false;
        }
        // A version staged before and not switched in gives way to this one.
        DeleteFile(switch_.JournalFile());
        // The journal is already gone here, so an interruption leaves at most stray files, not a
        // journal that calls a half-removed folder staged. The folder must be gone as well, since
        // Unpack fails when it exists.
        if (!RemoveTree(switch_.StagingFolder())) {
            error = Format("cannot remove \"%s\"", switch_.StagingFolder().c_str());
            return false;
        }
        if (!unpacker_.Unpack(file, switch_.StagingFolder(), error)) return false;
        // Recorded last, so that the journal speaks of a staged version only once it is completely
        // unpacked. KeepPrevious is stored with it, and InstallStaged uses the stored value.
        switch_.RecordStaged(item.Version(), item.URL(), KeepPrevious);
        return true;
    } catch (const Exception& failure) {
        error = failure.Message();
        RemoveTree(switch_.StagingFolder());
        return false;
    }
}

bool TnvArchiveInstall::InstallStaged(std::string& error) {
    if (!Recover(error)) return false;
    TnvInstallJournal journal;
    try {
        if (!journal.Load(switch_.JournalFile()) || journal.Step != TnvInstallStep::isStaged) return true;
        // A process inside the installation would stay in the outgoing version's folder.
        const bool inside = CanonicalFolder(".") == switch_.Installation();
        switch_.Switch(TnvInstallKind::ikUpdate, journal.Version, journal.UpdateURL, journal.KeepPrevious);
        // The path is the same as before, but after the switch it names the new version's folder.
        if (inside && ::chdir(switch_.Installation().c_str()) != 0)
            throw Exception(Format("Cannot change to \"%s\"", switch_.Installation().c_str()));
        return true;
    } catch (const Exception& failure) {
        error = failure.Message();
    }
    // A failure after the exchange is finished by the recovery: the new version is in.
    std::string ignored;
    // The journal decides the result, not the exception: if only the change of folder failed, the
    // version is in and the call returns true, with error still filled.
    Recover(ignored);
    if (AwaitsConfirmation()) return true;
    // Undone: the old version stays, and the staged one is not tried again.
    DeleteFile(switch_.JournalFile());
    RemoveTree(switch_.StagingFolder());
    try {
        // The journal in memory was loaded before the switch and still has the URL after its file
        // is deleted. A failing record is added to the reason and does not hide it.
        Record(journal.UpdateURL, usFailed, "the switch failed: " + error);
    } catch (const Exception& failure) {
        error += "; " + failure.Message();
    }
    return false;
}

bool TnvArchiveInstall::AwaitsConfirmation() {
    TnvInstallJournal journal;
    try {
        return journal.Load(switch_.JournalFile()) && journal.Step == TnvInstallStep::isConfirm;
    } catch (const Exception&) {
        return false;
    }
}

bool TnvArchiveInstall::ConfirmStart(std::string& error) {
    if (!Recover(error)) return false;
    TnvInstallJournal journal;
    try {
        if (!journal.Load(switch_.JournalFile()) || journal.Step != TnvInstallStep::isConfirm) return false;
        // The record is written before the confirmation ends: if saving throws, the journal still
        // waits and the call can be repeated.
        if (journal.Kind == TnvInstallKind::ikUpdate) Record(journal.UpdateURL, usSuccess, "");
        switch_.EndConfirmation();
        return true;
    } catch (const Exception& failure) {
        error = failure.Message();
        return false;
    }
}

bool TnvArchiveInstall::RollBack(const std::string& failure, std::string& error) {
    if (!Recover(error)) return false;
    TnvInstallJournal journal;
    try {
        // Read before the switch, so that the replaced update's kind and URL are at hand for the
        // record afterwards.
        const bool pending = journal.Load(switch_.JournalFile()) && journal.Step == TnvInstallStep::isConfirm;
        if (!DirectoryExists(switch_.PreviousFolder())) {
            error = "no previous version is kept";
            return false;
        }
        // Treats the kept folder as an installation of its own to read its version, before the
        // folders are exchanged.
        const std::string incoming = TnvInstallSwitch(switch_.PreviousFolder()).InstalledVersion();
        if (!failure.empty()) {
            // The kept version ran before: it needs no confirmation, and the failed one is dropped.
            switch_.Switch(TnvInstallKind::ikRollback, incoming, "", false);
            switch_.EndConfirmation();
            if (pending && journal.Kind == TnvInstallKind::ikUpdate) Record(journal.UpdateURL, usFailed, failure);
            return true;
        }
        switch_.Switch(TnvInstallKind::ikRollback, incoming, "", true);
        if (pending && journal.Kind == TnvInstallKind::ikUpdate)
            Record(journal.UpdateURL, usFailed, "rolled back by hand before it confirmed its start");
        return true;
    } catch (const Exception& problem) {
        error = problem.Message();
        std::string ignored;
        // Its reason is dropped, so that error keeps the one that stopped the rollback.
        Recover(ignored);
        return false;
    }
}

std::string TnvArchiveInstall::StatusText() {
    std::string text;
    std::string error;
    if (!Recover(error)) text += "The installation's last switch cannot be finished: " + error + "\n";
    const std::string version = switch_.InstalledVersion();
    text += version.empty() ? "Running: a version that no archive update brought\n"
                            : "Running: version " + version + ", switched in from an archive\n";
    TnvInstallJournal journal;
    try {
        if (journal.Load(switch_.JournalFile())) {
            if (journal.Step == TnvInstallStep::isConfirm)
                text += "It has not yet confirmed its start: it is rolled back when it fails to\n";
            else if (journal.Step == TnvInstallStep::isStaged)
                text += "Staged: version " + journal.Version + ", switched in at the next start\n";
        }
    } catch (const Exception& failure) {
        text += failure.Message() + "\n";
    }
    TnvUpdateInfoList record;
    record.LoadFromFile(recordFile_);
    // Searches from the end of the list, passing over entries that are not archives, and reports
    // one entry at most.
    for (int i = record.Count() - 1; i >= 0; --i) {
        const TnvUpdateInfoItem& item = *record.Items(i);
        if (!item.IsArchive()) continue;
        text += "Last archive update: version " + item.Version() + ", " + UpdateStatusText(item.Status()) +
                (item.FailureReason().empty() ? "" : ": " + item.FailureReason()) + "\n";
        break;
    }
    if (DirectoryExists(switch_.PreviousFolder())) {
        const std::string previous = TnvInstallSwitch(switch_.PreviousFolder()).InstalledVersion();
        text += "Kept for a rollback: " + (previous.empty() ? std::string("a version that no archive update brought")
                                                              : "version " + previous) + "\n";
    }
    return text;
}

std::string TnvArchiveInstall::StarterLines(const std::string& helper, int timeLimit) const {
    const std::string options = " --app " + ShellQuoted(switch_.Installation()) + " --dir " + ShellQuoted(updateDir_);
    // The "&&" defines nv_start only when install-pending succeeds; otherwise an earlier
    // definition stays in force. The final cd matters because a shell that stood in the
    // installation would remain in the outgoing version's folder.
    return "# An archive update: switched in here, its start watched; a failed start is rolled back.\n" +
           ShellQuoted(helper) + " install-pending" + options + " && nv_start() { " + ShellQuoted(helper) + " start" +
           options + Format(" --time-limit %d", timeLimit) + " -- \"$@\"; }\n" +
           "cd " + ShellQuoted(switch_.Installation()) + " || exit 1";
}

}  // namespace nv
