#include "norvane/content/nvMultipartBody.h"

#include "norvane/content/nvMailMessage.h"
#include "norvane/http/nvUtils.h"

namespace nv {

TnvMultipartBody::TnvMultipartBody(TnvMessageBodies* bodies)
    : TnvMessageBody(bodies), inner_(std::make_unique<TnvMailMessage>()) {
    inner_->parent_ = &bodies->Message();
    SetContentType("multipart/mixed");
    SetEncoding(cmNone);
}

TnvMultipartBody::~TnvMultipartBody() = default;

TnvMessageBody* TnvMultipartBody::Clone(TnvMessageBodies* bodies) const {
    auto* copy = new TnvMultipartBody(bodies);
    copy->Assign(this);
    copy->inner_->contentSubType_ = inner_->contentSubType_;
    copy->inner_->boundary_ = inner_->boundary_;
    copy->inner_->bodies_.Assign(&inner_->bodies_);
    return copy;
}

TnvMessageBodies& TnvMultipartBody::Bodies() { return inner_->Bodies(); }
const std::string& TnvMultipartBody::ContentSubType() const { return inner_->ContentSubType(); }
void TnvMultipartBody::SetContentSubType(const std::string& value) { inner_->SetContentSubType(value); }
const std::string& TnvMultipartBody::Boundary() const { return inner_->Boundary(); }

void TnvMultipartBody::WriteHeader(TStringList& lines) {
    inner_->NewBoundary();
    TStringList type{ContentType()};
    if (!ContentSubType().empty()) type.Add("type=\"" + ContentSubType() + "\"");
    type.Add("boundary=\"" + Boundary() + "\"");
    AddHeaderListField(lines, type, "Content-Type", ";");
    lines.AddStrings(ExtraFields());
    lines.Add("");
}

void TnvMultipartBody::ParseHeader(const TStringList& lines, const TStringList& index) {
    TnvMessageBody::ParseHeader(lines, index);
    const std::string type = GetHeaderFieldValue(lines, index, "Content-Type");
    inner_->contentSubType_ = GetHeaderParameter(type, "type=");
    inner_->boundary_ = GetHeaderParameter(type, "boundary=");
}

std::unique_ptr<TStream> TnvMultipartBody::GetData() {
    TStringList lines;
    inner_->BuildBodyLines(lines);
    return std::make_unique<TMemoryStream>(lines.Text());
}

std::unique_ptr<TStream> TnvMultipartBody::CreateDataStream() { return std::make_unique<TMemoryStream>(); }

void TnvMultipartBody::DataAdded(TStream& data) {
    data.SetPosition(0);
    TStringList lines;
    lines.SetText(StreamRest(data));
    inner_->ParseBodyLines(lines, -1, 0, lines.Count());
    for (int i = 0; i < inner_->Bodies().Count(); ++i) {
        TnvMessageBody* body = inner_->Bodies().Items(i);
        body->encodedStart_ += EncodedStart();
        body->encodedEnd_ += EncodedStart();
    }
    data.SetPosition(0);
    Message().DoDataAdded(*this, data);
}

void TnvMultipartBody::ParseLines(const TStringList& lines, int start, int stop) {
    encodedStart_ = start;
    encodedEnd_ = stop - 1;
    // The nested parts number their lines in the same list, so their ranges need no shift.
    inner_->ParseBodyLines(lines, -1, start, stop);
    // The part's data for OnDataAdded is made only now, after the nested parts have freed
    // theirs: at no time is more than one level's copy held.
    std::string text;
    for (int i = start; i < stop; ++i) text += lines[i] + "\r\n";
    if (text.size() >= 2) text.resize(text.size() - 2);
    TMemoryStream data(std::move(text));
    Message().DoDataAdded(*this, data);
}

void TnvMultipartBody::Clear() {
    TnvMessageBody::Clear();
    SetContentType("multipart/mixed");
    SetEncoding(cmNone);
    inner_->Clear();
}

void TnvMultipartBody::WriteData(TStream& stream) const {
    TnvMessageBody::WriteData(stream);
    WriteSizedText(stream, ContentSubType());
    inner_->Bodies().WriteItems(stream);
}

void TnvMultipartBody::ReadData(TStream& stream) {
    TnvMessageBody::ReadData(stream);
    SetContentSubType(ReadSizedText(stream));
    inner_->Bodies().Clear();
    inner_->Bodies().AppendItems(stream);
}

}  // namespace nv
