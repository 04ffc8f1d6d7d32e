#include "norvane/transfer/nvWinInetHandles.h"

#include <algorithm>

#include "norvane/platform/Hex.h"

namespace nv::internet {

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// Escapes what may not stand in a URL as it is: blanks and bytes beyond ASCII.
std::string EscapeUnsafe(const std::string& text) {
    std::string result;
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == ' ' || b >= 0x80 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}') {
            result += '%';
            AppendHexByte(result, b, THexCase::Upper);
        } else {
            result += c;
        }
    }
    return result;
}

std::string HostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

}  // namespace nv::internet
