#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "norvane/platform/nvExport.h"

namespace nv {

// A table-driven single-byte character set. Bytes 0..127 map to themselves in both tables.
struct NV_EXPORT TnvCharSet {
    std::string Name;
    // The Windows code page (1250, 1251 or 1252) the tables were made for: their native side.
    // Native text is UTF-8 and passes through this code page at the edge.
    int NativeCodePage = 1252;
    std::array<std::uint8_t, 256> DecodeTable{};  // character set byte -> code page byte
    std::array<std::uint8_t, 256> EncodeTable{};  // code page byte -> character set byte
};

// Converts between native text (UTF-8) and a named character set: "utf-8", one of the
// table-driven sets of CharSets (the first whose name matches), or, for any other name
// ("us-ascii", "utf8", ""), the bytes unchanged. Names are compared ignoring ASCII case.
// A character that the set's code page lacks is encoded as "?".
class NV_EXPORT TnvTranslator {
public:
    // The twelve table-driven sets, in search order.
    static const std::vector<TnvCharSet>& CharSets();
    // Null when no set has that name.
    static const TnvCharSet* FindCharSet(const std::string& name);

    static int GetByteCount(const std::string& text, const std::string& charSet);
    // Writes the converted bytes, at most bufferSize of them; returns the number written.
    static int GetBytes(const std::string& text, void* buffer, const std::string& charSet,
                        int bufferSize);
    // The native text of `count` bytes of `buffer` from startIndex (0-based). The bytes are taken
    // as text: a NUL byte among them ends it.
    static void GetString(const void* buffer, int startIndex, std::string& result,
                          const std::string& charSet, int count);

private:
    static std::string Encode(const std::string& text, const std::string& charSet);
    static std::string Decode(const std::string& bytes, const std::string& charSet);
};

// UTF-16 to UTF-8. A surrogate pair becomes one four-byte form; a lone surrogate becomes U+FFFD.
NV_EXPORT std::string WideToUtf8(const std::u16string& text);
// UTF-8 to UTF-16. Each malformed sequence (a stray continuation byte, a lead byte without its
// continuation bytes, an overlong or out-of-range form) becomes one U+0080 and decoding resumes
// with the byte that broke it, so no well-formed character around it is lost.
NV_EXPORT std::u16string Utf8ToWide(const std::string& text);

}  // namespace nv
