#include "norvane/content/nvMailMessage.h"

#include <algorithm>
#include <cmath>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Clock.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/FileUtils.h"

namespace nv {

namespace {

const char* const kPriorityTexts[] = {"Low", "", "High"};
const char* const kXPriorities[] = {"5", "3", "1"};
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

std::string ZoneText(TDateTime local) {
    TDateTime utc = local;
    if (!LocalToUtc(local, utc)) utc = local;
    const int minutes = static_cast<int>(std::lround((local - utc) * 1440));
    return Format("%c%02d%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60, std::abs(minutes) % 60);
}

std::string DateText(TDateTime local) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeDate(local, year, month, day);
    DecodeTime(local, hour, minute, second, millisecond);
    const auto days = static_cast<std::int64_t>(std::floor(local));
    const int weekDay = static_cast<int>(((days + 6) % 7 + 7) % 7);  // 30 December 1899 was a Saturday
    return Format("%s, %d %s %04d %02d:%02d:%02d %s", kDayNames[weekDay], day, MonthNames[month - 1], year, hour,
                  minute, second, ZoneText(local).c_str());
}

std::string EncodedName(const TnvMailMessage& message, const TnvEmailAddressItem& item) {
    TnvEmailAddressItem encoded;
    encoded.Assign(&item);
    const TnvEncodeMethod method = message.HeaderEncoding() != cmNone ? message.HeaderEncoding() : message.Encoding();
    // One word, whatever its length: a folded name would not be read back as one. A plain
    // ASCII name stays readable, quoted where it needs it.
    const bool ascii = std::all_of(item.Name().begin(), item.Name().end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) encoded.SetName(EncodeHeaderText(item.Name(), message.CharSet(), method, 100000));
    return encoded.FullAddress();
}

std::string EncodedList(const TnvMailMessage& message, const TnvEmailAddressList& list) {
    std::string text;
    for (int i = 0; i < list.Count(); ++i) {
        if (i > 0) text += ", ";
        text += EncodedName(message, *list.Items(i));
    }
    return text;
}

}  // namespace

std::string GenerateMessageBoundary() {
    const std::uint32_t ticks = GetTickCount();
    const auto first = static_cast<std::int32_t>(ticks);
    const auto second = static_cast<std::int32_t>(GetTickCount()) / 2;
    return Format("Mark=_%d%d%d", first, second, RandomBelow(1000));
}

TnvMailMessage::TnvMailMessage(TComponent* owner) : TComponent(owner) {
    RegisterKnownFields();
    date_ = Now();
    auto changed = [this](TStringList&) { Changed(); };
    references_.OnChange = changed;
    newsGroups_.OnChange = changed;
    extraFields_.OnChange = changed;
}

TnvMailMessage::~TnvMailMessage() {
    Destroying();
    bodies_.Clear();
}

void TnvMailMessage::RegisterKnownFields() {
    knownFieldNames_ = {"Content-Type", "Content-Disposition", "Content-Transfer-Encoding", "From", "To", "Cc", "Bcc",
                        "Subject", "Date", "Importance", "X-Priority", "X-MSMail-Priority", "X-MimeOLE", "Reply-To",
                        "Disposition-Notification-To", "Message-ID", "MIME-Version", "Newsgroups", "References"};
}

int TnvMailMessage::NestingDepth() const {
    int depth = 0;
    for (const TnvMailMessage* outer = parent_; outer != nullptr; outer = outer->parent_) ++depth;
    return depth;
}

void TnvMailMessage::SetMaxNestingDepth(int value) {
    if (value >= 0) maxNestingDepth_ = value;
}

TnvMailMessage* TnvMailMessage::Outermost() {
    TnvMailMessage* message = this;
    while (message->parent_ != nullptr) message = message->parent_;
    return message;
}

void TnvMailMessage::Changed() {
    if (parent_ != nullptr) {
        parent_->Changed();
        return;
    }
    if (updateCount_ == 0 && !IsLoading() && !IsDestroying()) DoChanged();
}

void TnvMailMessage::EndUpdate() {
    if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TnvMailMessage::DoChanged() {
    if (OnChanged) OnChanged(*this);
}

void TnvMailMessage::DoSaveAttachment(TnvMessageBody& body, const std::string& fileName,
                                      std::unique_ptr<TStream>& data, bool& handled) {
    TnvMailMessage* target = Outermost();
    if (target != this) return target->DoSaveAttachment(body, fileName, data, handled);
    if (OnSaveAttachment) OnSaveAttachment(*this, body, fileName, data, handled);
}

void TnvMailMessage::DoLoadAttachment(TnvMessageBody& body, const std::string& fileName,
                                      std::unique_ptr<TStream>& data, bool& handled) {
    TnvMailMessage* target = Outermost();
    if (target != this) return target->DoLoadAttachment(body, fileName, data, handled);
    if (OnLoadAttachment) OnLoadAttachment(*this, body, fileName, data, handled);
}

void TnvMailMessage::DoAttachmentSaved(TnvMessageBody& body, const std::string& fileName, TStream& data) {
    TnvMailMessage* target = Outermost();
    if (target != this) return target->DoAttachmentSaved(body, fileName, data);
    if (OnAttachmentSaved) OnAttachmentSaved(*this, body, fileName, data);
}

void TnvMailMessage::DoDataAdded(TnvMessageBody& body, TStream& data) {
    TnvMailMessage* target = Outermost();
    if (target != this) return target->DoDataAdded(body, data);
    if (OnDataAdded) OnDataAdded(*this, body, data);
}

void TnvMailMessage::DoEncodingProgress(TnvMessageBody& body, std::int64_t bytesProceed, std::int64_t totalBytes) {
    TnvMailMessage* target = Outermost();
    if (target != this) return target->DoEncodingProgress(body, bytesProceed, totalBytes);
    if (OnEncodingProgress) OnEncodingProgress(*this, body, bytesProceed, totalBytes);
}

void TnvMailMessage::SetText(std::string& member, const std::string& value) {
    if (value == member) return;
    member = value;
    Changed();
}

void TnvMailMessage::SetSubject(const std::string& value) { SetText(subject_, value); }
void TnvMailMessage::SetCharSet(const std::string& value) { SetText(charSet_, value); }
void TnvMailMessage::SetContentType(const std::string& value) { SetText(contentType_, value); }
void TnvMailMessage::SetContentSubType(const std::string& value) { SetText(contentSubType_, value); }
void TnvMailMessage::SetContentDisposition(const std::string& value) { SetText(contentDisposition_, value); }
void TnvMailMessage::SetMimeOLE(const std::string& value) { SetText(mimeOLE_, value); }
void TnvMailMessage::SetReplyTo(const std::string& value) { SetText(replyTo_, value); }
void TnvMailMessage::SetReadReceiptTo(const std::string& value) { SetText(readReceiptTo_, value); }
void TnvMailMessage::SetMessageID(const std::string& value) { SetText(messageID_, value); }

void TnvMailMessage::SetPriority(TnvMessagePriority value) {
    if (value < mpLow || value > mpHigh || value == priority_) return;
    priority_ = value;
    Changed();
}

void TnvMailMessage::SetDate(TDateTime value) {
    if (value == date_) return;
    date_ = value;
    Changed();
}

void TnvMailMessage::SetMessageFormat(TnvMessageFormat value) {
    if (value < mfNone || value > mfUUencode || value == messageFormat_) return;
    messageFormat_ = value;
    Changed();
}

void TnvMailMessage::SetEncoding(TnvEncodeMethod value) {
    if (value < cmNone || value > cm8Bit || value == encoding_) return;
    encoding_ = value;
    Changed();
}

void TnvMailMessage::SetHeaderEncoding(TnvEncodeMethod value) {
    if (value < cmNone || value > cm8Bit || value == headerEncoding_) return;
    headerEncoding_ = value;
    Changed();
}

void TnvMailMessage::SetCharsPerLine(int value) {
    if (value <= 12 || value == charsPerLine_) return;
    charsPerLine_ = value;
    Changed();
}

void TnvMailMessage::Clear() {
    BeginUpdate();
    bodies_.Clear();
    subject_.clear();
    from_.Clear();
    toList_.Clear();
    ccList_.Clear();
    bccList_.Clear();
    priority_ = mpNormal;
    date_ = Now();
    charSet_ = "iso-8859-1";
    contentType_ = "text/plain";
    contentSubType_.clear();
    contentDisposition_.clear();
    messageFormat_ = mfNone;
    encoding_ = cmNone;
    headerEncoding_ = cmNone;
    mimeOLE_.clear();
    replyTo_.clear();
    references_.Clear();
    newsGroups_.Clear();
    extraFields_.Clear();
    readReceiptTo_.clear();
    messageID_.clear();
    charsPerLine_ = 76;
    boundary_.clear();
    Changed();
    EndUpdate();
}

bool TnvMailMessage::IsMultipart() const {
    // A nested message always is: its part's header has announced a boundary. So is a message
    // of a multipart type, whatever its number of bodies: written without a boundary it could
    // not be read.
    return bodies_.Count() > 1 || parent_ != nullptr || (IsParsing() && !boundary_.empty()) ||
           LowerCase(Trim(contentType_)).starts_with("multipart/");
}

void TnvMailMessage::NewBoundary() {
    // Never the boundary of an enclosing message, which would end that one here.
    for (;;) {
        boundary_ = GenerateMessageBoundary();
        bool clash = false;
        for (TnvMailMessage* outer = parent_; outer != nullptr; outer = outer->parent_)
            clash = clash || outer->boundary_ == boundary_;
        if (!clash) return;
    }
}

void TnvMailMessage::WriteContentType(TStringList& lines) {
    if (messageFormat_ == mfUUencode) return;
    TStringList values;
    if (IsMultipart()) {
        values.Add(Trim(contentType_).starts_with("multipart/") ? Trim(contentType_) : "multipart/mixed");
        if (!contentSubType_.empty()) values.Add("type=\"" + contentSubType_ + "\"");
        values.Add("boundary=\"" + boundary_ + "\"");
    } else {
        values.Add(Trim(contentType_).empty() ? "text/plain" : Trim(contentType_));
        if (!charSet_.empty()) values.Add("charset=\"" + charSet_ + "\"");
    }
    AddHeaderListField(lines, values, "Content-Type", ";");
}

void TnvMailMessage::ParseSinglePartFields(const TStringList& lines, const TStringList& index) {
    ParseContentType(lines, index);
    encoding_ = EncodingOfName(GetHeaderFieldValue(lines, index, "Content-Transfer-Encoding"));
    contentDisposition_ = GetHeaderParameter(GetHeaderFieldValue(lines, index, "Content-Disposition"), "");
}

void TnvMailMessage::ParseContentType(const TStringList& lines, const TStringList& index) {
    const bool mime = index.IndexOf("content-type") >= 0 || index.IndexOf("mime-version") >= 0;
    messageFormat_ = mime ? mfMIME : mfUUencode;
    const std::string type = GetHeaderFieldValue(lines, index, "Content-Type");
    if (type.empty()) return;
    contentType_ = GetHeaderParameter(type, "");
    contentSubType_ = GetHeaderParameter(type, "type=");
    boundary_ = GetHeaderParameter(type, "boundary=");
    const std::string charSet = GetHeaderParameter(type, "charset=");
    if (!charSet.empty()) charSet_ = charSet;
}

void TnvMailMessage::BuildBodyLines(TStringList& lines) {
    if (boundary_.empty()) NewBoundary();
    const bool uu = messageFormat_ == mfUUencode;
    const bool multipart = IsMultipart();
    for (int i = 0; i < bodies_.Count(); ++i) {
        TnvMessageBody* body = bodies_.Items(i);
        auto* attachment = dynamic_cast<TnvAttachmentBody*>(body);
        if (!uu && multipart) {
            lines.Add("--" + boundary_);
            body->WriteHeader(lines);
            lines.Add("");
        }
        if (uu && attachment) lines.Add("begin 644 " + ExtractFileName(attachment->FileName()));
        body->Encode(lines);
        if (uu && attachment) lines.Add("end");
        if (multipart) lines.Add("");
    }
    if (!uu && multipart) lines.Add("--" + boundary_ + "--");
}

void TnvMailMessage::BuildMessage(TStringList& lines) {
    const TnvEncodeMethod method = headerEncoding_ != cmNone ? headerEncoding_ : encoding_;
    NewBoundary();
    AddHeaderField(lines, "From", EncodedName(*this, from_));
    AddHeaderField(lines, "To", EncodedList(*this, toList_));
    AddHeaderField(lines, "Cc", EncodedList(*this, ccList_));
    AddHeaderField(lines, "Subject", EncodeHeaderText(subject_, charSet_, method, charsPerLine_ - 9));
    AddHeaderField(lines, "Date", DateText(date_));
    if (priority_ != mpNormal) {
        AddHeaderField(lines, "Importance", kPriorityTexts[priority_]);
        AddHeaderField(lines, "X-Priority", kXPriorities[priority_]);
        AddHeaderField(lines, "X-MSMail-Priority", kPriorityTexts[priority_]);
    }
    AddHeaderField(lines, "X-MimeOLE", mimeOLE_);
    AddHeaderField(lines, "Reply-To", replyTo_);
    AddHeaderField(lines, "Disposition-Notification-To", readReceiptTo_);
    AddHeaderField(lines, "Message-ID", messageID_);
    AddHeaderField(lines, "Newsgroups", newsGroups_.Join(","));
    AddHeaderField(lines, "References", references_.Join(" "));
    if (messageFormat_ != mfUUencode) {
        AddHeaderField(lines, "MIME-Version", "1.0");
        WriteContentType(lines);
        if (!IsMultipart()) {
            AddHeaderField(lines, "Content-Transfer-Encoding", EncodingName(encoding_));
            AddHeaderField(lines, "Content-Disposition", contentDisposition_);
        }
    }
    lines.AddStrings(extraFields_);
    lines.Add("");
    BuildBodyLines(lines);
}

std::string TnvMailMessage::MessageText() {
    TStringList lines;
    BuildMessage(lines);
    return lines.Text();
}

}  // namespace nv
