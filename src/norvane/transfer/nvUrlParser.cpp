#include "norvane/transfer/nvUrlParser.h"

#include <algorithm>
#include <cstring>

#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/LastError.h"
#include "norvane/transfer/nvWinInetErrors.h"

namespace nv {

namespace {

std::string EncodeBlanks(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 8);
    for (char c : text) {
        if (c == ' ')
            result += "%20";
        else
            result += c;
    }
    return result;
}

}  // namespace

std::string TnvUrlParser::Parse(const std::string& url) {
    std::string result = ParseUrl(url);
    if (result.empty() && !url.empty() && GetLastError() == ERROR_INTERNET_UNRECOGNIZED_SCHEME)
        result = ParseUrl("http://" + url);
    url_ = result;
    return result;
}

std::string TnvUrlParser::ParseUrl(const std::string& url) {
    scheme_ = INTERNET_SCHEME_DEFAULT;
    host_.clear();
    userName_.clear();
    password_.clear();
    urlPath_.clear();
    extra_.clear();
    port_ = 0;
    failCode_ = 0;

    TUrlComponentBuffers buffers;
    URL_COMPONENTS components;
    buffers.PointAt(components);
    if (!InternetCrackUrl(url, components)) return {};

    // Stored before the event: a handler's scheme number changes the URL, not Scheme.
    if (components.nScheme >= INTERNET_SCHEME_DEFAULT && components.nScheme <= INTERNET_SCHEME_LAST)
        scheme_ = components.nScheme;

    DoUrlParsing(components);
    if (failCode_ == 0 && !buffers.AllTerminated()) failCode_ = ERROR_INSUFFICIENT_BUFFER;
    if (failCode_ != 0) {
        SetLastError(failCode_);
        return {};
    }

    // Empty credentials leave the rebuilt URL without "@".
    if (buffers.UserName[0] == '\0') {
        components.lpszUserName = nullptr;
        components.dwUserNameLength = 0;
    }
    if (buffers.Password[0] == '\0') {
        components.lpszPassword = nullptr;
        components.dwPasswordLength = 0;
    }
    host_ = buffers.Host;
    userName_ = buffers.UserName;
    password_ = buffers.Password;
    urlPath_ = buffers.UrlPath;
    extra_ = buffers.Extra;
    port_ = components.nPort;

    char composed[URL_BUFFER_SIZE] = {};
    std::uint32_t length = sizeof composed;
    if (!InternetCreateUrl(components, composed, length)) return {};
    return EncodeBlanks(TrimmedView(std::string_view(composed, length)));
}

void TnvUrlParser::DoUrlParsing(URL_COMPONENTS& urlComponents) {
    if (OnUrlParsing) OnUrlParsing(*this, urlComponents);
}

void TnvUrlParser::Assign(const TnvUrlParser& source) {
    url_ = source.url_;
    host_ = source.host_;
    userName_ = source.userName_;
    password_ = source.password_;
    urlPath_ = source.urlPath_;
    extra_ = source.extra_;
    port_ = source.port_;
    scheme_ = source.scheme_;
}

std::string TnvUrlParser::RequestUri() const {
    if (host_ == "*") return "*";
    // A request target starts with "/" even when only a query follows the host.
    std::string result = urlPath_.empty() ? "/" : urlPath_;
    // A fragment stays with the client: it is never part of a request line.
    const std::string query = extra_.substr(0, extra_.find('#'));
    if (!query.empty()) {
        if (query[0] != '?' && result.back() != '?') result += '?';
        result += query;
    }
    result = Trim(result);
    return EncodeBlanks(result.empty() ? "/" : result);
}

std::string TnvUrlParser::GetLocalFileName(const std::string& url, const std::string& folder) {
    if (Parse(url).empty()) return folder;
    std::string result = folder;
    if (!result.empty() && result.back() != PathDelimiter) result += PathDelimiter;
    std::string name = urlPath_.substr(urlPath_.rfind('/') + 1);
    // A name of "." or ".." would leave the folder.
    if (name == "." || name == "..") name.clear();
    return result + name;
}

void TnvUrlCorrector::DoUrlParsing(URL_COMPONENTS& urlComponents) {
    if (correctFileName_) {
        std::string path = urlComponents.lpszUrlPath
                               ? std::string(urlComponents.lpszUrlPath, urlComponents.dwUrlPathLength)
                               : std::string();
        const auto slash = path.rfind('/');
        path.erase(slash == std::string::npos ? 0 : slash + 1);
        if (path.empty()) path = "/";
        path += ExtractFileName(localFile_);
        if (!SetUrlComponentText(urlComponents.lpszUrlPath, URL_PATH_BUFFER_SIZE,
                                 urlComponents.dwUrlPathLength, path)) {
            FailParsing(ERROR_INSUFFICIENT_BUFFER);
            return;
        }
    }
    TnvUrlParser::DoUrlParsing(urlComponents);
}

std::string CombineUrl(const std::string& relativeUrl, const std::string& baseUrl) {
    char combined[URL_BUFFER_SIZE] = {};
    std::uint32_t length = sizeof combined;
    if (!InternetCombineUrl(baseUrl, relativeUrl, combined, length)) return {};
    TnvUrlParser parser;
    return parser.Parse(std::string(combined, length));
}

std::string WithoutUserInfo(const std::string& url) {
    const auto scheme = url.find("://");
    const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t hostEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
    const auto at = url.rfind('@', hostEnd == 0 ? 0 : hostEnd - 1);
    if (at == std::string::npos || at < hostStart || at >= hostEnd) return url;
    return url.substr(0, hostStart) + url.substr(at + 1);
}

}  // namespace nv
