/*
 * Turns a name into a single file name component of at most MaxSafeFileNameLength characters.
 */
#include "http/nvSafeFileName.h"

#include <cstdio>
#include <functional>

namespace nv {

std::string SafeFileName(const std::string& name) {
    std::string safe = name;
    for (char& c : safe)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    if (safe.find_first_not_of('.') == std::string::npos) return "_";
    if (safe.size() <= MaxSafeFileNameLength) return safe;
    std::string extension;
    const auto dot = safe.rfind('.');
    if (dot != std::string::npos && safe.size() - dot <= 16) extension = safe.substr(dot);
    char hash[24];
    std::snprintf(hash, sizeof hash, "-%016zx", std::hash<std::string>{}(safe));
    // The dash and 16 digits take 17 characters, so the result has exactly the maximum length; the
    // hash helps tell apart long names that begin alike.
    return safe.substr(0, MaxSafeFileNameLength - extension.size() - 17) + hash + extension;
}

}  // namespace nv
