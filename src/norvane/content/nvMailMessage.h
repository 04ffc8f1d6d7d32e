#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norvane/content/nvAttachmentBody.h"
#include "norvane/content/nvEmailAddress.h"
#include "norvane/content/nvImageBody.h"
#include "norvane/content/nvMailHeaderText.h"
#include "norvane/content/nvMessageBodies.h"
#include "norvane/content/nvMultipartBody.h"
#include "norvane/content/nvTextBody.h"
#include "norvane/http/nvEncoder.h"
#include "norvane/platform/Component.h"
#include "norvane/platform/DateTime.h"
#include "norvane/platform/Stream.h"
#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

namespace nv {

enum TnvMessageFormat { mfNone, mfMIME, mfUUencode };
enum TnvMessagePriority { mpLow, mpNormal, mpHigh };

class TnvMailMessage;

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

// An e-mail message: its header data as properties and its MIME parts, converted to and from
// their text form.
class NV_EXPORT TnvMailMessage : public TComponent {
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

// "Mark=_" with the tick count, half the tick count and a random number below 1000.
NV_EXPORT std::string GenerateMessageBoundary();

}  // namespace nv
