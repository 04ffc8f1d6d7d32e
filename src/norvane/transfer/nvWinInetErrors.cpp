#include "norvane/transfer/nvWinInetErrors.h"

#include <algorithm>
#include <iterator>

namespace nv {

namespace {

struct TErrorMessage {
    int Code;
    const char* Text;
};

// Sorted by code.
constexpr TErrorMessage kMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The file was not found."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to complete the operation."},
    {ERROR_NO_MORE_FILES, "There are no more files."},
    {ERROR_INVALID_PARAMETER, "A parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to the call is too small."},
    {WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_CANCELLED, "The operation was cancelled by the user."},
    {ERROR_INTERNET_OUT_OF_HANDLES, "No more internet handles could be made."},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out."},
    {ERROR_INTERNET_EXTENDED_ERROR, "The server returned extended information."},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred in the internet layer."},
    {ERROR_INTERNET_INVALID_URL, "The URL is invalid."},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol."},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved."},
    {ERROR_INTERNET_PROTOCOL_NOT_FOUND, "No support for the requested protocol was found."},
    {ERROR_INTERNET_INVALID_OPTION, "The option is not valid."},
    {ERROR_INTERNET_BAD_OPTION_LENGTH, "The length of the option value is wrong for the option."},
    {ERROR_INTERNET_OPTION_NOT_SETTABLE, "The option cannot be set, only queried."},
    {ERROR_INTERNET_SHUTDOWN, "Internet support is being shut down."},
    {ERROR_INTERNET_INCORRECT_USER_NAME, "The server did not accept the user name."},
    {ERROR_INTERNET_INCORRECT_PASSWORD, "The server did not accept the password."},
    {ERROR_INTERNET_LOGIN_FAILURE, "The login to the server failed."},
    {ERROR_INTERNET_INVALID_OPERATION, "The operation is not valid."},
    {ERROR_INTERNET_OPERATION_CANCELLED, "The operation was cancelled."},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "The handle is of the wrong type for the operation."},
    {ERROR_INTERNET_INCORRECT_HANDLE_STATE,
     "The operation cannot be carried out in the handle's present state."},
    {ERROR_INTERNET_NOT_PROXY_REQUEST, "The request cannot be made through a proxy."},
    {ERROR_INTERNET_NO_DIRECT_ACCESS, "Direct network access cannot be made."},
    {ERROR_INTERNET_NO_CONTEXT, "No context value was supplied for the asynchronous call."},
    {ERROR_INTERNET_NO_CALLBACK, "No status callback was set for the asynchronous call."},
    {ERROR_INTERNET_REQUEST_PENDING, "The operation is still pending."},
    {ERROR_INTERNET_INCORRECT_FORMAT, "The format of the request is invalid."},
    {ERROR_INTERNET_ITEM_NOT_FOUND, "The requested item was not found."},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection to the server could not be made."},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection to the server was ended."},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection to the server was reset."},
    {ERROR_INTERNET_FORCE_RETRY, "The request must be sent again."},
    {ERROR_INTERNET_INVALID_PROXY_REQUEST, "The request to the proxy is invalid."},
    {ERROR_INTERNET_HANDLE_EXISTS, "The handle already exists."},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID,
     "The server's security certificate has expired or is not yet valid."},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID,
     "The name on the server's security certificate does not match the server."},
    {ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR,
     "The request was redirected from an unsecured to a secured address."},
    {ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR,
     "The request was redirected from a secured to an unsecured address."},
    {ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, "The server requires a client certificate."},
    {ERROR_INTERNET_INVALID_CA,
     "The server's security certificate was issued by an authority that is not trusted."},
    {ERROR_INTERNET_CLIENT_AUTH_NOT_SETUP, "Client authorization is not set up."},
    {ERROR_INTERNET_REDIRECT_SCHEME_CHANGE,
     "The server redirected the request to a protocol that is not followed."},
    {ERROR_INTERNET_SEC_CERT_ERRORS, "The server's security certificate has errors."},
    {ERROR_INTERNET_SEC_CERT_NO_REV,
     "The revocation state of the server's security certificate is not available."},
    {ERROR_INTERNET_SEC_CERT_REV_FAILED,
     "The revocation check of the server's security certificate failed."},
    {ERROR_FTP_TRANSFER_IN_PROGRESS, "An FTP transfer is already in progress on this session."},
    {ERROR_FTP_DROPPED, "The FTP session was ended."},
    {ERROR_FTP_NO_PASSIVE_MODE, "The FTP server does not support passive mode."},
    {ERROR_HTTP_HEADER_NOT_FOUND, "The requested header was not found."},
    {ERROR_HTTP_DOWNLEVEL_SERVER, "The server does not support the requested protocol level."},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server returned an invalid response."},
    {ERROR_HTTP_INVALID_HEADER, "The header is invalid."},
    {ERROR_HTTP_INVALID_QUERY_REQUEST, "The header query is invalid."},
    {ERROR_HTTP_HEADER_ALREADY_EXISTS, "The header already exists."},
    {ERROR_HTTP_REDIRECT_FAILED, "The redirection failed."},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "The secure connection to the server failed."},
    {ERROR_INTERNET_UNABLE_TO_CACHE_FILE, "The file could not be written to the cache."},
    {ERROR_HTTP_NOT_REDIRECTED, "The request was not redirected."},
    {ERROR_INTERNET_DISCONNECTED, "The network connection has been lost."},
    {ERROR_INTERNET_SERVER_UNREACHABLE, "The server cannot be reached."},
    {ERROR_INTERNET_PROXY_SERVER_UNREACHABLE, "The proxy server cannot be reached."},
    {ERROR_INTERNET_SEC_INVALID_CERT, "The server's security certificate is invalid."},
    {ERROR_INTERNET_SEC_CERT_REVOKED, "The server's security certificate has been revoked."},
    {ERROR_INTERNET_NOT_INITIALIZED, "Internet support has not been initialized."},
    {ERROR_INTERNET_DECODING_FAILED, "The content could not be decoded."},
    {ERROR_HTTP_RANGE_IGNORED, "The server did not answer with the byte range that was asked for."},
    {ERROR_HTTP_RESOURCE_CHANGED,
     "The resource changed on the server while it was being downloaded."},
    {ERROR_HTTP_HEADER_TOO_LARGE, "The server's response headers are too large."},
    {ERROR_HTTP_ENCODING_REFUSED,
     "The server sent the data encoded where it was asked to send it as it is."},
};

static_assert(std::is_sorted(std::begin(kMessages), std::end(kMessages),
                             [](const TErrorMessage& a, const TErrorMessage& b) {
                                 return a.Code < b.Code;
                             }));

thread_local std::string lastResponseInfo;

}  // namespace

std::string InternetErrorMessage(int code) {
    const auto found = std::lower_bound(
        std::begin(kMessages), std::end(kMessages), code,
        [](const TErrorMessage& entry, int value) { return entry.Code < value; });
    if (found == std::end(kMessages) || found->Code != code) return {};
    return found->Text;
}

void InternetSetLastResponseInfo(const std::string& text) { lastResponseInfo = text; }

std::string InternetGetLastResponseInfo() { return lastResponseInfo; }

}  // namespace nv
