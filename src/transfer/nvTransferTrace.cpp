#include "transfer/nvTransferTrace.h"

#include <strings.h>

namespace nv {

namespace {

bool StartsWithText(const std::string& line, const char* prefix) {
    const std::string::size_type length = std::char_traits<char>::length(prefix);
    return line.size() >= length && strncasecmp(line.c_str(), prefix, length) == 0;
}

}  // namespace

std::string MaskedTraceLine(const std::string& line) {
    if (StartsWithText(line, "PASS ")) return "PASS ***";
    for (const char* name : {"Authorization:", "Proxy-Authorization:"}) {
        if (!StartsWithText(line, name)) continue;
        // The scheme says how the client authenticated; the rest is the secret, or leads to it.
        const auto schemeStart = line.find_first_not_of(' ', std::char_traits<char>::length(name));
        const auto schemeEnd = schemeStart == std::string::npos ? std::string::npos : line.find(' ', schemeStart);
        if (schemeEnd == std::string::npos) return std::string(name) + " ***";
        return line.substr(0, schemeEnd) + " ***";
    }
    return line;
}

}  // namespace nv
