#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content/nvEmailAddress.h"
#include "http/nvEncoder.h"
#include "platform/Component.h"
#include "platform/DateTime.h"
#include "platform/Stream.h"
#include "platform/StringList.h"

namespace nv {

enum TnvMessageFormat { mfNone, mfMIME, mfUUencode };
enum TnvMessagePriority { mpLow, mpNormal, mpHigh };

class TnvMailMessage;
class TnvMessageBody;
class TnvMessageBodies;

// Asks for a stream: the one that receives a decoded attachment (OnSaveAttachment) or the one
// that supplies an attachment's data (OnLoadAttachment). The handler hands the stream over in
// `data` and sets `handled`; the message frees it when done.
using TnvGetBodyStreamEvent = std::function<void(TnvMailMessage& sender, TnvMessageBody& body,
                                                 const std::string& fileName, std::unique_ptr<TStream>& data,
                                                 bool& handled)>;
// After an attachment's data was decoded into `data` (positioned at its end).
using TnvAttachmentSavedEvent =
    std::function<void(TnvMailMessage& sender, TnvMessageBody& body, const std::string& fileName, TStream& data)>;
// After any body's data was decoded into `data`.
using TnvBodyDataAddedEvent = std::function<void(TnvMailMessage& sender, TnvMessageBody& body, TStream& data)>;
using TnvBodyEncodingProgress = std::function<void(TnvMailMessage& sender, TnvMessageBody& body,
                                                   std::int64_t bytesProceed, std::int64_t totalBytes)>;

// One MIME part. Every setter that changes a value counts as a change of the message.
class TnvMessageBody : public TPersistent {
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

// A text part: its lines, stored in CharSet.
class TnvTextBody : public TnvMessageBody {
public:
    explicit TnvTextBody(TnvMessageBodies* bodies);
    TnvMessageBody* Clone(TnvMessageBodies* bodies) const override;

    TStringList& Lines() { return lines_; }
    const std::string& CharSet() const { return charSet_; }
    void SetCharSet(const std::string& value);

    void WriteHeader(TStringList& lines) override;
    void ParseHeader(const TStringList& lines, const TStringList& index) override;
    std::unique_ptr<TStream> GetData() override;
    void Clear() override;
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) const override;

protected:
    std::unique_ptr<TStream> CreateDataStream() override;
    void DataAdded(TStream& data) override;

private:
    TStringList lines_;
    std::string charSet_;
};

// A file part. Its data comes from OnLoadAttachment, else from the file FileName; parsed data
// goes to the stream of OnSaveAttachment.
class TnvAttachmentBody : public TnvMessageBody {
public:
    explicit TnvAttachmentBody(TnvMessageBodies* bodies);
    TnvMessageBody* Clone(TnvMessageBodies* bodies) const override;

    const std::string& FileName() const { return fileName_; }
    // Outside parsing, also suggests Encoding from the data.
    virtual void SetFileName(const std::string& value);
    const std::string& ContentId() const { return contentId_; }
    void SetContentId(const std::string& value);

    // Uuencoded in a uuencoded message.
    TnvEncodeMethod EffectiveEncoding() const override;
    void WriteHeader(TStringList& lines) override;
    void ParseHeader(const TStringList& lines, const TStringList& index) override;
    std::unique_ptr<TStream> GetData() override;
    void Clear() override;
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) const override;

protected:
    std::unique_ptr<TStream> CreateDataStream() override;
    void DataAdded(TStream& data) override;
    void RegisterKnownFields() override;
    // Writes Content-Disposition; images only when one is set.
    virtual bool WritesDisposition() const { return true; }
    // The data, or null; with `probing`, a missing file gives null instead of an error.
    std::unique_ptr<TStream> LoadData(bool probing);
    // The Subject of the message that a message/rfc822 part holds after its header.
    std::string EmbeddedSubject(const TStringList& lines, const TStringList& index) const;

    friend class TnvMailMessage;
    std::string fileName_;
    std::string contentId_;
};

// An inline image: Base64 by default, with a content id and an image type from its file name.
class TnvImageBody : public TnvAttachmentBody {
public:
    explicit TnvImageBody(TnvMessageBodies* bodies);
    TnvMessageBody* Clone(TnvMessageBodies* bodies) const override;
    void SetFileName(const std::string& value) override;
    void Clear() override;

protected:
    bool WritesDisposition() const override { return !ContentDisposition().empty(); }
};

// A nested multipart part; its bodies are kept by an inner message that it owns.
class TnvMultipartBody : public TnvMessageBody {
public:
    explicit TnvMultipartBody(TnvMessageBodies* bodies);
    ~TnvMultipartBody() override;
    TnvMessageBody* Clone(TnvMessageBodies* bodies) const override;

    TnvMessageBodies& Bodies();
    const std::string& ContentSubType() const;
    void SetContentSubType(const std::string& value);
    const std::string& Boundary() const;

    TnvEncodeMethod EffectiveEncoding() const override { return cmNone; }
    void WriteHeader(TStringList& lines) override;
    void ParseHeader(const TStringList& lines, const TStringList& index) override;
    std::unique_ptr<TStream> GetData() override;
    void Clear() override;
    // Its content subtype and its bodies, nested lists included.
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) const override;

protected:
    bool HasEncodedSize() const override { return false; }
    std::unique_ptr<TStream> CreateDataStream() override;
    void DataAdded(TStream& data) override;

private:
    friend class TnvMailMessage;
    // Parses lines[start..stop) of the message being parsed as this part's bodies, in place:
    // no copy of them is held while the nested parts are parsed.
    void ParseLines(const TStringList& lines, int start, int stop);
    std::unique_ptr<TnvMailMessage> inner_;
};

// The ordered, owned parts of a message.
class TnvMessageBodies : public TPersistent {
public:
    explicit TnvMessageBodies(TnvMailMessage* message) : message_(message) {}

    TnvMailMessage& Message() const { return *message_; }
    int Count() const { return static_cast<int>(items_.size()); }
    TnvMessageBody* Items(int index) const;
    // A new body of class T at the end.
    template <class T>
    T* Add() {
        auto* body = new T(this);
        Append(std::unique_ptr<TnvMessageBody>(body));
        return body;
    }
    void Delete(int index);
    void Clear();
    // Copies every body of another TnvMessageBodies.
    void Assign(const TPersistent* source) override;

    // The persisted list ("Items"): each body's class name and its data. Reading replaces the
    // bodies, with one change notification, only when the whole list was read: a cut or damaged
    // list or an unknown class name raises EReadError and leaves them as they were.
    void WriteItems(TStream& stream) const;
    void ReadItems(TStream& stream);

private:
    friend class TnvMessageBody;
    friend class TnvMultipartBody;
    void Append(std::unique_ptr<TnvMessageBody> body);
    // Appends the bodies of a persisted list as they are read.
    void AppendItems(TStream& stream);
    TnvMailMessage* message_;
    std::vector<std::unique_ptr<TnvMessageBody>> items_;
};

// An e-mail message: its header data as properties and its MIME parts, converted to and from
// their text form.
class TnvMailMessage : public TComponent {
public:
    explicit TnvMailMessage(TComponent* owner = nullptr);
    ~TnvMailMessage() override;

    TnvMessageBodies& Bodies() { return bodies_; }
    void SetBodies(const TnvMessageBodies& value) { bodies_.Assign(&value); }
    const std::string& Subject() const { return subject_; }
    void SetSubject(const std::string& value);
    TnvEmailAddressItem& From() { return from_; }
    TnvEmailAddressList& ToList() { return toList_; }
    TnvEmailAddressList& CCList() { return ccList_; }
    TnvEmailAddressList& BCCList() { return bccList_; }
    TnvMessagePriority Priority() const { return priority_; }
    void SetPriority(TnvMessagePriority value);
    TDateTime Date() const { return date_; }
    void SetDate(TDateTime value);
    const std::string& CharSet() const { return charSet_; }
    void SetCharSet(const std::string& value);
    const std::string& ContentType() const { return contentType_; }
    void SetContentType(const std::string& value);
    const std::string& ContentSubType() const { return contentSubType_; }
    void SetContentSubType(const std::string& value);
    const std::string& ContentDisposition() const { return contentDisposition_; }
    void SetContentDisposition(const std::string& value);
    TnvMessageFormat MessageFormat() const { return messageFormat_; }
    void SetMessageFormat(TnvMessageFormat value);
    TnvEncodeMethod Encoding() const { return encoding_; }
    void SetEncoding(TnvEncodeMethod value);
    TnvEncodeMethod HeaderEncoding() const { return headerEncoding_; }
    void SetHeaderEncoding(TnvEncodeMethod value);
    const std::string& MimeOLE() const { return mimeOLE_; }
    void SetMimeOLE(const std::string& value);
    const std::string& ReplyTo() const { return replyTo_; }
    void SetReplyTo(const std::string& value);
    TStringList& References() { return references_; }
    TStringList& NewsGroups() { return newsGroups_; }
    TStringList& ExtraFields() { return extraFields_; }
    const std::string& ReadReceiptTo() const { return readReceiptTo_; }
    void SetReadReceiptTo(const std::string& value);
    const std::string& MessageID() const { return messageID_; }
    void SetMessageID(const std::string& value);
    int CharsPerLine() const { return charsPerLine_; }
    void SetCharsPerLine(int value);
    const std::string& Boundary() const { return boundary_; }
    const TStringList& KnownFieldNames() const { return knownFieldNames_; }
    // How deep multipart parts nest when a message is parsed; a multipart part below that depth
    // is kept as an attachment holding its lines undecoded. Not changed by Clear; 0 or more.
    static constexpr int DefaultMaxNestingDepth = 100;
    int MaxNestingDepth() const { return maxNestingDepth_; }
    void SetMaxNestingDepth(int value);

    // After every outermost change.
    std::function<void(TnvMailMessage& sender)> OnChanged;
    TnvGetBodyStreamEvent OnSaveAttachment;
    TnvGetBodyStreamEvent OnLoadAttachment;
    TnvAttachmentSavedEvent OnAttachmentSaved;
    TnvBodyDataAddedEvent OnDataAdded;
    TnvBodyEncodingProgress OnEncodingProgress;

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    // Empties every field and body and restores the defaults, with one change notification.
    virtual void Clear();
    // More than one body, or parsing with a boundary.
    virtual bool IsMultipart() const;
    bool IsParsing() const { return parseCount_ > 0; }

    // The body part of the message source: boundaries, part headers and encoded data.
    void BuildBodyLines(TStringList& lines);
    // Reads the bodies from lines[start..]; the header before them must have been read (the
    // boundary and the content type come from there). A single-part message's lines start with
    // its header, which ends at the first empty line and is parsed into the body.
    void ParseBodies(const TStringList& lines, int start = 0);
    // The content type field lines of the message's own header.
    virtual void WriteContentType(TStringList& lines);
    virtual void ParseContentType(const TStringList& lines, const TStringList& index);

    // The whole message source: header fields, an empty line, the body lines. Bcc stays out of
    // it: every recipient would read it.
    void BuildMessage(TStringList& lines);
    std::string MessageText();
    // Replaces the message with the one in the source.
    void ParseMessage(const TStringList& lines);
    void SetMessageText(const std::string& text);

protected:
    virtual TnvMessageBody* CreateBody(const std::string& contentType, const std::string& disposition);
    virtual TnvMessageBody* CreateSingleBody();
    virtual TnvAttachmentBody* CreateUUBody(const std::string& fileName);
    virtual void DoChanged();
    virtual void DoSaveAttachment(TnvMessageBody& body, const std::string& fileName, std::unique_ptr<TStream>& data,
                                  bool& handled);
    virtual void DoLoadAttachment(TnvMessageBody& body, const std::string& fileName, std::unique_ptr<TStream>& data,
                                  bool& handled);
    virtual void DoAttachmentSaved(TnvMessageBody& body, const std::string& fileName, TStream& data);
    virtual void DoDataAdded(TnvMessageBody& body, TStream& data);
    virtual void DoEncodingProgress(TnvMessageBody& body, std::int64_t bytesProceed, std::int64_t totalBytes);
    virtual void RegisterKnownFields();

private:
    friend class TnvMessageBody;
    friend class TnvTextBody;
    friend class TnvAttachmentBody;
    friend class TnvMultipartBody;
    friend class TnvMessageBodies;
    void Changed();
    void SetText(std::string& member, const std::string& value);
    // The bodies in lines[bodyStart..stop). A single part's header starts at headerStart, or
    // there is none (-1): a nested part's lines hold only its bodies.
    void ParseBodyLines(const TStringList& lines, int headerStart, int bodyStart, int stop);
    void ParseMultipart(const TStringList& lines, int start, int stop);
    void ParseSinglePart(const TStringList& lines, int headerStart, int bodyStart, int stop);
    // The fields of a message header that a single part takes: content type, transfer encoding
    // and disposition.
    void ParseSinglePartFields(const TStringList& lines, const TStringList& index);
    // How many multipart parts hold this message: 0 for the outermost one.
    int NestingDepth() const;
    // A nested message takes its settings and events from the message that holds it.
    TnvMailMessage* Outermost();
    void NewBoundary();

    TnvMessageBodies bodies_{this};
    std::string subject_;
    TnvEmailAddressItem from_;
    TnvEmailAddressList toList_, ccList_, bccList_;
    TnvMessagePriority priority_ = mpNormal;
    TDateTime date_ = 0;
    std::string charSet_ = "iso-8859-1";
    std::string contentType_ = "text/plain";
    std::string contentSubType_;
    std::string contentDisposition_;
    TnvMessageFormat messageFormat_ = mfNone;
    TnvEncodeMethod encoding_ = cmNone;
    TnvEncodeMethod headerEncoding_ = cmNone;
    std::string mimeOLE_;
    std::string replyTo_;
    TStringList references_, newsGroups_, extraFields_;
    std::string readReceiptTo_;
    std::string messageID_;
    int charsPerLine_ = 76;
    std::string boundary_;
    int updateCount_ = 0;
    int parseCount_ = 0;
    TStringList knownFieldNames_;
    int maxNestingDepth_ = DefaultMaxNestingDepth;
    TnvMailMessage* parent_ = nullptr;  // the message of a nested multipart's inner message
    // While a part's header is parsed: where its lines end.
    int partEnd_ = 0;
};

// Makes a body of a registered class name ("TnvTextBody") for `bodies`, without adding it there.
// The four body classes above are registered from the start. Raises EReadError for an unknown
// name.
using TnvMessageBodyFactory = std::function<std::unique_ptr<TnvMessageBody>(TnvMessageBodies* bodies)>;
void RegisterMessageBodyClass(const std::string& className, TnvMessageBodyFactory factory);
std::unique_ptr<TnvMessageBody> CreateMessageBody(const std::string& className, TnvMessageBodies* bodies);

// "Mark=_" with the tick count, half the tick count and a random number below 1000.
std::string GenerateMessageBoundary();
// Encoded words (RFC 2047) for a header text, folded onto CR LF separated lines of about
// maxLength characters; plain text stays plain when the encoding allows it.
std::string EncodeHeaderText(const std::string& text, const std::string& charSet, TnvEncodeMethod encoding,
                             int maxLength);
// One encoded word ("=?charset?B?...?="), or the text itself when the chosen encoding has no
// letter. cmNone lets the data choose.
std::string EncodeWord(const std::string& text, const std::string& charSet, TnvEncodeMethod encoding);
// The native text of a header value with encoded words; text without them is converted from
// `charSet`.
std::string DecodeHeaderText(const std::string& text, const std::string& charSet);
// The transfer encoding's name in Content-Transfer-Encoding ("" for uuencode) and back.
std::string EncodingName(TnvEncodeMethod method);
TnvEncodeMethod EncodingOfName(const std::string& name);

}  // namespace nv
