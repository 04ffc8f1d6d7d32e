#include "norvane/transfer/nvTransferTrace.h"

#include <strings.h>

#include <algorithm>

namespace nv {

namespace {

bool StartsWithText(const std::string& line, const char* prefix) {
    const std::string::size_type length = std::char_traits<char>::length(prefix);
    return line.size() >= length && strncasecmp(line.c_str(), prefix, length) == 0;
}

// The line with the password of every URL in it ("scheme://user:password@host") as "***".
std::string WithoutUrlPasswords(std::string line) {
    for (auto scheme = line.find("://"); scheme != std::string::npos;
         scheme = line.find("://", scheme + 3)) {
        const auto hostStart = scheme + 3;
        const auto authorityEnd = std::min(line.find_first_of("/?# \t", hostStart), line.size());
        const auto at = line.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
        if (at == std::string::npos || at < hostStart) continue;
        const auto colon = line.find(':', hostStart);
        if (colon == std::string::npos || colon > at) continue;
        line.replace(colon + 1, at - colon - 1, "***");
    }
    return line;
}

}  // namespace

std::string MaskedTraceLine(const std::string& line) {
    if (StartsWithText(line, "PASS ")) return "PASS ***";
    for (const char* name : {"Authorization:", "Proxy-Authorization:"}) {
        if (!StartsWithText(line, name)) continue;
        // The scheme says how the client authenticated; the rest is the secret, or leads to it.
        const auto schemeStart = line.find_first_not_of(' ', std::char_traits<char>::length(name));
        const auto schemeEnd =
            schemeStart == std::string::npos ? std::string::npos : line.find(' ', schemeStart);
        if (schemeEnd == std::string::npos) return std::string(name) + " ***";
        return line.substr(0, schemeEnd) + " ***";
    }
    return WithoutUrlPasswords(line);
}

}  // namespace nv
