#include "norvane/transfer/nvCustomThreader.h"

#include "norvane/http/nvHttpAuth.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/LastError.h"
#include "norvane/transfer/nvThreaderSupport.h"

// The HTTP exchange of the transfer thread: the request with its headers, the retries of the
// send, the certificates and credentials it is given, and the resource information it reads.
namespace nv {

namespace threader {

bool IsAcceptableCertificateError(int code) {
    switch (code) {
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        case ERROR_INTERNET_INVALID_CA:
        case ERROR_INTERNET_SEC_INVALID_CERT:
        case ERROR_INTERNET_SEC_CERT_REVOKED:
            return true;
        default:
            return false;
    }
}

bool IsCertificateError(int code) {
    return IsAcceptableCertificateError(code) || code == ERROR_INTERNET_SEC_CERT_ERRORS ||
           code == ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
}

void AddHeaders(HINTERNET request, const std::string& lines, std::uint32_t modifiers) {
    if (!HttpAddRequestHeaders(request, lines, modifiers) && GetLastError() != ERROR_HTTP_HEADER_ALREADY_EXISTS)
        throw EnvInternetError::CreateFromLastError();
}

bool QueryText(HINTERNET request, std::uint32_t level, std::string& text) {
    char buffer[1024];
    std::uint32_t length = sizeof buffer;
    if (!HttpQueryInfo(request, level, buffer, &length, nullptr)) return false;
    text.assign(buffer, length);
    return true;
}

}  // namespace threader

using threader::AddHeaders;
using threader::QueryText;

namespace {

// The certificate problems a request is told to accept, as security flags.
std::uint32_t SecurityFlagsOf(TnvCertificateVerifyFlags flags) {
    std::uint32_t result = 0;
    if (flags.Contains(cfIgnoreCommonNameInvalid)) result |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (flags.Contains(cfIgnoreDateInvalid)) result |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    if (flags.Contains(cfIgnoreUnknownAuthority)) result |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (flags.Contains(cfIgnoreRevocation)) result |= SECURITY_FLAG_IGNORE_REVOCATION;
    if (flags.Contains(cfIgnoreWrongUsage)) result |= SECURITY_FLAG_IGNORE_WRONG_USAGE;
    return result;
}

// Sets the user name and the password options of a request, those that are given; a refused
// option raises.
void SetCredentials(HINTERNET request, std::uint32_t userOption, const std::string& user,
                    std::uint32_t passwordOption, const std::string& password) {
    for (const auto& [option, text] : {std::pair{userOption, &user}, std::pair{passwordOption, &password}}) {
        if (text->empty()) continue;
        if (!InternetSetOption(request, option, text->c_str(), static_cast<std::uint32_t>(text->size())))
            throw EnvInternetError::CreateFromLastError();
    }
}

// A header date as local time; 0 when absent or unreadable.
TDateTime QueryDate(HINTERNET request, std::uint32_t level) {
    SYSTEMTIME time{};
    std::uint32_t length = sizeof time;
    if (!HttpQueryInfo(request, level | HTTP_QUERY_FLAG_SYSTEMTIME, &time, &length, nullptr)) return 0;
    TDateTime utc = 0;
    if (!TryEncodeDate(time.wYear, time.wMonth, time.wDay, utc)) return 0;
    utc += EncodeTime(time.wHour, time.wMinute, time.wSecond, 0);
    TDateTime local = 0;
    return UtcToLocal(utc, local) ? local : 0;
}

}  // namespace

std::uint32_t TnvCustomThreader::GetRequestFlags() const {
    std::uint32_t flags = INTERNET_FLAG_RELOAD;
    if (keepConnection_) flags |= INTERNET_FLAG_KEEP_CONNECTION;
    if (urlParser_.Scheme() == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
    return flags;
}

void TnvCustomThreader::GetHttpResourceInfo(TnvConnectAction& connect) {
    auto request = std::make_unique<TnvHttpOpenRequestAction>(GetConnection(), rootHandle_, connect.Handle(), "GET",
                                                              RequestObject(), "", "", std::vector<std::string>{},
                                                              GetRequestFlags());
    request->Fire(GetTimeOut(timeOut_));
    AddRequestHeaders(*request);
    SendHttpRequest(*request);
    if (Terminated()) return;
    ReadHttpResourceInfo(*request);
    KeepInformationAnswer(std::move(request));
}

void TnvCustomThreader::AddRequestHeaders(TnvHttpOpenRequestAction& request) {
    if (!extraHeaders_.Empty())
        AddHeaders(request.Handle(), Trim(extraHeaders_.Join("\r\n")), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    if (allowCompression_) AddHeaders(request.Handle(), "Accept-Encoding: gzip, deflate", HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    if (httpProxySettings_.AuthenticationType() == atBasic &&
        (!httpProxySettings_.UserName().empty() || !httpProxySettings_.Password().empty())) {
        TnvHttpBasicAuthorization basic;
        TStringList challenges{"Basic"};
        basic.Authorize(urlParser_, "", httpProxySettings_.UserName(), httpProxySettings_.Password(), challenges,
                        static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(this)));
        AddHeaders(request.Handle(), "Proxy-Authorization: " + basic.Credentials(), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    }
}

void TnvCustomThreader::SendHttpRequest(TnvHttpOpenRequestAction& request) {
    // Credentials go out once: an answer that refuses them ends the request, since sending them
    // again only earns the same answer (and a server's lock-out).
    bool serverCredentialsSent = false;
    bool proxyCredentialsSent = httpProxySettings_.AuthenticationType() == atBasic;
    const auto refused = [](const char* who, int code) {
        return EnvInternetError(Format("The %s refused the user name or password (%d)", who, code),
                                code);
    };
    int exchanges = 0;
    while (!Terminated() && exchanges < 4) {
        ++exchanges;
        {
            TnvHttpSendRequestAction send(GetConnection(), rootHandle_, request.Handle(), "", nullptr, 0);
            SendWithRetries(send, request);
        }
        try {
            CheckResponseStatus(request);
            return;
        } catch (const EnvInternetError& error) {
            // The interactive dialog does not exist here, so the exchanges go on without it.
            if (exchanges >= 4) throw;
            if (error.ErrorCode() == 401) {
                const bool given = !urlParser_.UserName().empty() || !urlParser_.Password().empty();
                if (!given) throw;
                if (serverCredentialsSent) throw refused("server", 401);
                SetServerCredentials(request);
                serverCredentialsSent = true;
            } else if (error.ErrorCode() == 407) {
                const bool given = !httpProxySettings_.UserName().empty() ||
                                   !httpProxySettings_.Password().empty();
                if (!given) throw;
                if (proxyCredentialsSent) throw refused("proxy", 407);
                SetProxyCredentials(request);
                proxyCredentialsSent = true;
            } else {
                throw;
            }
        }
    }
}

void TnvCustomThreader::SendWithRetries(TnvHttpSendRequestAction& send, TnvHttpOpenRequestAction& request) {
    int repeatRequests = 0;
    int handledLast = 0;
    for (;;) {
        try {
            send.Fire(GetTimeOut(timeOut_));
            return;
        } catch (const EnvTimeoutInternetError&) {
            throw;
        } catch (const EnvInternetError& error) {
            if (error.ErrorCode() == ERROR_INTERNET_FORCE_RETRY) {
                if (++repeatRequests >= 10) throw;
                continue;
            }
            repeatRequests = 0;
            // A problem is handled at most once in a row.
            if (error.ErrorCode() == handledLast) throw;
            handledLast = error.ErrorCode();
            if (!HandleRequestError(request, error.ErrorCode())) throw;
        }
    }
}

bool TnvCustomThreader::HandleRequestError(TnvHttpOpenRequestAction& request, int code) {
    if (code == ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED) {
        SelectClientCertificate(request);
        return true;
    }
    if (!threader::IsAcceptableCertificateError(code)) return false;
    ApplyCertificateFlags(request);
    return true;
}

void TnvCustomThreader::ApplyCertificateFlags(TnvHttpOpenRequestAction& request) {
    if (urlParser_.Scheme() != INTERNET_SCHEME_HTTPS) return;
    std::uint32_t flags = 0;
    std::uint32_t length = sizeof flags;
    if (!InternetQueryOption(request.Handle(), INTERNET_OPTION_SECURITY_FLAGS, &flags, &length))
        throw EnvInternetError::CreateFromLastError();
    flags |= SecurityFlagsOf(certificateFlags_);
    if (!InternetSetOption(request.Handle(), INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
        throw EnvInternetError::CreateFromLastError();
}

void TnvCustomThreader::SelectClientCertificate(TnvHttpOpenRequestAction& request) {
    certificate_ = nullptr;
    bool handled = false;
    TnvCertificateList extraCertificates(false);
    if (OnGetCertificate) Synchronize([&] { OnGetCertificate(*this, certificate_, extraCertificates, handled); });
    if (!handled) return;
    bool set = false;
    if (certificate_) {
        const INTERNET_CLIENT_CERT_CONTEXT context{certificate_->Context(), certificate_->PrivateKey()};
        set = InternetSetOption(request.Handle(), INTERNET_OPTION_CLIENT_CERT_CONTEXT, &context, sizeof context);
    } else {
        set = InternetSetOption(request.Handle(), INTERNET_OPTION_CLIENT_CERT_CONTEXT, nullptr, 0);
    }
    if (!set) throw EnvInternetError::CreateFromLastError();
}

void TnvCustomThreader::SetServerCredentials(TnvHttpOpenRequestAction& request) {
    SetCredentials(request.Handle(), INTERNET_OPTION_USERNAME, urlParser_.UserName(), INTERNET_OPTION_PASSWORD,
                   urlParser_.Password());
}

void TnvCustomThreader::SetProxyCredentials(TnvHttpOpenRequestAction& request) {
    SetCredentials(request.Handle(), INTERNET_OPTION_PROXY_USERNAME, httpProxySettings_.UserName(),
                   INTERNET_OPTION_PROXY_PASSWORD, httpProxySettings_.Password());
}

void TnvCustomThreader::ReadResponseHeaders(TnvHttpOpenRequestAction& request) {
    httpResponseHeader_.Clear();
    std::uint32_t length = 0;
    // Asked with no buffer, the query answers with the size it needs. Any other failure (no
    // response to read) leaves the headers empty: the status query that follows reports it.
    if (HttpQueryInfo(request.Handle(), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &length, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0)
        return;
    std::string text(length, '\0');
    if (!HttpQueryInfo(request.Handle(), HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &length, nullptr)) return;
    text.resize(length);
    httpResponseHeader_.SetText(text);
}

void TnvCustomThreader::CheckResponseStatus(TnvHttpOpenRequestAction& request) {
    ReadResponseHeaders(request);
    std::uint32_t status = 0;
    std::uint32_t length = sizeof status;
    if (!HttpQueryInfo(request.Handle(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) {
        ReportError("", "Status Code", 0);
        return;
    }
    EnsureResourceInfo();
    ResourceInfo()->SetStatusCode(static_cast<int>(status));
    if (status >= 400)
        throw EnvInternetError(Format("HTTP resource access error occured, code = %d", static_cast<int>(status)),
                               static_cast<int>(status));
}

void TnvCustomThreader::ReadHttpResourceInfo(TnvHttpOpenRequestAction& request) {
    const HINTERNET handle = request.Handle();
    std::string text;
    // The length as text: sizes beyond 2 GiB must not wrap.
    if (QueryText(handle, HTTP_QUERY_CONTENT_LENGTH, text)) {
        const std::int64_t size = StrToInt64Def(text, -1);
        if (size >= 0) {
            EnsureResourceInfo();
            ResourceInfo()->SetSize(size);
        }
    }
    if (Terminated()) return;
    TDateTime date = QueryDate(handle, HTTP_QUERY_LAST_MODIFIED);
    bool dated = date > 0 || QueryText(handle, HTTP_QUERY_LAST_MODIFIED, text);
    if (!dated) {
        date = QueryDate(handle, HTTP_QUERY_DATE);
        dated = date > 0 || QueryText(handle, HTTP_QUERY_DATE, text);
    }
    if (date > 0) {
        EnsureResourceInfo();
        ResourceInfo()->SetDate(date);
    }
    if (!dated) {
        const bool ranges = QueryText(handle, HTTP_QUERY_ACCEPT_RANGES, text) && SameText(Trim(text), "bytes");
        if (!ranges && ResourceInfo()) ResourceInfo()->SetSize(0);
    }
    if (Terminated()) return;
    if (QueryText(handle, HTTP_QUERY_CONTENT_TYPE, text)) {
        EnsureResourceInfo();
        ResourceInfo()->SetContentType(text);
    } else if (ResourceInfo()) {
        ResourceInfo()->SetSize(0);
    }
    if (QueryText(handle, HTTP_QUERY_CONTENT_DISPOSITION, text)) {
        EnsureResourceInfo();
        ResourceInfo()->SetContentDisposition(text);
    }
    if (ResourceInfo()) {
        ResourceInfo()->SetETag(QueryText(handle, HTTP_QUERY_ETAG, text) ? Trim(text) : "");
        ResourceInfo()->SetLastModified(QueryText(handle, HTTP_QUERY_LAST_MODIFIED, text) ? Trim(text) : "");
    }
    if (Terminated()) return;
    if (QueryText(handle, HTTP_QUERY_CONTENT_ENCODING, text)) {
        EnsureResourceInfo();
        ResourceInfo()->SetCompressed(LowerCase(text).find("gzip") != std::string::npos);
    }
    const std::int64_t end = InternetSetFilePointer(handle, 0, FILE_END);
    if (end > 0) {
        EnsureResourceInfo();
        if (ResourceInfo()->Size() != 0)
            ResourceInfo()->SetAllowsRandomAccess(true);
        else
            ResourceInfo()->SetSize(end);
    }
}

}  // namespace nv
