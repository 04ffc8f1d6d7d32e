#include "norvane/http/nvEncoder.h"

#include <algorithm>
#include <climits>

#include "norvane/http/nvByteStreams.h"

namespace nv {

namespace {

bool IsKnownMethod(TnvEncodeMethod method) { return method >= cmNone && method <= cm8Bit; }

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
        std::int64_t groups = quarters / 4;
        const std::int64_t rest = quarters % 4;
        if (rest > 2 || (rest == 2 && groups % 2 == 1)) ++groups;
        return static_cast<int>(std::min<std::int64_t>(groups * 4, INT_MAX - 3));
    }
    default:
        return chars < 1 ? 76 : chars;
    }
}

std::int64_t TnvEncoder::BytesPerLine(std::int64_t sourceSize) const {
    if (suppressCrlf_) return sourceSize;
    return static_cast<std::int64_t>(GetLineLength()) * 3 / 4;
}

void TnvEncoder::Encode(TStream& source, TStream& destination) {
    const std::int64_t size = source.Size();
    const std::int64_t remaining = size - source.Position();
    if (remaining <= 0) return;
    if (!IsKnownMethod(encodeMethod_)) throw EnvEncoderError("Unsupported format.");

    DoProgress(0, size);
    switch (encodeMethod_) {
    case cmQuotedPrintable:
        EncodeQuotedPrintable(source, destination, GetLineLength(), !suppressCrlf_);
        break;
    case cmBase64:
        EncodeBase64(source, destination, remaining, suppressCrlf_ ? 0 : BytesPerLine(remaining));
        break;
    case cmUUEncode:
        EncodeUU(source, destination, remaining, BytesPerLine(remaining), !suppressCrlf_);
        break;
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
        DecodeBase64(source, destination, batchSize_,
                     [&] { DoProgress(source.Position(), size); });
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

TnvEncodeMethod TnvEncoder::GetPreferredEncoding(TStream& stream) {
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
            in.ReturnUnread();
            return cmBase64;
        } else if (byte < 127) {
            ++column;
        } else {
            result = cmQuotedPrintable;
            if (++eightBit > half) {
                in.ReturnUnread();
                return cmBase64;
            }
        }
    }
    if (result == cmNone && column > charsPerLine_) result = cmQuotedPrintable;
    return result;
}

}  // namespace nv
