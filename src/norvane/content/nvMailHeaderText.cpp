#include "norvane/content/nvMailHeaderText.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "norvane/http/nvTranslator.h"
#include "norvane/http/nvUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/Hex.h"
#include "norvane/platform/Stream.h"

namespace nv {

namespace {

const char* const kEncodingNames[] = {"7bit", "quoted-printable", "base64", "", "8bit"};

// Splits native text into `count` pieces of equal character count, the last one taking the rest.
std::vector<std::string> SplitText(const std::string& text, int count) {
    std::vector<std::size_t> starts;  // byte offset of every character
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    const std::size_t perPiece = std::max<std::size_t>(starts.size() / static_cast<std::size_t>(std::max(count, 1)), 1);
    std::vector<std::string> pieces;
    for (std::size_t first = 0; first < starts.size(); first += perPiece) {
        const bool last = static_cast<int>(pieces.size()) == count - 1 || first + perPiece >= starts.size();
        const std::size_t end = last ? text.size() : starts[first + perPiece];
        pieces.push_back(text.substr(starts[first], end - starts[first]));
        if (last) break;
    }
    return pieces;
}

// The word and the encoding it was made with (chosen from the data for cmNone).
std::string EncodeWordWith(const std::string& text, const std::string& charSet, TnvEncodeMethod& encoding) {
    const std::string bytes = ToCharSet(text, charSet);
    if (encoding == cmNone) {
        TMemoryStream data(bytes);
        encoding = TnvEncoder().GetPreferredEncoding(data);
    }
    std::string encoded = TnvEncoder::EncodeText(bytes, encoding);
    if (encoding == cmQuotedPrintable) {
        // In a word "_" stands for a space and "?=" ends it: both must be encoded themselves.
        std::string word;
        for (char c : encoded) {
            // A word in a name list must not show the list's own separators either, nor a
            // line break (a hard one of the encoded text) that would end its header line.
            if (c == ' ') {
                word += '_';
            } else if (c == '\r' || c == '\n' || std::strchr("_?\t,;:\"()<>@[]\\", c) != nullptr) {
                word += '=';
                AppendHexByte(word, static_cast<std::uint8_t>(c), THexCase::Upper);
            } else {
                word += c;
            }
        }
        encoded = word;
    }
    if (encoding == cmQuotedPrintable) return Format("=?%s?Q?%s?=", charSet.c_str(), encoded.c_str());
    if (encoding == cmBase64) return Format("=?%s?B?%s?=", charSet.c_str(), encoded.c_str());
    return encoded;
}

// The bytes of one encoded word's text, or false when it does not decode.
bool DecodeWordBytes(char letter, const std::string& text, std::string& bytes) {
    TnvEncoder encoder;
    TMemoryStream decoded;
    std::string source = text;
    if (letter == 'Q') {
        std::replace(source.begin(), source.end(), '_', ' ');
        encoder.SetEncodeMethod(cmQuotedPrintable);
    } else if (letter == 'B') {
        encoder.SetEncodeMethod(cmBase64);
    } else {
        bytes = text;
        return true;
    }
    try {
        encoder.DecodeString(source, decoded);
    } catch (const EnvEncoderError&) {
        return false;
    }
    bytes = decoded.DataString();
    return true;
}

}  // namespace

std::string ToCharSet(const std::string& text, const std::string& charSet) {
    std::string bytes(static_cast<std::size_t>(TnvTranslator::GetByteCount(text, charSet)), '\0');
    bytes.resize(static_cast<std::size_t>(
        TnvTranslator::GetBytes(text, bytes.data(), charSet, static_cast<int>(bytes.size()))));
    return bytes;
}

std::string FromCharSet(const std::string& bytes, const std::string& charSet) {
    std::string text;
    TnvTranslator::GetString(bytes.data(), 0, text, charSet, static_cast<int>(bytes.size()));
    return text;
}

std::string GetParameter(const std::string& text, const std::string& name) {
    const std::string lower = LowerCase(text);
    bool quoted = false;
    bool parameterStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!quoted && parameterStart && lower.compare(i, name.size(), name) == 0)
            return GetHeaderParameter(text.substr(i), name);
        const char c = text[i];
        if (c == '"') quoted = !quoted;
        if (!quoted && (c == ';' || c == ','))
            parameterStart = true;
        else if (c != ' ' && c != '\t')
            parameterStart = false;
    }
    return std::string();
}

std::string GetExtendedParameter(const std::string& text, const std::string& name) {
    std::string bytes, charSet;
    bool found = false;
    auto take = [&](std::string value, bool encoded, bool first) {
        if (first && encoded) {
            const auto quote1 = value.find('\'');
            const auto quote2 = quote1 == std::string::npos ? std::string::npos : value.find('\'', quote1 + 1);
            if (quote2 != std::string::npos) {
                charSet = value.substr(0, quote1);
                value = value.substr(quote2 + 1);
            }
        }
        bytes += encoded ? PercentDecode(value) : value;
        found = true;
    };
    const std::string whole = GetParameter(text, name + "*=");
    if (!whole.empty()) {
        take(whole, true, true);
    } else {
        for (int part = 0;; ++part) {
            const std::string prefix = Format("%s*%d", name.c_str(), part);
            std::string piece = GetParameter(text, prefix + "*=");
            const bool encoded = !piece.empty();
            if (!encoded) piece = GetParameter(text, prefix + "=");
            if (piece.empty()) break;
            take(piece, encoded, part == 0);
        }
    }
    return found ? FromCharSet(bytes, charSet) : std::string();
}

std::string EncodingName(TnvEncodeMethod method) {
    return method >= cmNone && method <= cm8Bit ? kEncodingNames[method] : "";
}

TnvEncodeMethod EncodingOfName(const std::string& name) {
    const std::string value = LowerCase(Trim(name));
    if (value == "quoted-printable") return cmQuotedPrintable;
    if (value == "base64") return cmBase64;
    if (value == "8bit" || value == "binary") return cm8Bit;
    if (value == "x-uuencode" || value == "uuencode" || value == "x-uue") return cmUUEncode;
    return cmNone;
}

std::string EncodeWord(const std::string& text, const std::string& charSet, TnvEncodeMethod encoding) {
    return EncodeWordWith(text, charSet, encoding);
}

std::string EncodeHeaderText(const std::string& text, const std::string& charSet, TnvEncodeMethod encoding,
                             int maxLength) {
    if (text.empty() || encoding == cmUUEncode) return text;
    maxLength = std::max(maxLength, 1);
    TnvEncodeMethod chosen = encoding;
    const std::string whole = EncodeWordWith(text, charSet, chosen);
    auto piecesFor = [&](std::size_t encodedLength) {
        return SplitText(text, static_cast<int>((encodedLength + static_cast<std::size_t>(maxLength) - 1) /
                                                static_cast<std::size_t>(maxLength)));
    };
    std::vector<std::string> pieces = piecesFor(whole.size());
    if (chosen == cmNone && pieces.size() > 1) {
        chosen = cmQuotedPrintable;
        pieces = piecesFor(EncodeWordWith(text, charSet, chosen).size());
    }
    std::string result;
    for (const std::string& piece : pieces) {
        if (!result.empty()) result += "\r\n";
        TnvEncodeMethod method = chosen;
        result += EncodeWordWith(piece, charSet, method);
    }
    result = Trim(result);
    return result.empty() ? text : result;
}

std::string DecodeHeaderText(const std::string& text, const std::string& charSet) {
    std::string result;
    std::string runBytes, runCharSet;  // adjacent words of one character set, decoded together
    std::string gap;                   // blanks after the last word, dropped if another follows
    bool anyWord = false;
    auto flushRun = [&] {
        if (!runBytes.empty()) result += FromCharSet(runBytes, runCharSet);
        runBytes.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto start = text.find("=?", i);
        if (start == std::string::npos) break;
        const auto q1 = text.find('?', start + 2);
        const auto q2 = q1 == std::string::npos ? q1 : text.find('?', q1 + 1);
        const auto end = q2 == std::string::npos ? q2 : text.find("?=", q2 + 1);
        std::string bytes;
        const bool wellFormed = end != std::string::npos && q2 == q1 + 2;
        if (!wellFormed || !DecodeWordBytes(static_cast<char>(std::toupper(static_cast<unsigned char>(text[q1 + 1]))),
                                            text.substr(q2 + 1, end - q2 - 1), bytes)) {
            // Not a word: "=?" stays and the scan goes on after it.
            const std::string between = text.substr(i, start + 2 - i);
            flushRun();
            result += between;
            i = start + 2;
            continue;
        }
        std::string wordCharSet = text.substr(start + 2, q1 - start - 2);
        wordCharSet = wordCharSet.substr(0, wordCharSet.find('*'));  // a language suffix
        const std::string between = text.substr(i, start - i);
        // Blanks between two words are folding, not text.
        const bool onlyBlanks = anyWord && Trim(between).empty();
        if (!onlyBlanks || !SameText(wordCharSet, runCharSet)) flushRun();
        if (!onlyBlanks) result += between;
        runCharSet = wordCharSet;
        runBytes += bytes;
        anyWord = true;
        i = end + 2;
    }
    flushRun();
    if (!anyWord) return FromCharSet(text, charSet);
    return result + text.substr(std::min(i, text.size()));
}

}  // namespace nv
