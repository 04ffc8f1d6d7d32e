#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norvane/http/nvHttpHeader.h"
#include "norvane/platform/Component.h"
#include "norvane/platform/Stream.h"
#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TnvHttpRequest;
class TnvHttpRequestItem;
class TnvHtmlParser;
class TnvHtmlForm;

// Asks the handler for a stream of an item's data; the handler hands it over in `data` (or
// leaves it empty) and the request owns it from then on.
using TnvGetDataStreamEvent =
    std::function<void(TnvHttpRequest& sender, TnvHttpRequestItem& item, std::unique_ptr<TStream>& data)>;
// Reports the data parsed into an item; the stream stays the request's.
using TnvDataAddedEvent = std::function<void(TnvHttpRequest& sender, TnvHttpRequestItem& item, TStream& data)>;
// Lets the handler choose the form of a parsed page by setting `form`.
using TnvGetHtmlFormEvent = std::function<void(TnvHttpRequest& sender, TnvHtmlParser& parser, TnvHtmlForm*& form)>;

// One piece of a request body. An item made with a request joins that request's list and leaves
// it when destroyed; every change of a field is a change of the request.
class NV_EXPORT TnvHttpRequestItem : public TPersistent {
public:
    ~TnvHttpRequestItem() override;
    TnvHttpRequestItem(const TnvHttpRequestItem&) = delete;
    TnvHttpRequestItem& operator=(const TnvHttpRequestItem&) = delete;

    TnvHttpRequest* Request() const { return request_; }
    // Whether names and values are url-encoded (never under a multipart content type).
    bool EncodeValues() const { return encodeValues_; }
    void SetEncodeValues(bool value);

    // From an item of the same class: EncodeValues and the class's fields.
    void Assign(const TPersistent* source) override;

    // The persisted form: EncodeValues, then the class's strings. Reading raises EReadError for
    // data that is cut or damaged.
    virtual void ReadData(TStream& stream);
    virtual void WriteData(TStream& stream) const;
    // Takes what the item needs from the header lines of its part.
    virtual void ParseItemHeader(const TStringList& /*lines*/, const TStringList& /*index*/) {}
    // Appends received bytes to the item.
    virtual void AddData(const char* data, int size) = 0;
    // Reports the item's data to OnDataAdded.
    virtual void AfterAddData() = 0;
    // A new stream of the item's part of the body, at position 0; the caller owns it.
    virtual std::unique_ptr<TStream> GetData() = 0;

    // The text as it goes into the body: url-encoded unless EncodeValues is off or the request
    // is multipart.
    std::string EncodeValue(const std::string& text) const;

protected:
    TnvHttpRequestItem() = default;
    // Joins `request` (or none); the concrete classes call it once they are whole, so that the
    // request sees their class.
    void SetRequest(TnvHttpRequest* request);
    void SetField(std::string& field, const std::string& value);
    void Changed();
    // The request's character set, or none without a request.
    std::string CharSet() const;
    // Binary data of a parsed item: kept in the request's ReceiveStream, reported from there.
    void WriteReceivedData(const char* data, int size);
    void ReportReceivedData();

private:
    friend class TnvHttpRequest;
    TnvHttpRequest* request_ = nullptr;
    bool encodeValues_ = true;
};

// Binary data that OnLoadData supplies.
class NV_EXPORT TnvBinaryRequestItem : public TnvHttpRequestItem {
public:
    explicit TnvBinaryRequestItem(TnvHttpRequest* request);
    void AddData(const char* data, int size) override;
    void AfterAddData() override;
    std::unique_ptr<TStream> GetData() override;
};

// A text sent as it stands, in the request's character set.
class NV_EXPORT TnvTextRequestItem : public TnvHttpRequestItem {
public:
    explicit TnvTextRequestItem(TnvHttpRequest* request);
    const std::string& Text() const { return text_; }
    void SetText(const std::string& value) { SetField(text_, value); }

    void Assign(const TPersistent* source) override;
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) const override;
    void AddData(const char* data, int size) override;
    void AfterAddData() override;
    std::unique_ptr<TStream> GetData() override;

private:
    std::string text_;
};

// A form field: "name=value" url-encoded, or a form-data part under multipart.
class NV_EXPORT TnvFormFieldRequestItem : public TnvHttpRequestItem {
public:
    explicit TnvFormFieldRequestItem(TnvHttpRequest* request);
    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& value) { SetField(fieldName_, value); }
    const std::string& FieldValue() const { return fieldValue_; }
    void SetFieldValue(const std::string& value) { SetField(fieldValue_, value); }

    void Assign(const TPersistent* source) override;
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) const override;
    void AddData(const char* data, int size) override;
    void AfterAddData() override;
    std::unique_ptr<TStream> GetData() override;
    // The field as it goes into the body, before the character set conversion.
    std::string FieldText() const;

private:
    std::string fieldName_, fieldValue_;
};

// A file to upload: a form-data part with the file's data, read as the body is read.
class NV_EXPORT TnvSubmitFileRequestItem : public TnvHttpRequestItem {
public:
    explicit TnvSubmitFileRequestItem(TnvHttpRequest* request);
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& value) { SetField(fileName_, value); }
    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& value) { SetField(fieldName_, value); }
    const std::string& ContentType() const { return contentType_; }
    void SetContentType(const std::string& value) { SetField(contentType_, value); }

    void Assign(const TPersistent* source) override;
    void ReadData(TStream& stream) override;
    void WriteData(TStream& stream) const override;
    void ParseItemHeader(const TStringList& lines, const TStringList& index) override;
    void AddData(const char* data, int size) override;
    void AfterAddData() override;
    // Under multipart the part header followed by the file (or OnLoadData's stream); opening the
    // file raises EFOpenError. Otherwise empty.
    std::unique_ptr<TStream> GetData() override;
    // The part header that precedes the data.
    std::string PartHeader() const;

private:
    std::string fileName_, fieldName_, contentType_ = "application/octet-stream";
};

// Makes an item of a registered class name ("TnvTextRequestItem"), in no request yet; the four
// item classes above are registered from the start. Raises EReadError for an unknown name.
using TnvRequestItemFactory = std::function<std::unique_ptr<TnvHttpRequestItem>()>;
NV_EXPORT void RegisterRequestItemClass(const std::string& className, TnvRequestItemFactory factory);
NV_EXPORT std::unique_ptr<TnvHttpRequestItem> CreateRequestItem(const std::string& className);

// The body of an HTTP request built from its items, with the matching header. The content type
// follows the items: multipart/form-data with a file, url-encoded with form fields only, none
// otherwise. The body is a composite stream over the items' data, so files are read as the body
// is read, never held in memory. Header and body lines are built on first use after a change
// and kept until the next one; each change also drops a generated boundary, while a boundary
// the caller set in Header stays.
class NV_EXPORT TnvHttpRequest : public TComponent {
public:
    explicit TnvHttpRequest(TComponent* owner = nullptr);
    ~TnvHttpRequest() override;

    TnvHttpRequestHeader& Header() { return *header_; }
    const TnvHttpRequestHeader& Header() const { return *header_; }
    void SetHeader(const TnvHttpRequestHeader& value) { header_->Assign(&value); }
    // The chunk size for reading request data.
    int BatchSize() const { return batchSize_; }
    void SetBatchSize(int value) { if (value > 0) batchSize_ = value; }

    int ItemCount() const { return static_cast<int>(items_.size()); }
    TnvHttpRequestItem* Items(int index) const;

    TnvFormFieldRequestItem* AddFormField(const std::string& name, const std::string& value);
    TnvTextRequestItem* AddText(const std::string& text);
    TnvSubmitFileRequestItem* AddSubmitFile(const std::string& fieldName, const std::string& fileName);
    template <class Item>
    Item* AddItem() { return static_cast<Item*>(AddItem(std::make_unique<Item>(nullptr))); }
    // Appends an item made in no request; the request owns it from here, as it owns the items
    // it makes, and frees it with ClearItems or itself.
    TnvHttpRequestItem* AddItem(std::unique_ptr<TnvHttpRequestItem> item);
    void ClearItems();
    // No items and a cleared header.
    virtual void Clear();

    // The header lines for the body as it stands (Content-Type with its boundary, Content-Length).
    const TStringList& HeaderLines();
    // The body as text lines.
    const TStringList& RequestLines();
    // A new stream of the whole body; the caller owns it. It holds the items' streams, so a
    // file is read only as the stream is read.
    std::unique_ptr<TStream> GetRequestStream();
    // The size of the body GetRequestStream gives.
    std::int64_t GetTotalSize();

    bool IsMultipart() const;
    bool IsUrlEncoded() const;
    // 27 hyphens and twelve hexadecimal digits of the local time, month to millisecond.
    static std::string GenerateBoundary();

    // From another request: its items (copies of the same classes) and its header.
    void Assign(const TPersistent* source) override;

    // Change bracket: the outermost EndUpdate drops a generated boundary (unless the change came
    // from building), empties the cached lines and fires OnChanged.
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    bool Building() const { return building_; }

    // The persisted item list ("Items"): each item's class name and its data. Reading replaces
    // the items only when the whole list was read; damaged data raises EReadError and keeps them.
    void WriteItems(TStream& stream) const;
    void ReadItems(TStream& stream);

    // Parsing support for a caller that splits a received body into parts.
    virtual TnvHttpRequestItem* ParseItem(const TStringList& lines, const TStringList& index);
    virtual void ParseData(TStream& stream);
    // Where binary and file items put received data: the stream OnSaveData gives when `item`
    // first asks, else one of the request's own.
    TStream& ReceiveStream(TnvHttpRequestItem& item);

    std::function<void(TnvHttpRequest& sender)> OnChanged;
    TnvGetDataStreamEvent OnSaveData;
    TnvGetDataStreamEvent OnLoadData;
    TnvDataAddedEvent OnDataAdded;
    TnvGetHtmlFormEvent OnGetHtmlForm;

    // Dispatchers of the events; each does nothing without a handler.
    virtual std::unique_ptr<TStream> DoLoadData(TnvHttpRequestItem& item);
    virtual void DoDataAdded(TnvHttpRequestItem& item, TStream& data);
    virtual void DoGetHtmlForm(TnvHtmlParser& parser, TnvHtmlForm*& form);

protected:
    virtual std::string GetContentType() const;
    // Boundary and Content-Length (none for an empty body) for the body as it stands.
    virtual void UpdateHeader();
    virtual std::unique_ptr<TStream> DoSaveData(TnvHttpRequestItem& item);
    virtual void Changed();

private:
    friend class TnvHttpRequestItem;
    void InsertItem(TnvHttpRequestItem* item);
    void RemoveItem(TnvHttpRequestItem* item);
    void UpdateContentType();
    // A boundary under a multipart content type, none otherwise; as part of building.
    void EnsureBoundary();

    std::unique_ptr<TnvHttpRequestHeader> header_;
    std::vector<TnvHttpRequestItem*> items_;  // owned
    TStringList headerLines_;
    TStringList requestLines_;
    int batchSize_ = 8192;
    int updateCount_ = 0;
    bool building_ = false;
    std::string generatedBoundary_;  // the boundary building made, until a change drops it
    std::unique_ptr<TStream> receiveStream_;
};

}  // namespace nv
