#pragma once

#include <functional>
#include <string>

#include "norvane/transfer/nvWinInetUrl.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TnvUrlParser;

// Raised by Parse between splitting and rebuilding, on the parsing thread. The record points at
// the parser's buffers (URL_*_BUFFER_SIZE characters each, NUL included); the handler may edit
// the texts in place within those sizes (SetUrlComponentText does it safely), change the port or
// scheme number and repoint texts. The parser's fields and the rebuilt URL follow the record as
// the handler leaves it. An exception raised here passes out of Parse.
using TnvUrlParsingEvent =
    std::function<void(TnvUrlParser& sender, URL_COMPONENTS& urlComponents)>;

// Splits a URL into its components, lets a handler edit them and rebuilds a canonical URL.
// Parsing never raises by itself: a URL that cannot be parsed gives an empty result, and the
// calling thread's last error (nv::GetLastError) says why.
class NV_EXPORT TnvUrlParser {
public:
    TnvUrlParser() = default;
    virtual ~TnvUrlParser() = default;
    TnvUrlParser(const TnvUrlParser&) = delete;
    TnvUrlParser& operator=(const TnvUrlParser&) = delete;

    // Parses `url`, stores the rebuilt URL in URL() and returns it; empty on failure. A URL
    // without a recognised scheme is parsed again with "http://" in front.
    std::string Parse(const std::string& url);

    // Copies another parser's parsed state; the event is not copied.
    virtual void Assign(const TnvUrlParser& source);

    // The text that follows the method in a request line: path and query, "/" when both are
    // empty, "*" for the host "*".
    std::string RequestUri() const;

    // The local path for `url` inside `folder`: the folder with a trailing "/" and the last
    // segment of the URL path, or `folder` unchanged when the URL does not parse.
    std::string GetLocalFileName(const std::string& url, const std::string& folder);

    const std::string& UrlPath() const { return urlPath_; }
    const std::string& UserName() const { return userName_; }
    const std::string& Extra() const { return extra_; }
    const std::string& Host() const { return host_; }
    const std::string& Password() const { return password_; }
    int Scheme() const { return scheme_; }  // 0..7, 0 when unknown
    int Port() const { return port_; }
    const std::string& URL() const { return url_; }

    TnvUrlParsingEvent OnUrlParsing;

protected:
    virtual void DoUrlParsing(URL_COMPONENTS& urlComponents);

    // For DoUrlParsing overrides: the parse in progress fails, leaving `errorCode` as the last
    // error.
    void FailParsing(int errorCode) { failCode_ = errorCode; }

private:
    std::string ParseUrl(const std::string& url);

    std::string urlPath_;
    std::string userName_;
    std::string extra_;
    std::string host_;
    std::string password_;
    int scheme_ = INTERNET_SCHEME_DEFAULT;
    int port_ = 0;
    std::string url_;
    int failCode_ = 0;
};

// A parser that can put a local file's name in place of the last segment of the URL path.
class NV_EXPORT TnvUrlCorrector : public TnvUrlParser {
public:
    bool CorrectFileName() const { return correctFileName_; }
    void SetCorrectFileName(bool value) { correctFileName_ = value; }
    const std::string& LocalFile() const { return localFile_; }
    void SetLocalFile(const std::string& value) {
        if (value != localFile_) localFile_ = value;
    }

protected:
    void DoUrlParsing(URL_COMPONENTS& urlComponents) override;

private:
    bool correctFileName_ = false;
    std::string localFile_;
};

// Resolves `relativeUrl` against `baseUrl` as a browser resolves a link and returns the result
// parsed (Parse); empty when the combination or the parsing fails.
NV_EXPORT std::string CombineUrl(const std::string& relativeUrl, const std::string& baseUrl);

// The URL without its user information ("user:password@" before the host), as it may be stored
// or shown; anything else is left as it is.
NV_EXPORT std::string WithoutUserInfo(const std::string& url);

}  // namespace nv
