#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "norvane/http/nvEncoder.h"
#include "norvane/platform/Persistent.h"
#include "norvane/platform/Stream.h"
#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TnvMailMessage;
class TnvMessageBodies;

// One MIME part. Every setter that changes a value counts as a change of the message.
class NV_EXPORT TnvMessageBody : public TPersistent {
public:
    explicit TnvMessageBody(TnvMessageBodies* bodies);
    ~TnvMessageBody() override;

    TnvMailMessage& Message() const;
    // A copy of this body, of its own class, in `bodies`.
    virtual TnvMessageBody* Clone(TnvMessageBodies* bodies) const = 0;
    void Assign(const TPersistent* source) override;

    const std::string& ContentType() const { return contentType_; }
    void SetContentType(const std::string& value);
    TnvEncodeMethod Encoding() const { return encoding_; }
    void SetEncoding(TnvEncodeMethod value);
    const std::string& ContentDisposition() const { return contentDisposition_; }
    void SetContentDisposition(const std::string& value);
    // "Name: value" lines written after the part's own fields; parsing fills it with the fields
    // the part does not know.
    TStringList& ExtraFields() { return extraFields_; }
    const TStringList& KnownFieldNames() const { return knownFieldNames_; }
    // The part's header lines as parsed.
    const TStringList& RawHeader() const { return rawHeader_; }
    // Size and line range (0-based, in the parsed lines) of the parsed part.
    std::int64_t EncodedSize() const { return encodedSize_; }
    int EncodedLines() const { return encodedLines_; }
    int EncodedStart() const { return encodedStart_; }
    int EncodedEnd() const { return encodedEnd_; }

    // Its own encoding in a multipart message, else the message's; an attachment of a uuencoded
    // message is always uuencoded.
    virtual TnvEncodeMethod EffectiveEncoding() const;
    virtual void WriteHeader(TStringList& lines);
    // `index` is the header's field index (BuildFieldIndex).
    virtual void ParseHeader(const TStringList& lines, const TStringList& index);
    // A new stream with the body's data, or null when there is none.
    virtual std::unique_ptr<TStream> GetData() = 0;
    // Appends the encoded data lines.
    void Encode(TStringList& lines);
    // Decodes a part's data (lines joined by CR LF) into the body.
    void ReceiveData(const std::string& encoded, int startLine, int lineCount);
    virtual void Clear();

    // The persisted form of the body's own fields (not the parse results: raw header, sizes,
    // line ranges). ReadData reads what WriteData wrote, in the same order; damaged data raises
    // EReadError. Attachments keep their file name, not the file's bytes.
    virtual void ReadData(TStream& stream);
    virtual void WriteData(TStream& stream) const;

protected:
    virtual bool HasEncodedSize() const { return true; }
    // Where decoded data goes; null: nowhere.
    virtual std::unique_ptr<TStream> CreateDataStream() = 0;
    virtual void DataAdded(TStream& data) = 0;
    virtual void RegisterKnownFields();
    void Changed();

    TStringList knownFieldNames_;

private:
    friend class TnvMailMessage;
    friend class TnvMultipartBody;
    TnvMessageBodies* bodies_;
    std::string contentType_;
    TnvEncodeMethod encoding_ = cmNone;
    std::string contentDisposition_;
    TStringList extraFields_;
    TStringList rawHeader_;
    std::int64_t encodedSize_ = 0;
    int encodedLines_ = 0;
    int encodedStart_ = 0;
    int encodedEnd_ = 0;
    TnvEncoder encoder_;
};

// A list of lines in the persisted form of the bodies (its count and its texts; a number is 32
// bits, a text its length and its bytes). Damaged data raises EReadError.
NV_EXPORT void WriteBodyLines(TStream& stream, const TStringList& lines);
NV_EXPORT TStringList ReadBodyLines(TStream& stream);
// The bytes from the stream's position to its end.
NV_EXPORT std::string StreamRest(TStream& stream);
// A random number in 0..limit-1, for boundaries and content ids.
NV_EXPORT int RandomBelow(int limit);

}  // namespace nv
