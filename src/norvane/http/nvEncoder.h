#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "norvane/http/nvBase64.h"
#include "norvane/http/nvQuotedPrintable.h"
#include "norvane/http/nvUUEncode.h"
#include "norvane/platform/Component.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TStream;

// Transfer encodings; the numeric values 0..4 are part of the interface.
enum TnvEncodeMethod : int { cmNone, cmQuotedPrintable, cmBase64, cmUUEncode, cm8Bit };

// Raised for an unsupported method and for Base64 input outside the alphabet.
class NV_EXPORT EnvEncoderError : public Exception {
public:
    using Exception::Exception;
};

class TnvEncoder;

// Raised on the thread that runs the encoding: bytesProceed is the source position reached,
// totalBytes the source size.
using TnvEncoderProgressEvent =
    std::function<void(TnvEncoder& sender, std::int64_t bytesProceed, std::int64_t totalBytes)>;

// Converts byte streams to and from quoted-printable, Base64 and UUencode, and suggests an
// encoding for given data. Every operation uses EncodeMethod; sources are read from their current
// position to their end, and results are written at the destination's current position.
class NV_EXPORT TnvEncoder : public TComponent {
public:
    explicit TnvEncoder(TComponent* owner = nullptr);

    // Requested output line length; GetLineLength gives the one actually used.
    int CharsPerLine() const { return charsPerLine_; }
    void SetCharsPerLine(int value);
    // Values outside the enumeration are ignored.
    TnvEncodeMethod EncodeMethod() const { return encodeMethod_; }
    void SetEncodeMethod(TnvEncodeMethod value);
    // When set, encoding inserts no line breaks of its own (UU lines still end where the format
    // needs it).
    bool SuppressCrlf() const { return suppressCrlf_; }
    void SetSuppressCrlf(bool value);
    // Bytes read per step when decoding Base64; values below 1 are ignored.
    int BatchSize() const { return batchSize_; }
    void SetBatchSize(int value);

    // Fired when an encoding or a quoted-printable or UU decoding starts and ends, and after each
    // batch of a Base64 decoding. Not fired for an empty source.
    TnvEncoderProgressEvent OnProgress;

    void Encode(TStream& source, TStream& destination);
    void Decode(TStream& source, TStream& destination);
    std::string EncodeToString(TStream& source);
    std::string EncodeString(const std::string& bytes);
    void DecodeString(const std::string& text, TStream& destination);

    // Encodes with `method` and no line breaks, without an encoder of the caller's own:
    // EncodeText(credentials, cmBase64) gives the Base64 of a byte string on one line.
    static std::string EncodeText(const std::string& bytes, TnvEncodeMethod method);

    // cmNone for short-lined seven-bit text, cmQuotedPrintable for long lines or a few eight-bit
    // bytes, cmBase64 for control bytes or mostly eight-bit data. Reads the stream from its
    // position and leaves it where the decision was made.
    TnvEncodeMethod GetPreferredEncoding(TStream& stream);

    // The effective line length for the current method.
    int GetLineLength() const;

protected:
    virtual void DoProgress(std::int64_t bytesProceed, std::int64_t totalBytes);

private:
    // Bytes of source per output line of the Base64 and UU encodings.
    std::int64_t BytesPerLine(std::int64_t sourceSize) const;

    int charsPerLine_ = 76;
    TnvEncodeMethod encodeMethod_ = cmBase64;
    bool suppressCrlf_ = false;
    int batchSize_ = 8192;
};

}  // namespace nv
