#pragma once

#include <string>
#include <vector>

namespace nv {

// nvupdate's commands for archive updates, on the installation appFolder and the update folder
// updateDir (its record "lastupdate.xml"):
//   install-pending  switches a staged version in (the starter script runs it)
//   start            starts command and watches a switched-in version's start (timeLimit seconds)
//   confirm          the switched-in version started well
//   rollback         back to the kept previous version
//   status           which version runs
// Each first finishes or undoes an interrupted switch. Returns the exit code.
int RunInstallCommand(const std::string& name, const std::string& appFolder, const std::string& updateDir,
                      int timeLimit, const std::vector<std::string>& command);

// Whether name is one of those commands.
bool IsInstallCommand(const std::string& name);

}  // namespace nv
