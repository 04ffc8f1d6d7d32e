/*
 * Handles the attachment part of a mail message: its file name and content id, its header lines,
 * and the streams its data is loaded from and saved to. When loading, the message's handler is
 * asked first and the named file is the fallback. WriteHeader and ParseHeader translate between
 * the fields and the header text. The setters act on a new value, while parsing, cloning and
 * reading back assign the fields directly, so that no file is probed.
 */
#include "norvane/content/nvAttachmentBody.h"

#include <algorithm>
#include <functional>

#include "norvane/content/nvMailHeaderText.h"
#include "norvane/content/nvMailMessage.h"
#include "norvane/http/nvUtils.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Stream.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

// The encoding of a file name parameter. A name that a quoted parameter cannot hold as it is (a
// double quote or a back-slash would end or escape it, a line break would end the header line)
// goes as encoded words, which carry any byte; others keep the header encoding.
TnvEncodeMethod NameEncoding(const std::string& name, TnvEncodeMethod headerEncoding) {
    if (headerEncoding == cmQuotedPrintable || headerEncoding == cmBase64) return headerEncoding;
    const bool quotable = std::none_of(name.begin(), name.end(), [](char c) {
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    return quotable ? headerEncoding : cmQuotedPrintable;
}

// The file name that a Content-Description gives: ".dat" is added unless it ends with a full
// stop and three characters, and it is made a valid name.
std::string DescriptionFileName(const std::string& description) {
    if (description.empty()) return description;
    std::string name = description;
    // The fourth character from the end decides: "notes.txt" stays as it is, while "Report"
    // becomes "Report.dat" and "photo.jpeg" becomes "photo.jpeg.dat".
    if (name.size() < 4 || name[name.size() - 4] != '.') name += ".dat";
    return MakeValidFileName(name, "_");
}

}  // namespace

// Both kinds of slash count as separators, so "a/b\c.txt" gives "c.txt". A trailing slash, "." and
// ".." give an empty text, which ParseHeader takes as no name.
std::string BareFileName(const std::string& name) {
    const auto slash = name.find_last_of("/\\");
    std::string bare = slash == std::string::npos ? name : name.substr(slash + 1);
    return bare == "." || bare == ".." ? std::string() : bare;
}

TnvAttachmentBody::TnvAttachmentBody(TnvMessageBodies* bodies) : TnvMessageBody(bodies) {
    SetContentType("application/octet-stream");
    RegisterKnownFields();
}

void TnvAttachmentBody::RegisterKnownFields() {
    knownFieldNames_.Add("Content-Description");
    knownFieldNames_.Add("Content-ID");
}

TnvMessageBody* TnvAttachmentBody::Clone(TnvMessageBodies* bodies) const {
    auto* copy = new TnvAttachmentBody(bodies);
    copy->Assign(this);
    // Copied directly, since SetFileName would load the data and choose an encoding again. A new
    // field of this class also needs a place in Clear, WriteData and ReadData.
    copy->fileName_ = fileName_;
    copy->contentId_ = contentId_;
    return copy;
}

// Outside parsing, the encoding is chosen again from the data behind the new name. It stays as it
// is when LoadData gives nothing, as for a file that does not exist yet.
void TnvAttachmentBody::SetFileName(const std::string& value) {
    if (value == fileName_) return;
    fileName_ = value;
    if (!Message().IsParsing()) {
        if (std::unique_ptr<TStream> data = LoadData(true)) SetEncoding(TnvEncoder().GetPreferredEncoding(*data));
    }
    Changed();
}

void TnvAttachmentBody::SetContentId(const std::string& value) {
    if (value == contentId_) return;
    contentId_ = value;
    Changed();
}

// A handler that reports the load as handled has the final word, even with a null stream. With
// probing set, a missing file gives null instead of an attempt to open it, so a name can be set
// before its file exists.
std::unique_ptr<TStream> TnvAttachmentBody::LoadData(bool probing) {
    std::unique_ptr<TStream> data;
    bool handled = false;
    Message().DoLoadAttachment(*this, fileName_, data, handled);
    if (handled) return data;
    if (fileName_.empty() || (probing && !FileExists(fileName_))) return nullptr;
    return std::make_unique<TFileStream>(fileName_, fmOpenRead | fmShareDenyWrite);
}

std::unique_ptr<TStream> TnvAttachmentBody::GetData() { return LoadData(false); }

TnvEncodeMethod TnvAttachmentBody::EffectiveEncoding() const {
    return Message().MessageFormat() == mfUUencode ? cmUUEncode : TnvMessageBody::EffectiveEncoding();
}

void TnvAttachmentBody::WriteHeader(TStringList& lines) {
    const TnvMailMessage& message = Message();
    // Only the last component goes out, which keeps local directory names out of the message.
    const std::string name = ExtractFileName(fileName_);
    const TnvEncodeMethod headerEncoding = NameEncoding(
        name, message.HeaderEncoding() != cmNone ? message.HeaderEncoding() : message.Encoding());
    TStringList type{ContentType()};
    if (!fileName_.empty())
        type.Add("name=\"" + EncodeHeaderText(name, message.CharSet(), headerEncoding, message.CharsPerLine() - 8) +
                 "\"");
    AddHeaderListField(lines, type, "Content-Type", ";");
    AddHeaderField(lines, "Content-Transfer-Encoding", EncodingName(EffectiveEncoding()));
    if (WritesDisposition()) {
        TStringList disposition{ContentDisposition().empty() ? std::string("attachment") : ContentDisposition()};
        if (!fileName_.empty())
            disposition.Add("filename=\"" +
                            EncodeHeaderText(name, message.CharSet(), headerEncoding, message.CharsPerLine() - 12) +
                            "\"");
        AddHeaderListField(lines, disposition, "Content-Disposition", ";");
    }
    // The id is stored without angle brackets: "part1" is written as "<part1>", and ParseHeader
    // strips them again.
    if (!contentId_.empty()) AddHeaderField(lines, "Content-ID", "<" + contentId_ + ">");
    lines.AddStrings(ExtraFields());
}

void TnvAttachmentBody::ParseHeader(const TStringList& lines, const TStringList& index) {
    TnvMessageBody::ParseHeader(lines, index);
    const std::string& charSet = Message().CharSet();
    const std::string type = GetHeaderFieldValue(lines, index, "Content-Type");
    const std::string disposition = GetHeaderFieldValue(lines, index, "Content-Disposition");
    // A parameter in its plain or its extended (charset'language'%XX) form.
    auto parameter = [&](const std::string& value, const std::string& name) {
        const std::string extended = GetExtendedParameter(value, name);
        return extended.empty() ? DecodeHeaderText(GetParameter(value, name + "="), charSet) : extended;
    };
    auto valid = [](const std::string& name) { return name.empty() ? name : MakeValidFileName(name, "_"); };
    // The sources of the name, in order; the first that gives one wins.
    const std::function<std::string()> sources[] = {
        [&] { return parameter(disposition, "filename"); },
        [&] { return parameter(type, "filename"); },
        [&] {
            return DescriptionFileName(
                DecodeHeaderText(Trim(GetHeaderFieldValue(lines, index, "Content-Description")), charSet));
        },
        [&] { return valid(parameter(type, "name")); },
        [&] {
            // An attached message takes its own subject as a last resort: "Hello" gives
            // "Hello.eml".
            if (!SameText(ContentType(), "message/rfc822")) return std::string();
            const std::string subject = DecodeHeaderText(EmbeddedSubject(lines, index), charSet);
            return subject.empty() ? subject : valid(subject + ".eml");
        },
    };
    fileName_.clear();
    for (const auto& source : sources) {
        // Each source runs only when its turn comes. One that is reduced to nothing, such as "..",
        // counts as no name and the next is tried; if none gives a name, it stays empty.
        fileName_ = BareFileName(source());
        if (!fileName_.empty()) break;
    }
    contentId_ = StripQuotes(Trim(GetHeaderFieldValue(lines, index, "Content-ID")), '<', '>');
}

std::string TnvAttachmentBody::EmbeddedSubject(const TStringList& lines, const TStringList& index) const {
    // The embedded message begins after the empty line that ends this part's header.
    int headerEnd = 0;
    for (int entry = 0; entry < index.Count(); ++entry) headerEnd = std::max(headerEnd, FieldIndexLine(index, entry));
    // While parsing, the lines can go on past this part, so the search also stops at the part's
    // end.
    const int stop = Message().IsParsing() ? std::min(Message().partEnd_, lines.Count()) : lines.Count();
    while (headerEnd < stop && !lines[headerEnd].empty()) ++headerEnd;
    TStringList embedded;
    BuildFieldIndex(headerEnd + 1, lines, embedded, stop);
    return GetHeaderFieldValue(lines, embedded, "Subject");
}

// No file is created here: the stream is the one that the handler supplies, or null.
std::unique_ptr<TStream> TnvAttachmentBody::CreateDataStream() {
    std::unique_ptr<TStream> data;
    bool handled = false;
    Message().DoSaveAttachment(*this, fileName_, data, handled);
    return data;
}

void TnvAttachmentBody::DataAdded(TStream& data) {
    Message().DoDataAdded(*this, data);
    Message().DoAttachmentSaved(*this, fileName_, data);
}

void TnvAttachmentBody::Clear() {
    TnvMessageBody::Clear();
    SetContentType("application/octet-stream");
    fileName_.clear();
    contentId_.clear();
}

// ReadData takes the values back in this same order: base data, file name, content id. A change to
// one needs the same change in the other.
void TnvAttachmentBody::WriteData(TStream& stream) const {
    TnvMessageBody::WriteData(stream);
    WriteSizedText(stream, fileName_);
    WriteSizedText(stream, contentId_);
}

void TnvAttachmentBody::ReadData(TStream& stream) {
    TnvMessageBody::ReadData(stream);
    // Stored as they were: setting the name would suggest another encoding, or a new content id.
    fileName_ = ReadSizedText(stream);
    contentId_ = ReadSizedText(stream);
    Changed();
}

}  // namespace nv
