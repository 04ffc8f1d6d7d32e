#include "norvane/http/nvHttpRequest.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "norvane/http/nvStreams.h"
#include "norvane/http/nvTranslator.h"
#include "norvane/http/nvUtils.h"
#include "norvane/platform/DateTime.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/Hex.h"
#include "norvane/platform/Stream.h"

namespace nv {

namespace {

const char* const kMultipartType = "multipart/form-data";
const char* const kUrlEncodedType = "application/x-www-form-urlencoded";
const char* const kItemListName = "Items";

// ---- the persisted form: a string is its 32-bit length and its bytes, a flag one byte

void WriteFlag(TStream& stream, bool value) {
    const char byte = value ? 1 : 0;
    stream.WriteBuffer(&byte, 1);
}

bool ReadFlag(TStream& stream) {
    char byte = 0;
    stream.ReadBuffer(&byte, 1);
    if (byte != 0 && byte != 1) throw EReadError("Request item data is damaged");
    return byte == 1;
}

// ---- texts

std::string ToCharSet(const std::string& text, const std::string& charSet) {
    std::string bytes(static_cast<std::size_t>(TnvTranslator::GetByteCount(text, charSet)), '\0');
    const int written = TnvTranslator::GetBytes(text, bytes.data(), charSet, static_cast<int>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(written));
    return bytes;
}

std::string FromCharSet(const char* data, int size, const std::string& charSet) {
    std::string text;
    if (size > 0) TnvTranslator::GetString(data, 0, text, charSet, size);
    return text;
}

std::unique_ptr<TStream> MemoryOf(const std::string& bytes) { return std::make_unique<TMemoryStream>(bytes); }

// A name inside a quoted part header parameter: a quote or a line break would end the parameter
// or the header early, so they go as %22, %0D and %0A, as browsers send them.
std::string QuotedParameterText(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == '"')
            result += "%22";
        else if (c == '\r')
            result += "%0D";
        else if (c == '\n')
            result += "%0A";
        else
            result += c;
    }
    return result;
}

template <class Item>
std::unique_ptr<TnvHttpRequestItem> MakeItem() {
    return std::make_unique<Item>(nullptr);
}

std::map<std::string, TnvRequestItemFactory>& ItemClasses() {
    static std::map<std::string, TnvRequestItemFactory> classes = {
        {"TnvBinaryRequestItem", MakeItem<TnvBinaryRequestItem>},
        {"TnvTextRequestItem", MakeItem<TnvTextRequestItem>},
        {"TnvFormFieldRequestItem", MakeItem<TnvFormFieldRequestItem>},
        {"TnvSubmitFileRequestItem", MakeItem<TnvSubmitFileRequestItem>},
    };
    return classes;
}

std::mutex& ItemClassesLock() {
    static std::mutex lock;
    return lock;
}

// Sets a flag for the life of a scope, also when the scope ends by an exception.
class TBuildingScope {
public:
    explicit TBuildingScope(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
    ~TBuildingScope() { flag_ = previous_; }
    TBuildingScope(const TBuildingScope&) = delete;
    TBuildingScope& operator=(const TBuildingScope&) = delete;

private:
    bool& flag_;
    bool previous_;
};

}  // namespace

void RegisterRequestItemClass(const std::string& className, TnvRequestItemFactory factory) {
    std::lock_guard<std::mutex> guard(ItemClassesLock());
    ItemClasses()[className] = std::move(factory);
}

std::unique_ptr<TnvHttpRequestItem> CreateRequestItem(const std::string& className) {
    TnvRequestItemFactory factory;
    {
        std::lock_guard<std::mutex> guard(ItemClassesLock());
        const auto found = ItemClasses().find(className);
        if (found == ItemClasses().end())
            throw EReadError(Format("Request item class %s not found", className.c_str()));
        factory = found->second;
    }
    return factory();
}

// ---- the item base

TnvHttpRequestItem::~TnvHttpRequestItem() {
    if (request_) request_->RemoveItem(this);
}

void TnvHttpRequestItem::SetRequest(TnvHttpRequest* request) {
    if (request == request_) return;
    if (request_) request_->RemoveItem(this);
    request_ = request;
    if (request_) request_->InsertItem(this);
}

void TnvHttpRequestItem::Changed() {
    if (!request_) return;
    request_->BeginUpdate();
    request_->EndUpdate();
}

void TnvHttpRequestItem::SetField(std::string& field, const std::string& value) {
    if (field == value) return;
    field = value;
    Changed();
}

void TnvHttpRequestItem::SetEncodeValues(bool value) {
    if (value == encodeValues_) return;
    encodeValues_ = value;
    Changed();
}

std::string TnvHttpRequestItem::CharSet() const { return request_ ? request_->Header().CharSet() : std::string(); }

void TnvHttpRequestItem::Assign(const TPersistent* source) {
    const auto* other = dynamic_cast<const TnvHttpRequestItem*>(source);
    if (!other) return TPersistent::Assign(source);
    SetEncodeValues(other->encodeValues_);
}

void TnvHttpRequestItem::WriteReceivedData(const char* data, int size) {
    if (!request_) throw EWriteError(Format("The %s has no request to keep its data", ClassName().c_str()));
    request_->ReceiveStream(*this).WriteBuffer(data, size);
}

void TnvHttpRequestItem::ReportReceivedData() {
    if (!request_ || !request_->OnDataAdded) return;
    TStream& received = request_->ReceiveStream(*this);
    received.SetPosition(0);
    request_->DoDataAdded(*this, received);
}

void TnvHttpRequestItem::ReadData(TStream& stream) { SetEncodeValues(ReadFlag(stream)); }

void TnvHttpRequestItem::WriteData(TStream& stream) const { WriteFlag(stream, encodeValues_); }

std::string TnvHttpRequestItem::EncodeValue(const std::string& text) const {
    if (!encodeValues_ || (request_ && request_->IsMultipart())) return text;
    static const TCharSet escaped = MakeCharSet("+&*%<>\"#{}|\\^~[]'?!=/:$");
    // Native text is UTF-8 already. Control characters are escaped as well: raw, a line break
    // would end the line the body travels in (a query string or a header).
    std::string result;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (InSet(c, escaped) || byte >= 128 || byte < 32 || byte == 127) {
            result += '%';
            AppendHexByte(result, byte, THexCase::Upper);
        } else if (c == ' ') {
            result += '+';
        } else {
            result += c;
        }
    }
    return result;
}

// ---- binary data

TnvBinaryRequestItem::TnvBinaryRequestItem(TnvHttpRequest* request) { SetRequest(request); }

void TnvBinaryRequestItem::AddData(const char* data, int size) { WriteReceivedData(data, size); }

void TnvBinaryRequestItem::AfterAddData() { ReportReceivedData(); }

std::unique_ptr<TStream> TnvBinaryRequestItem::GetData() {
    std::unique_ptr<TStream> data = Request() ? Request()->DoLoadData(*this) : nullptr;
    if (!data) return std::make_unique<TMemoryStream>();
    data->SetPosition(0);
    return data;
}

// ---- text

TnvTextRequestItem::TnvTextRequestItem(TnvHttpRequest* request) { SetRequest(request); }

void TnvTextRequestItem::Assign(const TPersistent* source) {
    TnvHttpRequestItem::Assign(source);
    if (const auto* other = dynamic_cast<const TnvTextRequestItem*>(source)) SetText(other->text_);
}

void TnvTextRequestItem::ReadData(TStream& stream) {
    TnvHttpRequestItem::ReadData(stream);
    SetText(ReadSizedText(stream));
}

void TnvTextRequestItem::WriteData(TStream& stream) const {
    TnvHttpRequestItem::WriteData(stream);
    WriteSizedText(stream, text_);
}

void TnvTextRequestItem::AddData(const char* data, int size) { SetText(text_ + FromCharSet(data, size, CharSet())); }

void TnvTextRequestItem::AfterAddData() {
    if (!Request() || !Request()->OnDataAdded) return;
    TMemoryStream text(text_);
    Request()->DoDataAdded(*this, text);
}

std::unique_ptr<TStream> TnvTextRequestItem::GetData() { return MemoryOf(ToCharSet(text_, CharSet())); }

// ---- form fields

TnvFormFieldRequestItem::TnvFormFieldRequestItem(TnvHttpRequest* request) { SetRequest(request); }

void TnvFormFieldRequestItem::Assign(const TPersistent* source) {
    TnvHttpRequestItem::Assign(source);
    if (const auto* other = dynamic_cast<const TnvFormFieldRequestItem*>(source)) {
        SetFieldName(other->fieldName_);
        SetFieldValue(other->fieldValue_);
    }
}

void TnvFormFieldRequestItem::ReadData(TStream& stream) {
    TnvHttpRequestItem::ReadData(stream);
    SetFieldName(ReadSizedText(stream));
    SetFieldValue(ReadSizedText(stream));
}

void TnvFormFieldRequestItem::WriteData(TStream& stream) const {
    TnvHttpRequestItem::WriteData(stream);
    WriteSizedText(stream, fieldName_);
    WriteSizedText(stream, fieldValue_);
}

void TnvFormFieldRequestItem::AddData(const char* data, int size) {
    SetFieldValue(fieldValue_ + FromCharSet(data, size, CharSet()));
}

void TnvFormFieldRequestItem::AfterAddData() {
    if (!Request() || !Request()->OnDataAdded) return;
    TMemoryStream value(fieldValue_);
    Request()->DoDataAdded(*this, value);
}

std::string TnvFormFieldRequestItem::FieldText() const {
    if (!Request()) return std::string();
    if (Request()->IsMultipart())
        return "Content-Disposition: form-data; name=\"" + QuotedParameterText(EncodeValue(fieldName_)) + "\"\r\n\r\n" +
               EncodeValue(fieldValue_);
    if (Request()->IsUrlEncoded()) return EncodeValue(fieldName_) + "=" + EncodeValue(fieldValue_);
    return std::string();
}

std::unique_ptr<TStream> TnvFormFieldRequestItem::GetData() { return MemoryOf(ToCharSet(FieldText(), CharSet())); }

// ---- files

TnvSubmitFileRequestItem::TnvSubmitFileRequestItem(TnvHttpRequest* request) { SetRequest(request); }

void TnvSubmitFileRequestItem::Assign(const TPersistent* source) {
    TnvHttpRequestItem::Assign(source);
    if (const auto* other = dynamic_cast<const TnvSubmitFileRequestItem*>(source)) {
        SetFileName(other->fileName_);
        SetFieldName(other->fieldName_);
        SetContentType(other->contentType_);
    }
}

void TnvSubmitFileRequestItem::ReadData(TStream& stream) {
    TnvHttpRequestItem::ReadData(stream);
    SetFieldName(ReadSizedText(stream));
    SetFileName(ReadSizedText(stream));
    SetContentType(ReadSizedText(stream));
}

void TnvSubmitFileRequestItem::WriteData(TStream& stream) const {
    TnvHttpRequestItem::WriteData(stream);
    WriteSizedText(stream, fieldName_);
    WriteSizedText(stream, fileName_);
    WriteSizedText(stream, contentType_);
}

void TnvSubmitFileRequestItem::ParseItemHeader(const TStringList& lines, const TStringList& index) {
    SetContentType(GetHeaderFieldValue(lines, index, "Content-Type"));
    SetFieldName(GetHeaderParameter(GetHeaderFieldValue(lines, index, "Content-Disposition"), "name="));
}

void TnvSubmitFileRequestItem::AddData(const char* data, int size) { WriteReceivedData(data, size); }

void TnvSubmitFileRequestItem::AfterAddData() { ReportReceivedData(); }

std::string TnvSubmitFileRequestItem::PartHeader() const {
    const std::string shortName = fileName_.substr(fileName_.find_last_of('/') + 1);
    return "Content-Disposition: form-data; name=\"" + QuotedParameterText(EncodeValue(fieldName_)) +
           "\"; filename=\"" + QuotedParameterText(EncodeValue(shortName)) + "\"\r\nContent-Type: " + FoldHeaderValue(contentType_) +
           "\r\n\r\n";
}

std::unique_ptr<TStream> TnvSubmitFileRequestItem::GetData() {
    if (!Request() || !Request()->IsMultipart()) return std::make_unique<TMemoryStream>();
    auto part = std::make_unique<TnvMultiStream>();
    part->AddStream(MemoryOf(PartHeader()));
    std::unique_ptr<TStream> data = Request()->DoLoadData(*this);
    if (!data) data = std::make_unique<TFileStream>(fileName_, fmOpenRead | fmShareDenyNone);
    data->SetPosition(0);
    part->AddStream(std::move(data));
    return part;
}

// ---- the request

TnvHttpRequest::TnvHttpRequest(TComponent* owner)
    : TComponent(owner), header_(std::make_unique<TnvHttpRequestHeader>()) {
    header_->OnHeaderChanged = [this](TnvHttpEntityHeader&) {
        // A boundary other than the one generated here is the caller's, and stays.
        if (!building_ && header_->Boundary() != generatedBoundary_) generatedBoundary_.clear();
        BeginUpdate();
        EndUpdate();
    };
}

TnvHttpRequest::~TnvHttpRequest() {
    Destroying();
    for (TnvHttpRequestItem* item : items_) {
        item->request_ = nullptr;
        delete item;
    }
    items_.clear();
    header_->OnHeaderChanged = nullptr;
}

TnvHttpRequestItem* TnvHttpRequest::Items(int index) const {
    if (index < 0 || index >= ItemCount()) throw EListError(Format("List index out of bounds (%d)", index));
    return items_[static_cast<std::size_t>(index)];
}

TnvFormFieldRequestItem* TnvHttpRequest::AddFormField(const std::string& name, const std::string& value) {
    auto* item = AddItem<TnvFormFieldRequestItem>();
    item->SetFieldName(name);
    item->SetFieldValue(value);
    return item;
}

TnvTextRequestItem* TnvHttpRequest::AddText(const std::string& text) {
    auto* item = AddItem<TnvTextRequestItem>();
    item->SetText(text);
    return item;
}

TnvSubmitFileRequestItem* TnvHttpRequest::AddSubmitFile(const std::string& fieldName, const std::string& fileName) {
    auto* item = AddItem<TnvSubmitFileRequestItem>();
    item->SetFieldName(fieldName);
    item->SetFileName(fileName);
    return item;
}

TnvHttpRequestItem* TnvHttpRequest::AddItem(std::unique_ptr<TnvHttpRequestItem> item) {
    item->SetRequest(this);
    return item.release();  // in the request's list, which frees its items
}

void TnvHttpRequest::ClearItems() {
    BeginUpdate();
    while (!items_.empty()) delete items_.back();
    EndUpdate();
}

void TnvHttpRequest::Clear() {
    BeginUpdate();
    ClearItems();
    header_->Clear();
    EndUpdate();
}

void TnvHttpRequest::InsertItem(TnvHttpRequestItem* item) {
    BeginUpdate();
    items_.push_back(item);
    UpdateContentType();
    EndUpdate();
}

void TnvHttpRequest::RemoveItem(TnvHttpRequestItem* item) {
    if (IsDestroying()) return;
    BeginUpdate();
    items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
    UpdateContentType();
    EndUpdate();
}

void TnvHttpRequest::UpdateContentType() {
    if (!IsLoading() && !building_) header_->SetContentType(GetContentType());
}

std::string TnvHttpRequest::GetContentType() const {
    if (std::any_of(items_.begin(), items_.end(),
                    [](const TnvHttpRequestItem* item) { return dynamic_cast<const TnvSubmitFileRequestItem*>(item); }))
        return kMultipartType;
    if (!items_.empty() && std::all_of(items_.begin(), items_.end(), [](const TnvHttpRequestItem* item) {
            return dynamic_cast<const TnvFormFieldRequestItem*>(item) != nullptr;
        }))
        return kUrlEncodedType;
    return std::string();
}

bool TnvHttpRequest::IsMultipart() const {
    return LowerCase(header_->ContentType()).find("multipart/") != std::string::npos;
}

bool TnvHttpRequest::IsUrlEncoded() const { return SameText(header_->ContentType(), kUrlEncodedType); }

std::string TnvHttpRequest::GenerateBoundary() {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    const TDateTime now = Now();
    DecodeDate(now, year, month, day);
    DecodeTime(now, hour, minute, second, millisecond);
    const std::string digits = Format("%02X%02X%02X%02X%02X%02X", month, day, hour, minute, second, millisecond);
    return std::string(27, '-') + digits.substr(0, 12);
}

void TnvHttpRequest::EnsureBoundary() {
    TBuildingScope building(building_);
    if (!IsMultipart()) {
        header_->SetBoundary("");
    } else if (header_->Boundary().empty()) {
        generatedBoundary_ = GenerateBoundary();
        header_->SetBoundary(generatedBoundary_);
    }
}

void TnvHttpRequest::EndUpdate() {
    if (updateCount_ == 0) return;
    if (--updateCount_ == 0) Changed();
}

void TnvHttpRequest::Changed() {
    if (!building_ && !generatedBoundary_.empty()) {
        // Part of this change, not one of its own.
        ++updateCount_;
        header_->SetBoundary("");
        --updateCount_;
        generatedBoundary_.clear();
    }
    headerLines_.Clear();
    requestLines_.Clear();
    if (OnChanged) OnChanged(*this);
}

void TnvHttpRequest::UpdateHeader() {
    const std::int64_t size = GetTotalSize();
    header_->SetContentLength(size == 0 ? std::string() : IntToStr(size));
}

const TStringList& TnvHttpRequest::HeaderLines() {
    if (headerLines_.Empty()) {
        {
            TBuildingScope building(building_);
            UpdateHeader();
        }
        header_->AssignHeader(headerLines_);
    }
    return headerLines_;
}

const TStringList& TnvHttpRequest::RequestLines() {
    if (requestLines_.Empty()) {
        std::unique_ptr<TStream> body = GetRequestStream();
        TStringList lines;
        LoadTextLines(lines, *body, false, 0, batchSize_);
        requestLines_.Assign(&lines);
    }
    return requestLines_;
}

std::unique_ptr<TStream> TnvHttpRequest::GetRequestStream() {
    EnsureBoundary();
    const bool multipart = IsMultipart();
    const bool urlEncoded = IsUrlEncoded();
    const std::string& boundary = header_->Boundary();
    auto body = std::make_unique<TnvMultiStream>();
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (multipart)
            body->AddStream(MemoryOf((i > 0 ? "\r\n--" : "--") + boundary + "\r\n"));
        else if (urlEncoded && i > 0)
            body->AddStream(MemoryOf("&"));
        body->AddStream(items_[i]->GetData());
    }
    if (multipart) body->AddStream(MemoryOf((items_.empty() ? "--" : "\r\n--") + boundary + "--\r\n"));
    return body;
}

std::int64_t TnvHttpRequest::GetTotalSize() {
    // The boundary first: its length is part of the size, and the body built next keeps it.
    EnsureBoundary();
    std::int64_t size = 0;
    for (TnvHttpRequestItem* item : items_) size += item->GetData()->Size();
    const auto count = static_cast<std::int64_t>(items_.size());
    const auto boundary = static_cast<std::int64_t>(header_->Boundary().size());
    if (IsMultipart())
        size += count * (boundary + 6) + boundary + 6;  // "\r\n--" B "\r\n" each, "--" B "--\r\n"
    else if (IsUrlEncoded() && count > 0)
        size += count - 1;
    return size;
}

void TnvHttpRequest::Assign(const TPersistent* source) {
    const auto* other = dynamic_cast<const TnvHttpRequest*>(source);
    if (!other) return TComponent::Assign(source);
    BeginUpdate();
    try {
        Clear();
        for (const TnvHttpRequestItem* item : other->items_) AddItem(CreateRequestItem(item->ClassName()))->Assign(item);
        header_->Assign(other->header_.get());
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TnvHttpRequest::WriteItems(TStream& stream) const {
    WriteSizedText(stream, kItemListName);
    WriteInt32(stream, static_cast<std::int32_t>(items_.size()));
    for (const TnvHttpRequestItem* item : items_) {
        WriteSizedText(stream, item->ClassName());
        item->WriteData(stream);
    }
}

void TnvHttpRequest::ReadItems(TStream& stream) {
    if (ReadSizedText(stream) != kItemListName) throw EReadError("Not a request item list");
    const std::int32_t count = ReadCount(stream, sizeof(std::int32_t));
    // Read apart from the request, so that damaged data leaves its items as they are.
    std::vector<std::unique_ptr<TnvHttpRequestItem>> read;
    for (std::int32_t i = 0; i < count; ++i) {
        read.push_back(CreateRequestItem(ReadSizedText(stream)));
        read.back()->ReadData(stream);
    }
    BeginUpdate();
    ClearItems();
    for (auto& item : read) AddItem(std::move(item));
    EndUpdate();
}

TnvHttpRequestItem* TnvHttpRequest::ParseItem(const TStringList& lines, const TStringList& index) {
    const std::string disposition = GetHeaderFieldValue(lines, index, "Content-Disposition");
    if (LowerCase(GetHeaderParameter(disposition, "")) != "form-data") return AddText("");
    const std::string name = GetHeaderParameter(disposition, "name=");
    const std::string fileName = GetHeaderParameter(disposition, "filename=");
    if (fileName.empty()) return AddFormField(name, "");
    // The sender's path means nothing here, and a path from outside must not name a local file
    // that a later build of this request would read: only the plain name is kept.
    std::string plainName = fileName.substr(fileName.find_last_of("/\\") + 1);
    if (plainName == "." || plainName == "..") plainName.clear();
    return AddSubmitFile(name, plainName);
}

void TnvHttpRequest::ParseData(TStream& stream) {
    TMemoryStream bytes;
    bytes.CopyFrom(stream, 0);
    const std::string text = FromCharSet(bytes.Memory(), static_cast<int>(bytes.Size()), "us-ascii");
    if (!IsUrlEncoded()) {
        AddText(text)->AfterAddData();
        return;
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('&', start), text.size());
        const std::string piece = text.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t equals = piece.find('=');
            const std::string name = Trim(piece.substr(0, equals));
            const std::string value = equals == std::string::npos ? std::string() : Trim(piece.substr(equals + 1));
            AddFormField(name, value)->AfterAddData();
        }
        start = end + 1;
    }
}

TStream& TnvHttpRequest::ReceiveStream(TnvHttpRequestItem& item) {
    if (!receiveStream_) {
        receiveStream_ = DoSaveData(item);
        // Without a handler's stream the data stays with the request rather than being lost.
        if (!receiveStream_) receiveStream_ = std::make_unique<TMemoryStream>();
    }
    return *receiveStream_;
}

std::unique_ptr<TStream> TnvHttpRequest::DoSaveData(TnvHttpRequestItem& item) {
    std::unique_ptr<TStream> data;
    if (OnSaveData) OnSaveData(*this, item, data);
    return data;
}

std::unique_ptr<TStream> TnvHttpRequest::DoLoadData(TnvHttpRequestItem& item) {
    std::unique_ptr<TStream> data;
    if (OnLoadData) OnLoadData(*this, item, data);
    return data;
}

void TnvHttpRequest::DoDataAdded(TnvHttpRequestItem& item, TStream& data) {
    if (OnDataAdded) OnDataAdded(*this, item, data);
}

void TnvHttpRequest::DoGetHtmlForm(TnvHtmlParser& parser, TnvHtmlForm*& form) {
    if (OnGetHtmlForm) OnGetHtmlForm(*this, parser, form);
}

}  // namespace nv
