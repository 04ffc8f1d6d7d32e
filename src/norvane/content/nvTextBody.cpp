#include "norvane/content/nvTextBody.h"

#include "norvane/content/nvMailHeaderText.h"
#include "norvane/content/nvMailMessage.h"
#include "norvane/http/nvUtils.h"

namespace nv {

TnvTextBody::TnvTextBody(TnvMessageBodies* bodies) : TnvMessageBody(bodies) {
    SetContentType("text/plain");
    charSet_ = bodies->Message().CharSet();
    lines_.OnChange = [this](TStringList&) { Changed(); };
}

TnvMessageBody* TnvTextBody::Clone(TnvMessageBodies* bodies) const {
    auto* copy = new TnvTextBody(bodies);
    copy->Assign(this);
    copy->lines_ = lines_;
    copy->charSet_ = charSet_;
    return copy;
}

void TnvTextBody::SetCharSet(const std::string& value) {
    if (value == charSet_) return;
    charSet_ = value;
    Changed();
}

void TnvTextBody::WriteHeader(TStringList& lines) {
    TStringList type{ContentType()};
    if (!ContentType().empty() && !charSet_.empty()) type.Add("charset=\"" + charSet_ + "\"");
    AddHeaderListField(lines, type, "Content-Type", ";");
    TnvMessageBody::WriteHeader(lines);
}

void TnvTextBody::ParseHeader(const TStringList& lines, const TStringList& index) {
    TnvMessageBody::ParseHeader(lines, index);
    const std::string charSet = GetHeaderParameter(GetHeaderFieldValue(lines, index, "Content-Type"), "charset=");
    if (!charSet.empty()) charSet_ = charSet;
}

std::unique_ptr<TStream> TnvTextBody::GetData() {
    std::string text = lines_.Text();
    if (text.size() >= 3) text.resize(text.size() - 2);
    return std::make_unique<TMemoryStream>(ToCharSet(text, charSet_.empty() ? Message().CharSet() : charSet_));
}

std::unique_ptr<TStream> TnvTextBody::CreateDataStream() { return std::make_unique<TMemoryStream>(); }

void TnvTextBody::DataAdded(TStream& data) {
    data.SetPosition(0);
    const std::string bytes = StreamRest(data);
    AddTextLines(lines_, FromCharSet(bytes, charSet_.empty() ? Message().CharSet() : charSet_), false);
    data.SetPosition(0);
    Message().DoDataAdded(*this, data);
}

void TnvTextBody::Clear() {
    TnvMessageBody::Clear();
    SetContentType("text/plain");
    charSet_ = Message().CharSet();
    lines_.Clear();
}

void TnvTextBody::WriteData(TStream& stream) const {
    TnvMessageBody::WriteData(stream);
    WriteSizedText(stream, charSet_);
    WriteBodyLines(stream, lines_);
}

void TnvTextBody::ReadData(TStream& stream) {
    TnvMessageBody::ReadData(stream);
    SetCharSet(ReadSizedText(stream));
    lines_ = ReadBodyLines(stream);
}

}  // namespace nv
