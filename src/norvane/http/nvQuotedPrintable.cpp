#include "norvane/http/nvQuotedPrintable.h"

#include <cstdint>

#include <string>

#include "norvane/http/nvByteStreams.h"
#include "norvane/platform/Hex.h"

namespace nv {

void EncodeQuotedPrintable(TStream& source, TStream& destination, int lineLength,
                           bool softBreaks) {
    const std::int64_t breakAfter = lineLength - 6;
    TByteReader in(source);
    TByteWriter out(destination);
    std::int64_t column = 0;
    std::uint8_t byte = 0;
    while (in.Next(byte)) {
        // A soft break at the very start of a line would shorten nothing.
        if (softBreaks && column > 0 && column > breakAfter) {
            out.Append("=\r\n");
            column = 0;
        }
        if (byte == '\r' && in.NextIs('\n')) {
            in.Next(byte);
            out.Append("\r\n");
            column = 0;
        } else if (byte >= 32 && byte <= 126 && byte != '=') {
            out.Put(byte);
            ++column;
        } else {
            std::string escape = "=";
            AppendHexByte(escape, byte, THexCase::Upper);
            out.Append(escape);
            column += 3;
        }
    }
    out.Flush();
}

void DecodeQuotedPrintable(TStream& source, TStream& destination) {
    // esEquals: after "="; esDigit: after "=" and one hexadecimal digit.
    enum { esNone, esEquals, esDigit } escape = esNone;
    std::uint8_t firstDigit = 0;
    bool afterCr = false;
    TByteReader in(source);
    TByteWriter out(destination);
    std::uint8_t byte = 0;
    while (in.Next(byte)) {
        if (byte == '\r' || byte == '\n') {
            if (byte == '\n' && afterCr) {  // the LF of a CR LF: one line break
                afterCr = false;
                continue;
            }
            afterCr = byte == '\r';
            // A line that ends inside an escape ends in a soft break: the unfinished escape and
            // this one line break vanish. Every other line break comes out as CR LF.
            if (escape != esNone)
                escape = esNone;
            else
                out.Append("\r\n");
            continue;
        }
        afterCr = false;

        if (escape == esEquals) {
            if (HexDigitValue(static_cast<char>(byte)) >= 0) {
                firstDigit = byte;
                escape = esDigit;
            } else {
                out.Put('=');
                out.Put(byte);
                escape = esNone;
            }
            continue;
        }
        if (escape == esDigit) {
            escape = esNone;
            const int low = HexDigitValue(static_cast<char>(byte));
            if (low >= 0) {
                out.Put(static_cast<std::uint8_t>(HexDigitValue(static_cast<char>(firstDigit)) << 4 | low));
                continue;
            }
            // Malformed: the "=" and its digit stand as they are, and this byte decodes on its own.
            out.Put('=');
            out.Put(firstDigit);
        }
        if (byte == '=')
            escape = esEquals;
        else
            out.Put(byte);
    }
    out.Flush();
}

}  // namespace nv
