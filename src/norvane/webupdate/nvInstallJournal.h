#pragma once

#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// The steps of a switch between two versions of an installation, in their order. The journal
// names the step in progress, so that the next start finishes or undoes a switch that was
// interrupted: up to isExchange it is undone, from isKeep on it is finished.
enum class TnvInstallStep {
    isStaged,    // a new version waits in the staging folder for its switch
    isPrepare,   // the installation's own files move over to the incoming version
    isExchange,  // the two folders change places
    isKeep,      // the outgoing version becomes the kept previous one, or is removed
    isConfirm,   // switched: the new version has not yet confirmed its start
};

// What a switch is for.
enum class TnvInstallKind {
    ikUpdate,    // an archive update comes in from the staging folder
    ikRollback,  // the kept previous version comes back (by hand, or after a failed start)
};

// The journal of an installation's switch: a small text file of "name=value" lines, replaced
// atomically at each step (written beside, flushed, renamed), so that a crash leaves either the
// step before or the step after.
struct NV_EXPORT TnvInstallJournal {
    TnvInstallStep Step = TnvInstallStep::isStaged;  // the step in progress
    TnvInstallKind Kind = TnvInstallKind::ikUpdate;  // an update or a rollback
    // Written into the incoming folder before the exchange: the installation holds it only once
    // the exchange happened.
    std::string Token;
    // Of the incoming version: its version text, and the address of its entry in the record
    // (empty for a rollback by hand).
    std::string Version;
    std::string UpdateURL;
    // Whether the outgoing version is kept as the previous one.
    bool KeepPrevious = true;

    // Reads the journal at path; false when there is none. Raises Exception when the file is
    // there but cannot be read or is no journal: an interrupted switch is never ignored.
    bool Load(const std::string& path);
    // Replaces the journal at path; raises Exception when it cannot be written whole.
    void Save(const std::string& path) const;
};

// The text of a step in the journal and in messages ("staged", "prepare", ...).
NV_EXPORT const char* InstallStepText(TnvInstallStep step);

}  // namespace nv
