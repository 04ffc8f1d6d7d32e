#pragma once

#include <string>

#include "norvane/webupdate/nvArchiveUnpacker.h"
#include "norvane/webupdate/nvInstallSwitch.h"
#include "norvane/webupdate/nvUpdateInfo.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The name of the update helper in an application's folder (nvupdate), which the starter script
// runs to switch a staged version in and to watch its start.
inline constexpr const char* InstallHelperName = "nvupdate";

// An archive update's way through an installation: staged, switched in, confirmed by the new
// version's start or rolled back. The outcomes go into the local record (the entry with the
// update's address): usWaiting while the new version has not confirmed its start, then usSuccess,
// or usFailed with the reason.
class NV_EXPORT TnvArchiveInstall {
public:
    // appFolder: the installation (with or without a trailing "/"); updateDir: the update folder;
    // recordFile: the local record. The update folder, when inside the installation, and the
    // starter script are carried over by every switch.
    TnvArchiveInstall(const std::string& appFolder, const std::string& updateDir, const std::string& recordFile);

    // The switch of the installation and the unpacker of the archives, for their settings.
    TnvInstallSwitch& Switch() { return switch_; }
    TnvArchiveUnpacker& Unpacker() { return unpacker_; }
    // Keep the outgoing version as "<app>.previous" (one generation).
    bool KeepPrevious = true;

    // Finishes or undoes an interrupted switch; true when there was none or it was dealt with,
    // false with the reason in error.
    bool Recover(std::string& error);
    // Unpacks the update's file (its SHA-256 checked by the caller right before) into the
    // staging folder and records it as staged. False, with the reason in error, when refused.
    bool Stage(const TnvUpdateInfoItem& item, const std::string& file, std::string& error);
    // Switches the staged version in: the record's entry waits for the start's confirmation.
    // False with the reason (recorded as the entry's failure) when the switch failed; the
    // installation is then the old version. Also true when nothing is staged.
    bool InstallStaged(std::string& error);
    // Whether a switched-in version waits for the confirmation of its start.
    bool AwaitsConfirmation();
    // The new version started: the record's entry succeeded. True when there was something to
    // confirm.
    bool ConfirmStart(std::string& error);
    // Back to the kept previous version. A failed start (failure not empty) records the update
    // as failed with that reason and drops the failed version; by hand (empty failure) the
    // versions change places, and the one that comes back confirms its start like an update.
    bool RollBack(const std::string& failure, std::string& error);
    // What runs: the version and how it is installed, one line each, for `nvupdate status`.
    std::string StatusText();

    // The starter script's lines that switch the staged version in and watch the new version's
    // start (at most timeLimit seconds) through the helper.
    std::string StarterLines(const std::string& helper, int timeLimit) const;

private:
    // Sets the outcome of the record's entry with url; a missing entry or record is left alone.
    void Record(const std::string& url, TnvUpdateStatus status, const std::string& reason);

    std::string updateDir_;
    std::string recordFile_;
    TnvInstallSwitch switch_;
    TnvArchiveUnpacker unpacker_;
};

// A path in single quotes for /bin/sh, with each quote in it written as '\''.
NV_EXPORT std::string ShellQuoted(const std::string& path);

}  // namespace nv
