/*
 * Reduces a name or path to a single file name: PlainFileName isolates, trims and validates the
 * last component, then relies on SafeFileName to replace separators and control characters and to
 * limit the length.
 */
#include "norvane/http/nvSafeFileName.h"

#include <cstdio>
#include <functional>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Format.h"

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
    // The hash part is "-" and 16 hexadecimal digits, 17 characters. With ".html" the head gets
    // 200 - 5 - 17 = 178, so the result is 200 long.
    return safe.substr(0, MaxSafeFileNameLength - extension.size() - 17) + hash + extension;
}

std::string PlainFileName(const std::string& name) {
    // Without a separator, npos + 1 wraps to 0 and the whole name is kept.
    std::string result = name.substr(name.find_last_of("/\\") + 1);
    // Dots alone name no file: "." and ".." are folders, and "..." would become ".." once its
    // trailing dot is dropped.
    const auto dotsOnly = [](const std::string& text) { return text.find_first_not_of('.') == std::string::npos; };
    result = Trim(result);
    if (dotsOnly(result)) return std::string();
    result = MakeValidFileName(result, "_");
    return dotsOnly(result) ? std::string() : SafeFileName(result);
}

}  // namespace nv
