#pragma once

#include <string>

namespace nv {

// The tools' own wording of a transfer failure that a component reported as `text` and `code`,
// for one line: an HTTP status with its reason phrase, a time-out in plain words, and for a
// certificate problem how to proceed (with --ignore-cert too when the program has it). The
// component's code, an internal number, is shown only when `verbose`.
std::string FailureText(const std::string& text, int code, bool verbose,
                        bool canIgnoreCertificates);

// The standard reason phrase of an HTTP status ("Not Found"), empty for one without.
std::string ReasonPhrase(int status);

}  // namespace nv
