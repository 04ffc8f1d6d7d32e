#pragma once

#include <string>

namespace nv {

// The programs' version, the project's own as the build states it.
extern const char* const kToolsVersion;

// "nvget 0.1": what the programs send as their User-Agent.
std::string UserAgent(const char* program);

// What --version prints: the program and its version, then the libraries it does its work with.
std::string VersionText(const char* program);

}  // namespace nv
