#include "norvane/http/nvBase64.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "norvane/http/nvEncoder.h"
#include "norvane/platform/Stream.h"

namespace nv {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each alphabet character's value plus one; 0 marks a byte outside the alphabet.
const std::array<std::uint8_t, 256> kBase64Values = [] {
    std::array<std::uint8_t, 256> values{};
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::uint8_t>(i + 1);
    return values;
}();

// Writes the Base64 of `count` bytes at `out`; returns the end of what it wrote.
char* PutBase64(char* out, const std::uint8_t* data, std::int64_t count) {
    std::int64_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const std::uint32_t group = data[i] << 16 | data[i + 1] << 8 | data[i + 2];
        *out++ = kBase64Alphabet[group >> 18];
        *out++ = kBase64Alphabet[(group >> 12) & 63];
        *out++ = kBase64Alphabet[(group >> 6) & 63];
        *out++ = kBase64Alphabet[group & 63];
    }
    if (count - i == 1) {
        *out++ = kBase64Alphabet[data[i] >> 2];
        *out++ = kBase64Alphabet[(data[i] & 3) << 4];
        *out++ = '=';
        *out++ = '=';
    } else if (count - i == 2) {
        *out++ = kBase64Alphabet[data[i] >> 2];
        *out++ = kBase64Alphabet[(data[i] & 3) << 4 | data[i + 1] >> 4];
        *out++ = kBase64Alphabet[(data[i + 1] & 15) << 2];
        *out++ = '=';
    }
    return out;
}

}  // namespace

void EncodeBase64(TStream& source, TStream& destination, std::int64_t size,
                  std::int64_t bytesPerLine) {
    // The source goes in pieces of whole lines (of whole groups of three bytes when there are no
    // lines), which join into the same text as one pass over all of it, in constant memory.
    constexpr std::int64_t kPieceBytes = 3 * 16384;
    const bool lines = bytesPerLine > 0;
    const std::int64_t perLine = lines ? bytesPerLine : kPieceBytes;
    const std::int64_t piece =
        std::min(size, perLine * std::max<std::int64_t>(1, kPieceBytes / perLine));
    std::vector<std::uint8_t> input(static_cast<std::size_t>(piece));
    std::string encoded;
    for (std::int64_t done = 0; done < size;) {
        const std::int64_t count = std::min(piece, size - done);
        source.ReadBuffer(input.data(), count);
        const std::int64_t lineCount = (count + perLine - 1) / perLine;
        encoded.resize(static_cast<std::size_t>((count + 2) / 3 * 4 + lineCount * 2));
        char* out = encoded.data();
        for (std::int64_t start = 0; start < count; start += perLine) {
            if (lines && done + start > 0) {  // CR LF between lines, none after the last
                *out++ = '\r';
                *out++ = '\n';
            }
            out = PutBase64(out, input.data() + start, std::min(perLine, count - start));
        }
        destination.WriteBuffer(encoded.data(), out - encoded.data());
        done += count;
    }
}

void DecodeBase64(TStream& source, TStream& destination, int batchSize,
                  const std::function<void()>& afterBatch) {
    const std::int64_t remaining = source.Size() - source.Position();
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min<std::int64_t>(batchSize, remaining)));

    // The decoder's state and partial byte carry over from one chunk to the next.
    int state = 0;
    std::uint8_t partial = 0;
    for (;;) {
        const std::int64_t count =
            source.Read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
        if (count <= 0) break;
        // Decoded in place: the output never overtakes the input.
        std::uint8_t* data = chunk.data();
        std::size_t decoded = 0;
        for (std::int64_t i = 0; i < count; ++i) {
            // Four alphabet characters in a row at a group's start make three bytes at once.
            if (state == 0 && i + 4 <= count) {
                const std::uint8_t v0 = kBase64Values[data[i]];
                const std::uint8_t v1 = kBase64Values[data[i + 1]];
                const std::uint8_t v2 = kBase64Values[data[i + 2]];
                const std::uint8_t v3 = kBase64Values[data[i + 3]];
                if (v0 && v1 && v2 && v3) {
                    const std::uint32_t group = (v0 - 1u) << 18 | (v1 - 1u) << 12 |
                                                (v2 - 1u) << 6 | (v3 - 1u);
                    data[decoded++] = static_cast<std::uint8_t>(group >> 16);
                    data[decoded++] = static_cast<std::uint8_t>(group >> 8);
                    data[decoded++] = static_cast<std::uint8_t>(group);
                    i += 3;
                    continue;
                }
            }
            const std::uint8_t c = data[i];
            if (c == '\r' || c == '\n' || c == '=') continue;
            if (kBase64Values[c] == 0) throw EnvEncoderError("Wrong symbols in source stream.");
            const std::uint8_t value = kBase64Values[c] - 1;
            switch (state) {
            case 0:
                partial = static_cast<std::uint8_t>(value << 2);
                break;
            case 1:
                data[decoded++] = partial | value >> 4;
                partial = static_cast<std::uint8_t>(value << 4);
                break;
            case 2:
                data[decoded++] = partial | value >> 2;
                partial = static_cast<std::uint8_t>(value << 6);
                break;
            default:
                data[decoded++] = partial | value;
                break;
            }
            state = (state + 1) % 4;
        }
        destination.WriteBuffer(chunk.data(), static_cast<std::int64_t>(decoded));
        if (afterBatch) afterBatch();
    }
}

}  // namespace nv
