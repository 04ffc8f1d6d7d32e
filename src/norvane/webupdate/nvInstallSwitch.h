#pragma once

#include <functional>
#include <string>
#include <vector>

#include "norvane/webupdate/nvInstallJournal.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The file in an installation that names the version a switch brought in: its token (a line),
// then its version (a line). An archive may not hold it.
inline constexpr const char* InstallMarkerName = ".nvinstall";

// Switches an installation folder between versions in one step. Beside the installation
// ("<app>") live the folders and the file it works with: "<app>.staging" (a new version
// unpacked, waiting), "<app>.previous" (the version before, kept for a rollback) and
// "<app>.journal" (the step in progress). They lie beside it, not in the update folder, because
// the update folder may lie inside the installation, which the switch moves.
//
// A switch moves the installation's own files (KeptNames) over to the incoming version, then
// exchanges the two folders with renameat2(RENAME_EXCHANGE); where the file system cannot
// exchange, three renames through "<app>.swap" do it, and the journal tells the next start how
// far they got. Every step raises Exception when it fails; Recover then finishes or undoes it.
class NV_EXPORT TnvInstallSwitch {
public:
    // installation: the folder's path, absolute, without a trailing "/".
    explicit TnvInstallSwitch(std::string installation);

    // The installation, and the folders and journal beside it that a switch uses.
    const std::string& Installation() const { return installation_; }
    std::string StagingFolder() const { return installation_ + ".staging"; }
    std::string PreviousFolder() const { return installation_ + ".previous"; }
    std::string JournalFile() const { return installation_ + ".journal"; }

    // Names in the installation that belong to this machine, not to a version (the starter
    // script, an update folder inside it): each switch carries them over.
    std::vector<std::string> KeptNames;
    // False: the two-rename fallback even where the exchange works.
    bool UseExchange = true;
    // Called before each change of the file system with its number within the call (1, 2, ...);
    // what it raises stops the call there, as a crash would.
    std::function<void(int step)> OnStep;

    // The staging folder holds a complete new version: the journal says so (step isStaged).
    void RecordStaged(const std::string& version, const std::string& updateUrl, bool keepPrevious);
    // Brings in the staged version (ikUpdate) or the previous one (ikRollback) and leaves the
    // journal at isConfirm with journal's version, address and KeepPrevious. Raises Exception.
    void Switch(TnvInstallKind kind, const std::string& version, const std::string& updateUrl, bool keepPrevious);
    // Finishes or undoes an interrupted switch: afterwards the installation is exactly one
    // version, the journal (when any is left) at isStaged or isConfirm. Returns whether a
    // journal is left, and it in journal. A staging folder without a journal (an unpacking that
    // was interrupted) is removed. Raises Exception when the file system refuses.
    bool Recover(TnvInstallJournal& journal);
    // The new version started: the journal at isConfirm is removed.
    void EndConfirmation();
    // The version the installation's marker names; empty for an installation that no switch
    // brought in.
    std::string InstalledVersion() const;

private:
    std::string MarkerToken(const std::string& folder) const;
    void Step();
    void Save(TnvInstallJournal& journal, TnvInstallStep step);
    void Rename(const std::string& from, const std::string& to);
    void Remove(const std::string& path);
    void Exchange(const std::string& incoming);
    void Finish(TnvInstallJournal& journal);
    void Undo(TnvInstallJournal& journal);
    std::string IncomingFolder(const TnvInstallJournal& journal) const;

    std::string installation_;
    int step_ = 0;
};

}  // namespace nv
