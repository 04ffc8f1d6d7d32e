/*
 * Runs one nvupdate install command against a TnvArchiveInstall and turns its result into an exit
 * code. Status is answered at once; for the others Recover must succeed before the command's own
 * step runs. Failed steps print their reason to stderr through Failed and return kExitFileError,
 * while start takes its code from WatchStart's outcome.
 */
#include "tools/nvupdateInstall.h"

#include <cstdio>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/FileUtils.h"
#include "tools/nvCommandLine.h"
#include "norvane/webupdate/nvArchiveInstall.h"
#include "norvane/webupdate/nvStartCheck.h"

namespace nv {

namespace {

int Failed(const std::string& what, const std::string& error) {
    std::fprintf(stderr, "nvupdate: %s: %s\n", what.c_str(), error.c_str());
    return kExitFileError;
}

}  // namespace

bool IsInstallCommand(const std::string& name) {
    return name == "install-pending" || name == "start" || name == "confirm" || name == "rollback" ||
           name == "status";
}

int RunInstallCommand(const std::string& name, const std::string& appFolder, const std::string& updateDir,
                      int timeLimit, const std::vector<std::string>& command) {
    // The record's path is joined by plain concatenation, so the folder needs its trailing
    // separator; an empty updateDir gives "./lastupdate.xml".
    const std::string folder = updateDir.empty() ? "./" : AddTrailingBackslash(updateDir);
    TnvArchiveInstall install(appFolder.empty() ? ApplicationFolder() : appFolder, folder, folder + "lastupdate.xml");
    std::string error;
    if (name == "status") {
        std::printf("%s", install.StatusText().c_str());
        return kExitDone;
    }
    if (!install.Recover(error)) return Failed("the interrupted switch cannot be finished", error);
    if (name == "install-pending") {
        if (!install.InstallStaged(error)) return Failed("the staged version was not switched in", error);
        return kExitDone;
    }
    if (name == "confirm") {
        if (install.ConfirmStart(error)) {
            std::printf("the new version's start is confirmed\n");
            return kExitDone;
        }
        // False with an empty error means that nothing was waiting, which still counts as done.
        if (!error.empty()) return Failed("the start cannot be confirmed", error);
        std::printf("no version waits for a confirmation\n");
        return kExitDone;
    }
    if (name == "rollback") {
        if (!install.RollBack("", error)) return Failed("no rollback", error);
        std::printf("rolled back; the version that runs now confirms its start (nvupdate confirm)\n");
        return kExitDone;
    }
    // Any name not matched above ends up here as a start. The limit goes over in milliseconds: 30
    // becomes 30000.
    const TnvStartOutcome outcome = WatchStart(install, command, timeLimit * 1000);
    if (!outcome.Failure.empty()) std::fprintf(stderr, "nvupdate: %s\n", outcome.Failure.c_str());
    // Only Started decides the code; a Failure text may be printed either way.
    return outcome.Started ? kExitDone : kExitFailed;
}

}  // namespace nv
