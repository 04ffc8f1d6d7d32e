#pragma once

#include <string>
#include <vector>

namespace nv::test {

// What a program run to its end left.
struct ProgramResult {
    int ExitCode = -1;  // 128 + the signal's number when a signal ended it; -1 when it did not start
    std::string Out;
    std::string Errors;
};

// Runs the program `path` with `arguments` and the test's environment, standard input from
// /dev/null, and waits for its end. Its output and errors go through the files out.txt and
// errors.txt of `folder`.
ProgramResult RunProgram(const std::string& path, std::vector<std::string> arguments, const std::string& folder);

}  // namespace nv::test
