#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "norvane/platform/nvExport.h"

namespace nv {

// printf-style formatting into a std::string, for the program's %s / %d / %x message texts.
[[gnu::format(printf, 1, 2)]] NV_EXPORT std::string Format(const char* format, ...);

// Decimal text of an integer, and the reverse with a fallback for text that is not a number.
NV_EXPORT std::string IntToStr(std::int64_t value);
NV_EXPORT std::int64_t StrToInt64Def(const std::string& text, std::int64_t fallback);
NV_EXPORT int StrToIntDef(const std::string& text, int fallback);

// ASCII case helpers: the suite's protocol texts are ASCII, and case-insensitive comparisons of
// names must not depend on the user's locale.
NV_EXPORT std::string LowerCase(std::string text);
NV_EXPORT std::string UpperCase(std::string text);
NV_EXPORT bool SameText(const std::string& a, const std::string& b);
NV_EXPORT int CompareText(const std::string& a, const std::string& b);

// White space here is every character up to and including the blank (control characters too).
NV_EXPORT std::string Trim(const std::string& text);
// Trim without a copy: the part of `text` between its white space.
NV_EXPORT std::string_view TrimmedView(std::string_view text);
NV_EXPORT std::string TrimLeft(const std::string& text);
NV_EXPORT std::string TrimRight(const std::string& text);

// The text of the system's message for an errno value.
NV_EXPORT std::string SysErrorMessage(int error);

}  // namespace nv
