#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norvane/platform/nvExport.h"

namespace nv {

// The letters of the digits 10 to 15; each caller keeps the case its format asks for.
enum class THexCase { Lower, Upper };

// Appends the two hexadecimal digits of `byte`, the high one first.
NV_EXPORT void AppendHexByte(std::string& text, std::uint8_t byte, THexCase letterCase);

// Two hexadecimal digits per byte, in the order of the bytes.
NV_EXPORT std::string HexEncode(std::string_view bytes, THexCase letterCase);

// The value of one hexadecimal digit of either case; -1 for any other character.
NV_EXPORT int HexDigitValue(char c);

// The bytes that an even number of hexadecimal digits of either case spell; nullopt for an odd
// number or a character that is no digit.
NV_EXPORT std::optional<std::string> HexDecode(std::string_view text);

// Replaces each "%" followed by two hexadecimal digits with the byte they spell; every other
// character, a "%" without two digits among them, stays as it is.
NV_EXPORT std::string PercentDecode(std::string_view text);

}  // namespace nv
