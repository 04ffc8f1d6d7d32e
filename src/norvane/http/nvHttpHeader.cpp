#include "norvane/http/nvHttpHeader.h"

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

// "value; name=parameter", the parameter unquoted; nothing when the parameter is empty.
void AppendHeaderParameter(std::string& value, const std::string& name, const std::string& parameter) {
    if (!parameter.empty()) value = Format("%s; %s=%s", value.c_str(), name.c_str(), parameter.c_str());
}

}  // namespace

// ---- the entity header

TnvHttpEntityHeader::TnvHttpEntityHeader() {
    extraFields_.OnChange = [this](TStringList&) { Changed(); };
    TnvHttpEntityHeader::RegisterKnownFields();
    TnvHttpEntityHeader::Clear();
}

void TnvHttpEntityHeader::RegisterField(const std::string& name) {
    if (IndexOfText(knownFields_, name) < 0) knownFields_.Add(name);
}

void TnvHttpEntityHeader::RegisterKnownFields() {
    for (const char* name : {"Cache-Control", "Connection", "Content-Encoding", "Content-Language", "Content-Length",
                             "Content-Type", "Content-Version", "Date", "Expires", "Last-Modified",
                             "Proxy-Connection", "Transfer-Encoding"})
        RegisterField(name);
}

void TnvHttpEntityHeader::SetField(std::string& field, const std::string& value) {
    if (field == value) return;
    field = value;
    Changed();
}

void TnvHttpEntityHeader::Changed() {
    if (updateCount_ == 0 && OnHeaderChanged) OnHeaderChanged(*this);
}

void TnvHttpEntityHeader::EndUpdate() {
    if (updateCount_ > 0) --updateCount_;
    Changed();
}

void TnvHttpEntityHeader::Assign(const TPersistent* source) {
    const auto* other = dynamic_cast<const TnvHttpEntityHeader*>(source);
    if (!other) return TPersistent::Assign(source);
    BeginUpdate();
    try {
        SetBoundary(other->boundary_);
        SetCharSet(other->charSet_);
        SetCacheControl(other->cacheControl_);
        SetConnection(other->connection_);
        SetContentEncoding(other->contentEncoding_);
        SetContentLanguage(other->contentLanguage_);
        SetContentLength(other->contentLength_);
        SetContentType(other->contentType_);
        SetContentVersion(other->contentVersion_);
        SetDate(other->date_);
        SetExpires(other->expires_);
        SetLastModified(other->lastModified_);
        SetProxyConnection(other->proxyConnection_);
        SetTransferEncoding(other->transferEncoding_);
        SetExtraFields(other->extraFields_);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TnvHttpEntityHeader::AssignHeader(TStringList& lines) {
    lines.BeginUpdate();
    try {
        WriteFields(lines);
    } catch (...) {
        lines.EndUpdate();
        throw;
    }
    lines.EndUpdate();
}

void TnvHttpEntityHeader::ParseFields(const TStringList& lines, const TStringList& index) {
    const auto field = [&](const char* name) { return GetHeaderFieldValue(lines, index, name); };
    SetCacheControl(field("Cache-Control"));
    SetConnection(field("Connection"));
    SetContentEncoding(field("Content-Encoding"));
    SetContentLanguage(field("Content-Language"));
    SetContentLength(field("Content-Length"));
    SetContentVersion(field("Content-Version"));
    SetDate(field("Date"));
    SetExpires(field("Expires"));
    SetLastModified(field("Last-Modified"));
    SetProxyConnection(field("Proxy-Connection"));
    SetTransferEncoding(field("Transfer-Encoding"));
    ParseContentType(lines, index);
}

void TnvHttpEntityHeader::ParseContentType(const TStringList& lines, const TStringList& index) {
    const std::string value = GetHeaderFieldValue(lines, index, "Content-Type");
    SetContentType(GetHeaderParameter(value, ""));
    SetBoundary(GetHeaderParameter(value, "boundary="));
    SetCharSet(GetHeaderParameter(value, "charset="));
}

void TnvHttpEntityHeader::WriteFields(TStringList& lines) {
    AddHeaderField(lines, "Content-Encoding", contentEncoding_);
    AddHeaderField(lines, "Content-Language", contentLanguage_);
    AddHeaderField(lines, "Content-Length", contentLength_);
    AddHeaderField(lines, "Content-Version", contentVersion_);
    WriteContentType(lines);
    AddHeaderField(lines, "Date", date_);
    AddHeaderField(lines, "Expires", expires_);
    AddHeaderField(lines, "Last-Modified", lastModified_);
    AddHeaderField(lines, "Transfer-Encoding", transferEncoding_);
    AddHeaderField(lines, "Cache-Control", cacheControl_);
    AddHeaderField(lines, "Connection", connection_);
    AddHeaderField(lines, "Proxy-Connection", proxyConnection_);
    lines.AddStrings(extraFields_);
}

void TnvHttpEntityHeader::WriteContentType(TStringList& lines) {
    if (contentType_.empty()) return;
    std::string value = contentType_;
    AppendHeaderParameter(value, "boundary", boundary_);
    AppendHeaderParameter(value, "charset", charSet_);
    AddHeaderField(lines, "Content-Type", value);
}

void TnvHttpEntityHeader::Clear() {
    BeginUpdate();
    for (std::string* field : {&boundary_, &charSet_, &cacheControl_, &connection_, &contentEncoding_,
                               &contentLanguage_, &contentLength_, &contentType_, &contentVersion_, &date_,
                               &expires_, &lastModified_, &proxyConnection_, &transferEncoding_})
        field->clear();
    extraFields_.Clear();
    EndUpdate();
}

// ---- the request header

TnvHttpRequestHeader::TnvHttpRequestHeader() {
    TnvHttpRequestHeader::RegisterKnownFields();
    TnvHttpRequestHeader::Clear();
}

void TnvHttpRequestHeader::RegisterKnownFields() {
    TnvHttpEntityHeader::RegisterKnownFields();
    for (const char* name : {"Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Authorization", "Host",
                             "Proxy-Authorization", "Range", "Referer", "User-Agent"})
        RegisterField(name);
}

void TnvHttpRequestHeader::Assign(const TPersistent* source) {
    if (!dynamic_cast<const TnvHttpEntityHeader*>(source)) return TPersistent::Assign(source);
    const auto* other = dynamic_cast<const TnvHttpRequestHeader*>(source);
    BeginUpdate();
    try {
        TnvHttpEntityHeader::Assign(source);
        if (other) {
            SetAccept(other->accept_);
            SetAcceptCharSet(other->acceptCharSet_);
            SetAcceptEncoding(other->acceptEncoding_);
            SetAcceptLanguage(other->acceptLanguage_);
            SetAuthorization(other->authorization_);
            SetHost(other->host_);
            SetProxyAuthorization(other->proxyAuthorization_);
            SetRange(other->range_);
            SetReferer(other->referer_);
            SetUserAgent(other->userAgent_);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TnvHttpRequestHeader::ParseFields(const TStringList& lines, const TStringList& index) {
    TnvHttpEntityHeader::ParseFields(lines, index);
    const auto field = [&](const char* name) { return GetHeaderFieldValue(lines, index, name); };
    SetAccept(field("Accept"));
    SetAcceptCharSet(field("Accept-Charset"));
    SetAcceptEncoding(field("Accept-Encoding"));
    SetAcceptLanguage(field("Accept-Language"));
    SetAuthorization(field("Authorization"));
    SetHost(field("Host"));
    SetProxyAuthorization(field("Proxy-Authorization"));
    SetRange(field("Range"));
    SetReferer(field("Referer"));
    SetUserAgent(field("User-Agent"));
}

void TnvHttpRequestHeader::WriteFields(TStringList& lines) {
    AddHeaderField(lines, "Accept", accept_);
    AddHeaderField(lines, "Accept-Charset", acceptCharSet_);
    AddHeaderField(lines, "Accept-Encoding", acceptEncoding_);
    AddHeaderField(lines, "Accept-Language", acceptLanguage_);
    AddHeaderField(lines, "Range", range_);
    AddHeaderField(lines, "Referer", referer_);
    AddHeaderField(lines, "Host", host_);
    AddHeaderField(lines, "User-Agent", userAgent_);
    AddHeaderField(lines, "Authorization", authorization_);
    AddHeaderField(lines, "Proxy-Authorization", proxyAuthorization_);
    TnvHttpEntityHeader::WriteFields(lines);
}

void TnvHttpRequestHeader::Clear() {
    BeginUpdate();
    TnvHttpEntityHeader::Clear();
    accept_ = "*/*";
    for (std::string* field : {&acceptCharSet_, &acceptEncoding_, &acceptLanguage_, &authorization_, &host_,
                               &proxyAuthorization_, &range_, &referer_, &userAgent_})
        field->clear();
    EndUpdate();
}

}  // namespace nv
