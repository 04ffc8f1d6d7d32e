#include "http/nvEncoder.h"

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>
#include <vector>

#include "platform/Stream.h"

namespace nv {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// A UU count character holds six bits, so no UU line can carry more bytes than this.
constexpr std::int64_t kMaxUUBytesPerLine = 63;

// Each alphabet character's value plus one; 0 marks a byte outside the alphabet.
const std::array<std::uint8_t, 256> kBase64Values = [] {
    std::array<std::uint8_t, 256> values{};
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::uint8_t>(i + 1);
    return values;
}();

// Relies on the enumerators being consecutive, with cmNone first and cm8Bit last.
bool IsKnownMethod(TnvEncodeMethod method) { return method >= cmNone && method <= cm8Bit; }

int HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string ReadBytes(TStream& source, std::int64_t count) {
    std::string bytes(static_cast<std::size_t>(count), '\0');
    source.ReadBuffer(bytes.data(), count);
    return bytes;
}

// Byte-at-a-time reading over a buffer, so that a file source is not read one call per byte.
class TByteReader {
public:
    explicit TByteReader(TStream& stream) : stream_(stream) {}

    bool Next(std::uint8_t& byte) {
        if (index_ == count_ && !Fill()) return false;
        byte = buffer_[index_++];
        return true;
    }
    bool NextIs(std::uint8_t byte) {
        if (index_ == count_ && !Fill()) return false;
        return buffer_[index_] == byte;
    }
    // Moves the stream back over the bytes read ahead, to just after the last byte taken.
    void ReturnUnread() {
        if (index_ < count_) stream_.Seek(index_ - count_, TSeekOrigin::soCurrent);
        index_ = count_ = 0;
    }

private:
    bool Fill() {
        count_ = std::max<std::int64_t>(0, stream_.Read(buffer_.data(), kSize));
        index_ = 0;
        return count_ > 0;
    }

    static constexpr std::int64_t kSize = 8192;
    TStream& stream_;
    std::array<std::uint8_t, kSize> buffer_;
    std::int64_t index_ = 0;
    std::int64_t count_ = 0;
};

// Collects output and writes it in large pieces.
class TByteWriter {
public:
    explicit TByteWriter(TStream& stream) : stream_(stream) {}

    void Put(std::uint8_t byte) {
        buffer_ += static_cast<char>(byte);
        if (buffer_.size() >= kFlushSize) Flush();
    }
    void Append(std::string_view text) {
        buffer_ += text;
        if (buffer_.size() >= kFlushSize) Flush();
    }
    void Flush() {
        stream_.WriteString(buffer_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kFlushSize = 64 * 1024;
    TStream& stream_;
    std::string buffer_;
};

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

TnvEncoder::TnvEncoder(TComponent* owner) : TComponent(owner) {}

void TnvEncoder::SetCharsPerLine(int value) {
    // Every value has a meaning: GetLineLength brings it into each method's range.
    if (value != charsPerLine_) charsPerLine_ = value;
}

void TnvEncoder::SetEncodeMethod(TnvEncodeMethod value) {
    if (!IsKnownMethod(value) || value == encodeMethod_) return;
    encodeMethod_ = value;
}

void TnvEncoder::SetSuppressCrlf(bool value) {
    if (value != suppressCrlf_) suppressCrlf_ = value;
}

void TnvEncoder::SetBatchSize(int value) {
    if (value < 1 || value == batchSize_) return;
    batchSize_ = value;
}

void TnvEncoder::DoProgress(std::int64_t bytesProceed, std::int64_t totalBytes) {
    if (OnProgress) OnProgress(*this, bytesProceed, totalBytes);
}

int TnvEncoder::GetLineLength() const {
    const int chars = charsPerLine_;
    switch (encodeMethod_) {
    case cmQuotedPrintable:
        return std::clamp(chars, 4, 132);
    case cmUUEncode:
        return std::clamp(chars, 3, 132);
    case cmBase64: {
        if (chars < 76) return 76;
        // 4 x round(chars / 4 + 0.25) with halves to the even neighbour, in quarters so that no
        // floating point is involved: lines hold whole groups of four characters.
        const std::int64_t quarters = static_cast<std::int64_t>(chars) + 1;
        // For 77 characters quarters is 78, so groups is 19 and rest 2; 19 is odd, so it becomes
        // 20 and the line has 80 characters. For 81, groups is 20 and rest 2; 20 is even and
        // stays, which again gives 80.
        std::int64_t groups = quarters / 4;
        const std::int64_t rest = quarters % 4;
        if (rest > 2 || (rest == 2 && groups % 2 == 1)) ++groups;
        // INT_MAX - 3 is the largest multiple of four that an int holds, so the cap keeps whole
        // groups too.
        return static_cast<int>(std::min<std::int64_t>(groups * 4, INT_MAX - 3));
    }
    default:
        return chars < 1 ? 76 : chars;
    }
}

std::int64_t TnvEncoder::BytesPerLine(std::int64_t sourceSize) const {
    if (suppressCrlf_) return sourceSize;
    // Three source bytes become four characters, so 76 characters take 57 bytes. The product is
    // formed in 64 bits because a large line length times 3 would overflow an int.
    return static_cast<std::int64_t>(GetLineLength()) * 3 / 4;
}

void TnvEncoder::Encode(TStream& source, TStream& destination) {
    const std::int64_t size = source.Size();
    const std::int64_t remaining = size - source.Position();
    if (remaining <= 0) return;
    if (!IsKnownMethod(encodeMethod_)) throw EnvEncoderError("Unsupported format.");

    DoProgress(0, size);
    switch (encodeMethod_) {
    case cmQuotedPrintable: EncodeQuotedPrintable(source, destination); break;
    case cmBase64: EncodeBase64(source, destination, remaining); break;
    case cmUUEncode: EncodeUU(source, destination, remaining); break;
    default: destination.CopyFrom(source, remaining); break;
    }
    DoProgress(source.Position(), size);
}

void TnvEncoder::Decode(TStream& source, TStream& destination) {
    const std::int64_t size = source.Size();
    const std::int64_t remaining = size - source.Position();
    if (remaining <= 0) return;
    if (!IsKnownMethod(encodeMethod_)) throw EnvEncoderError("Unsupported format.");

    switch (encodeMethod_) {
    case cmBase64:
        DecodeBase64(source, destination);  // reports progress per batch
        break;
    case cmQuotedPrintable:
    case cmUUEncode:
        DoProgress(0, size);
        if (encodeMethod_ == cmQuotedPrintable)
            DecodeQuotedPrintable(source, destination);
        else
            DecodeUU(source, destination, remaining);
        DoProgress(source.Position(), size);
        break;
    default:
        destination.CopyFrom(source, remaining);
        break;
    }
}

std::string TnvEncoder::EncodeToString(TStream& source) {
    TMemoryStream encoded;
    Encode(source, encoded);
    return encoded.DataString();
}

std::string TnvEncoder::EncodeString(const std::string& bytes) {
    TMemoryStream source(bytes);
    return EncodeToString(source);
}

void TnvEncoder::DecodeString(const std::string& text, TStream& destination) {
    TMemoryStream source(text);
    Decode(source, destination);
}

std::string TnvEncoder::EncodeText(const std::string& bytes, TnvEncodeMethod method) {
    TnvEncoder encoder;
    // Stored as given, so that a method outside the enumeration is reported, not replaced.
    encoder.encodeMethod_ = method;
    encoder.suppressCrlf_ = true;
    return encoder.EncodeString(bytes);
}

void TnvEncoder::EncodeBase64(TStream& source, TStream& destination, std::int64_t size) {
    // The source goes in pieces of whole lines (of whole groups of three bytes when there are no
    // lines), which join into the same text as one pass over all of it, in constant memory.
    constexpr std::int64_t kPieceBytes = 3 * 16384;
    const std::int64_t perLine = suppressCrlf_ ? kPieceBytes : BytesPerLine(size);
    const std::int64_t piece =
        std::min(size, perLine * std::max<std::int64_t>(1, kPieceBytes / perLine));
    std::vector<std::uint8_t> input(static_cast<std::size_t>(piece));
    std::string encoded;
    for (std::int64_t done = 0; done < size;) {
        const std::int64_t count = std::min(piece, size - done);
        source.ReadBuffer(input.data(), count);
        const std::int64_t lines = (count + perLine - 1) / perLine;
        encoded.resize(static_cast<std::size_t>((count + 2) / 3 * 4 + lines * 2));
        char* out = encoded.data();
        for (std::int64_t start = 0; start < count; start += perLine) {
            if (!suppressCrlf_ && done + start > 0) {  // CR LF between lines, none after the last
                *out++ = '\r';
                *out++ = '\n';
            }
            out = PutBase64(out, input.data() + start, std::min(perLine, count - start));
        }
        destination.WriteBuffer(encoded.data(), out - encoded.data());
        done += count;
    }
}

void TnvEncoder::DecodeBase64(TStream& source, TStream& destination) {
    const std::int64_t total = source.Size();
    const std::int64_t remaining = total - source.Position();
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min<std::int64_t>(batchSize_, remaining)));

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
        DoProgress(source.Position(), total);
    }
}

void TnvEncoder::EncodeQuotedPrintable(TStream& source, TStream& destination) {
    const std::int64_t breakAfter = GetLineLength() - 6;
    TByteReader in(source);
    TByteWriter out(destination);
    std::int64_t column = 0;
    std::uint8_t byte = 0;
    while (in.Next(byte)) {
        // A soft break at the very start of a line would shorten nothing.
        if (!suppressCrlf_ && column > 0 && column > breakAfter) {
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
            out.Put('=');
            out.Put(kHexDigits[byte >> 4]);
            out.Put(kHexDigits[byte & 15]);
            column += 3;
        }
    }
    out.Flush();
}

void TnvEncoder::DecodeQuotedPrintable(TStream& source, TStream& destination) {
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
            if (HexValue(byte) >= 0) {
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
            const int low = HexValue(byte);
            if (low >= 0) {
                out.Put(static_cast<std::uint8_t>(HexValue(firstDigit) << 4 | low));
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

void TnvEncoder::EncodeUU(TStream& source, TStream& destination, std::int64_t size) {
    const std::string data = ReadBytes(source, size);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::int64_t perLine = std::min(BytesPerLine(size), kMaxUUBytesPerLine);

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
    if (!suppressCrlf_) encoded += "\r\n`\r\n";
    destination.WriteString(encoded);
}

void TnvEncoder::DecodeUU(TStream& source, TStream& destination, std::int64_t size) {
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

TnvEncodeMethod TnvEncoder::GetPreferredEncoding(TStream& stream) {
    // Half of the whole stream, even when reading starts further on.
    const std::int64_t half = stream.Size() / 2;
    TByteReader in(stream);
    TnvEncodeMethod result = cmNone;
    std::int64_t column = 0;
    std::int64_t eightBit = 0;
    std::uint8_t byte = 0;
    while (in.Next(byte)) {
        if (byte == '\r' || byte == '\n') {
            if (column > charsPerLine_) result = cmQuotedPrintable;
            column = 0;
        } else if (byte < 32) {
            // A control byte other than CR or LF, a tab included, settles the choice at once.
            in.ReturnUnread();
            return cmBase64;
        } else if (byte < 127) {
            ++column;
        } else {
            result = cmQuotedPrintable;
            // DEL (127) is counted here as well. With 10 bytes half is 5, so the sixth such byte
            // turns the answer from quoted-printable to Base64.
            if (++eightBit > half) {
                in.ReturnUnread();
                return cmBase64;
            }
        }
    }
    // The loop checks a line only at its line break, so a last line without one is checked here.
    if (result == cmNone && column > charsPerLine_) result = cmQuotedPrintable;
    return result;
}

}  // namespace nv
