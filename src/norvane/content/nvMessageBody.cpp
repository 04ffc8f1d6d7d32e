#include "norvane/content/nvMessageBody.h"

#include <random>

#include "norvane/content/nvMailHeaderText.h"
#include "norvane/content/nvMailMessage.h"
#include "norvane/http/nvUtils.h"
#include "norvane/platform/Exception.h"

namespace nv {

namespace {

[[noreturn]] void Damaged() { throw EReadError("Message body data is damaged"); }

TnvEncodeMethod ReadEncoding(TStream& stream) {
    const std::int32_t value = ReadInt32(stream);
    if (value < cmNone || value > cm8Bit) Damaged();
    return static_cast<TnvEncodeMethod>(value);
}

}  // namespace

void WriteBodyLines(TStream& stream, const TStringList& lines) {
    WriteInt32(stream, lines.Count());
    for (int i = 0; i < lines.Count(); ++i) WriteSizedText(stream, lines[i]);
}

TStringList ReadBodyLines(TStream& stream) {
    TStringList lines;
    for (std::int32_t i = ReadCount(stream, sizeof(std::int32_t)); i > 0; --i) lines.Add(ReadSizedText(stream));
    return lines;
}

std::string StreamRest(TStream& stream) {
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(stream.Size() - stream.Position(), 0)), '\0');
    bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()))));
    return bytes;
}

int RandomBelow(int limit) {
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, limit - 1)(generator);
}

TnvMessageBody::TnvMessageBody(TnvMessageBodies* bodies) : bodies_(bodies) {
    encoding_ = bodies->Message().Encoding();
    knownFieldNames_ = {"Content-Type", "Content-Transfer-Encoding", "Content-Disposition"};
    encoder_.OnProgress = [this](TnvEncoder&, std::int64_t proceed, std::int64_t total) {
        Message().DoEncodingProgress(*this, proceed, total);
    };
}

TnvMessageBody::~TnvMessageBody() = default;

TnvMailMessage& TnvMessageBody::Message() const { return bodies_->Message(); }

void TnvMessageBody::Changed() { Message().Changed(); }

void TnvMessageBody::RegisterKnownFields() {}

void TnvMessageBody::Assign(const TPersistent* source) {
    const auto* body = dynamic_cast<const TnvMessageBody*>(source);
    if (body == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    contentType_ = body->contentType_;
    encoding_ = body->encoding_;
    contentDisposition_ = body->contentDisposition_;
    extraFields_ = body->extraFields_;
    rawHeader_ = body->rawHeader_;
    encodedSize_ = body->encodedSize_;
    encodedLines_ = body->encodedLines_;
    encodedStart_ = body->encodedStart_;
    encodedEnd_ = body->encodedEnd_;
    Changed();
}

void TnvMessageBody::SetContentType(const std::string& value) {
    if (value == contentType_) return;
    contentType_ = value;
    Changed();
}

void TnvMessageBody::SetEncoding(TnvEncodeMethod value) {
    if (value < cmNone || value > cm8Bit || value == encoding_) return;
    encoding_ = value;
    Changed();
}

void TnvMessageBody::SetContentDisposition(const std::string& value) {
    if (value == contentDisposition_) return;
    contentDisposition_ = value;
    Changed();
}

TnvEncodeMethod TnvMessageBody::EffectiveEncoding() const {
    return Message().IsMultipart() ? encoding_ : Message().Encoding();
}

void TnvMessageBody::WriteHeader(TStringList& lines) {
    AddHeaderField(lines, "Content-Transfer-Encoding", EncodingName(EffectiveEncoding()));
    lines.AddStrings(extraFields_);
}

void TnvMessageBody::ParseHeader(const TStringList& lines, const TStringList& index) {
    contentType_ = GetHeaderParameter(GetHeaderFieldValue(lines, index, "Content-Type"), "");
    contentDisposition_ = GetHeaderParameter(GetHeaderFieldValue(lines, index, "Content-Disposition"), "");
    encoding_ = EncodingOfName(GetHeaderFieldValue(lines, index, "Content-Transfer-Encoding"));
}

void TnvMessageBody::Encode(TStringList& lines) {
    std::unique_ptr<TStream> data = GetData();
    if (!data) return;
    encoder_.SetCharsPerLine(Message().CharsPerLine());
    const TnvEncodeMethod method = EffectiveEncoding();
    encoder_.SetEncodeMethod(method);
    TMemoryStream encoded;
    encoder_.Encode(*data, encoded);
    // Data that does not end with a line break ends with a soft one: the line break before the
    // next boundary is not part of it.
    if (method == cmQuotedPrintable && encoded.Size() > 0 && encoded.DataString().back() != '\n')
        encoded.WriteString("=\r\n");
    encoded.SetPosition(0);
    LoadTextLines(lines, encoded, false, 0, 65536);
}

void TnvMessageBody::ReceiveData(const std::string& encoded, int startLine, int lineCount) {
    std::unique_ptr<TStream> destination = CreateDataStream();
    encodedStart_ = startLine;
    encodedEnd_ = startLine + lineCount - 1;
    if (HasEncodedSize() && !encoded.empty()) {
        encodedSize_ = static_cast<std::int64_t>(encoded.size());
        encodedLines_ = lineCount;
    }
    if (!destination) return;
    std::string data = encoded;
    if (data.size() >= 2 && data.compare(data.size() - 2, 2, "\r\n") == 0) data.resize(data.size() - 2);
    const std::int64_t start = destination->Position();
    encoder_.SetEncodeMethod(EffectiveEncoding());
    try {
        TMemoryStream source(data);
        encoder_.Decode(source, *destination);
    } catch (const EnvEncoderError&) {
        // Kept as it came rather than lost.
        destination->SetPosition(start);
        destination->SetSize(start);
        destination->WriteString(data);
    }
    DataAdded(*destination);
}

void TnvMessageBody::Clear() {
    contentType_.clear();
    encoding_ = Message().Encoding();
    contentDisposition_.clear();
    extraFields_.Clear();
    rawHeader_.Clear();
    encodedSize_ = 0;
    encodedLines_ = encodedStart_ = encodedEnd_ = 0;
    Changed();
}

void TnvMessageBody::WriteData(TStream& stream) const {
    WriteSizedText(stream, contentType_);
    WriteInt32(stream, encoding_);
    WriteSizedText(stream, contentDisposition_);
    WriteBodyLines(stream, extraFields_);
}

void TnvMessageBody::ReadData(TStream& stream) {
    SetContentType(ReadSizedText(stream));
    SetEncoding(ReadEncoding(stream));
    SetContentDisposition(ReadSizedText(stream));
    extraFields_ = ReadBodyLines(stream);
    Changed();
}

}  // namespace nv
