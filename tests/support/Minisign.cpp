/*
 * Drives the minisign command line program through the shell to make a key pair and sign files.
 * The constructor writes both key files, which Sign and the PublicKey readers then use, so check
 * Valid() first.
 */
#include "support/Minisign.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"

namespace nv::test {

namespace {

// Single-quotes text for the shell; a quote inside closes, escapes and reopens the string: it's
// becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool Run(const std::string& command) {
    // With input from /dev/null, a program that reads standard input meets its end instead of
    // holding up the test.
    const int status = std::system((command + " > /dev/null 2>&1 < /dev/null").c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool HaveMinisign() { return !FindProgram("minisign").empty(); }

MinisignKey::MinisignKey(const std::string& folder)
    : publicKeyFile_(folder + "/minisign.pub"), secretKeyFile_(folder + "/minisign.key") {
    if (!HaveMinisign()) return;
    valid_ = Run("minisign -G -W -f -p " + Quote(publicKeyFile_) + " -s " + Quote(secretKeyFile_));
}

std::string MinisignKey::PublicKeyText() const { return Slurp(publicKeyFile_); }

std::string MinisignKey::PublicKeyLine() const {
    std::istringstream lines(PublicKeyText());
    std::string line;
    // rfind with position 0 matches only at the start of the line, so this is a prefix test.
    while (std::getline(lines, line))
        if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) return line;
    return std::string();
}

bool MinisignKey::Sign(const std::string& file, bool legacy, const std::string& trustedComment,
                       const std::string& signatureFile) const {
    std::string command = "minisign -S -s " + Quote(secretKeyFile_) + " -m " + Quote(file);
    if (legacy) command += " -l";
    if (!trustedComment.empty()) command += " -t " + Quote(trustedComment);
    if (!signatureFile.empty()) command += " -x " + Quote(signatureFile);
    return Run(command);
}

}  // namespace nv::test
