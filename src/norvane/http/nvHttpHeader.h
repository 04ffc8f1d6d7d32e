#pragma once

#include <functional>
#include <string>

#include "norvane/platform/Persistent.h"
#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The entity fields of an HTTP message as named strings, written to and read from header lines.
// Every setter stores a differing value (compared case-sensitively) and then reports the change;
// inside a BeginUpdate/EndUpdate bracket the reports merge into one at the outermost EndUpdate.
class NV_EXPORT TnvHttpEntityHeader : public TPersistent {
public:
    TnvHttpEntityHeader();
    TnvHttpEntityHeader(const TnvHttpEntityHeader&) = delete;
    TnvHttpEntityHeader& operator=(const TnvHttpEntityHeader&) = delete;

    // Parameters of the Content-Type line.
    const std::string& Boundary() const { return boundary_; }
    void SetBoundary(const std::string& value) { SetField(boundary_, value); }
    const std::string& CharSet() const { return charSet_; }
    void SetCharSet(const std::string& value) { SetField(charSet_, value); }

    const std::string& CacheControl() const { return cacheControl_; }
    void SetCacheControl(const std::string& value) { SetField(cacheControl_, value); }
    const std::string& Connection() const { return connection_; }
    void SetConnection(const std::string& value) { SetField(connection_, value); }
    const std::string& ContentEncoding() const { return contentEncoding_; }
    void SetContentEncoding(const std::string& value) { SetField(contentEncoding_, value); }
    const std::string& ContentLanguage() const { return contentLanguage_; }
    void SetContentLanguage(const std::string& value) { SetField(contentLanguage_, value); }
    const std::string& ContentLength() const { return contentLength_; }
    void SetContentLength(const std::string& value) { SetField(contentLength_, value); }
    const std::string& ContentType() const { return contentType_; }
    void SetContentType(const std::string& value) { SetField(contentType_, value); }
    const std::string& ContentVersion() const { return contentVersion_; }
    void SetContentVersion(const std::string& value) { SetField(contentVersion_, value); }
    const std::string& Date() const { return date_; }
    void SetDate(const std::string& value) { SetField(date_, value); }
    const std::string& Expires() const { return expires_; }
    void SetExpires(const std::string& value) { SetField(expires_, value); }
    const std::string& LastModified() const { return lastModified_; }
    void SetLastModified(const std::string& value) { SetField(lastModified_, value); }
    const std::string& ProxyConnection() const { return proxyConnection_; }
    void SetProxyConnection(const std::string& value) { SetField(proxyConnection_, value); }
    const std::string& TransferEncoding() const { return transferEncoding_; }
    void SetTransferEncoding(const std::string& value) { SetField(transferEncoding_, value); }

    // Complete header lines written after all other fields; never filled by parsing.
    TStringList& ExtraFields() { return extraFields_; }
    const TStringList& ExtraFields() const { return extraFields_; }
    void SetExtraFields(const TStringList& value) { extraFields_.Assign(&value); }

    // The names of the fields this class knows, each once.
    const TStringList& KnownFields() const { return knownFields_; }

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();

    // From another header: its entity fields (and, between request headers, the request fields),
    // with one change report in all.
    void Assign(const TPersistent* source) override;
    // Appends this header's lines to `lines`, inside the list's own update bracket.
    void AssignHeader(TStringList& lines);

    // Reads the fields from header lines and their field index (BuildFieldIndex); a field absent
    // from the lines becomes empty.
    virtual void ParseFields(const TStringList& lines, const TStringList& index);
    virtual void WriteFields(TStringList& lines);
    virtual void ParseContentType(const TStringList& lines, const TStringList& index);
    virtual void WriteContentType(TStringList& lines);
    // Every field back to its default, with one change report.
    virtual void Clear();

    // Set by the owner; runs once per change outside an update bracket, and once at the end of
    // each outermost bracket whether or not anything changed.
    std::function<void(TnvHttpEntityHeader& sender)> OnHeaderChanged;

protected:
    virtual void RegisterKnownFields();
    void RegisterField(const std::string& name);
    void SetField(std::string& field, const std::string& value);
    void Changed();

private:
    std::string boundary_, charSet_, cacheControl_, connection_, contentEncoding_, contentLanguage_,
        contentLength_, contentType_, contentVersion_, date_, expires_, lastModified_, proxyConnection_,
        transferEncoding_;
    TStringList extraFields_;
    TStringList knownFields_;
    int updateCount_ = 0;
};

// A request's header: the entity fields and the request fields. Accept defaults to "*/*".
class NV_EXPORT TnvHttpRequestHeader : public TnvHttpEntityHeader {
public:
    TnvHttpRequestHeader();

    const std::string& Accept() const { return accept_; }
    void SetAccept(const std::string& value) { SetField(accept_, value); }
    const std::string& AcceptCharSet() const { return acceptCharSet_; }
    void SetAcceptCharSet(const std::string& value) { SetField(acceptCharSet_, value); }
    const std::string& AcceptEncoding() const { return acceptEncoding_; }
    void SetAcceptEncoding(const std::string& value) { SetField(acceptEncoding_, value); }
    const std::string& AcceptLanguage() const { return acceptLanguage_; }
    void SetAcceptLanguage(const std::string& value) { SetField(acceptLanguage_, value); }
    const std::string& Authorization() const { return authorization_; }
    void SetAuthorization(const std::string& value) { SetField(authorization_, value); }
    const std::string& Host() const { return host_; }
    void SetHost(const std::string& value) { SetField(host_, value); }
    const std::string& ProxyAuthorization() const { return proxyAuthorization_; }
    void SetProxyAuthorization(const std::string& value) { SetField(proxyAuthorization_, value); }
    const std::string& Range() const { return range_; }
    void SetRange(const std::string& value) { SetField(range_, value); }
    const std::string& Referer() const { return referer_; }
    void SetReferer(const std::string& value) { SetField(referer_, value); }
    const std::string& UserAgent() const { return userAgent_; }
    void SetUserAgent(const std::string& value) { SetField(userAgent_, value); }

    void Assign(const TPersistent* source) override;
    void ParseFields(const TStringList& lines, const TStringList& index) override;
    void WriteFields(TStringList& lines) override;
    void Clear() override;

protected:
    void RegisterKnownFields() override;

private:
    std::string accept_, acceptCharSet_, acceptEncoding_, acceptLanguage_, authorization_, host_,
        proxyAuthorization_, range_, referer_, userAgent_;
};

}  // namespace nv
