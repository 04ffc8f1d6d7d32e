#include "norvane/http/nvUUEncode.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "norvane/http/nvByteStreams.h"

namespace nv {

namespace {

// A UU count character holds six bits, so no UU line can carry more bytes than this.
constexpr std::int64_t kMaxUUBytesPerLine = 63;

char UUChar(unsigned value) { return value == 0 ? '`' : static_cast<char>(32 + value); }
unsigned UUValue(char c) { return (static_cast<unsigned char>(c) - 32u) & 63u; }

// One UU line: the count character, then four characters per three bytes; a final one or two
// bytes give two or three characters.
void AppendUULine(std::string& out, const std::uint8_t* data, std::int64_t count) {
    out += UUChar(static_cast<unsigned>(count));
    for (std::int64_t i = 0; i < count; i += 3) {
        const unsigned b0 = data[i];
        const unsigned b1 = i + 1 < count ? data[i + 1] : 0;
        const unsigned b2 = i + 2 < count ? data[i + 2] : 0;
        out += UUChar(b0 >> 2);
        out += UUChar((b0 & 3) << 4 | b1 >> 4);
        if (i + 1 < count) out += UUChar((b1 & 15) << 2 | b2 >> 6);
        if (i + 2 < count) out += UUChar(b2 & 63);
    }
}

// Decodes `count` bytes from the value characters of one UU line. Characters past those needed
// are ignored; missing ones (a short line, or blanks stripped in transit) count as 0, so a line
// never yields more or fewer bytes than its count and nothing is read beyond it.
void AppendUUBytes(std::string& out, std::string_view values, unsigned count) {
    const auto value = [&](std::size_t i) { return i < values.size() ? UUValue(values[i]) : 0u; };
    for (unsigned k = 0; k < count; ++k) {
        const std::size_t group = k / 3 * 4;
        unsigned byte = 0;
        switch (k % 3) {
        case 0: byte = value(group) << 2 | value(group + 1) >> 4; break;
        case 1: byte = value(group + 1) << 4 | value(group + 2) >> 2; break;
        default: byte = value(group + 2) << 6 | value(group + 3); break;
        }
        out += static_cast<char>(byte & 0xFF);
    }
}

}  // namespace

void EncodeUU(TStream& source, TStream& destination, std::int64_t size,
              std::int64_t bytesPerLine, bool endLine) {
    const std::string data = ReadBytes(source, size);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::int64_t perLine = std::min(bytesPerLine, kMaxUUBytesPerLine);

    std::string encoded;
    encoded.reserve(static_cast<std::size_t>(size / 3 * 4 + size / perLine * 3 + 16));
    // Full lines end with CR LF; then comes one shorter line with the rest, empty when the size
    // is a multiple of the line's byte count.
    std::int64_t offset = 0;
    for (;;) {
        const std::int64_t count = std::min(perLine, size - offset);
        AppendUULine(encoded, bytes + offset, count);
        offset += count;
        if (count < perLine) break;
        encoded += "\r\n";
    }
    if (endLine) encoded += "\r\n`\r\n";
    destination.WriteString(encoded);
}

void DecodeUU(TStream& source, TStream& destination, std::int64_t size) {
    const std::string text = ReadBytes(source, size);
    std::string decoded;
    bool firstLine = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty()) continue;  // the gap of a CR LF, or a blank line
        if (firstLine) {
            firstLine = false;
            if (line.starts_with("begin")) continue;
        }
        const unsigned count = UUValue(line[0]);
        if (count == 0) break;
        AppendUUBytes(decoded, line.substr(1), count);
    }
    destination.WriteString(decoded);
}

}  // namespace nv
