#pragma once

#include <string>
#include <vector>

#include "norvane/webupdate/nvArchiveInstall.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// How the start of an application went under WatchStart.
struct NV_EXPORT TnvStartOutcome {
    bool Started = false;     // a version of the application runs (or ran) after the call
    bool RolledBack = false;  // the new version failed and the previous one was started instead
    std::string Failure;      // why the new version failed; why nothing could start
};

// Starts the application (command: the program and its arguments, run from the installation
// with this process's descriptors and environment) and, when a switched-in version waits for
// the confirmation of its start, watches it: the version confirms (TnvArchiveInstall::ConfirmStart
// in its process) within timeLimitMs, or it is rolled back. It fails by ending before it
// confirmed (with any status: a version that ends without having started is not good) or by
// not confirming in time (it is then stopped, SIGTERM, SIGKILL a second later). After a rollback
// the previous version is started with the same command, not watched. The started process is not
// waited for beyond the watch: it goes on after this process has ended.
NV_EXPORT TnvStartOutcome WatchStart(TnvArchiveInstall& install, const std::vector<std::string>& command, int timeLimitMs);

}  // namespace nv
