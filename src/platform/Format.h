#pragma once

#include <cstdint>
#include <string>

namespace nv {

// printf-style formatting into a std::string, for the program's %s / %d / %x message texts.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);

// Decimal text of an integer, and the reverse with a fallback for text that is not a number.
std::string IntToStr(std::int64_t value);
std::int64_t StrToInt64Def(const std::string& text, std::int64_t fallback);
int StrToIntDef(const std::string& text, int fallback);

// ASCII case helpers: the suite's protocol texts are ASCII, and case-insensitive comparisons of
// names must not depend on the user's locale.
std::string LowerCase(std::string text);
std::string UpperCase(std::string text);
bool SameText(const std::string& a, const std::string& b);
int CompareText(const std::string& a, const std::string& b);

// White space here is every character up to and including the blank (control characters too).
std::string Trim(const std::string& text);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);

// The text of the system's message for an errno value.
std::string SysErrorMessage(int error);

}  // namespace nv
