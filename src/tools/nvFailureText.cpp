#include "tools/nvFailureText.h"

#include "platform/Format.h"
#include "tools/nvCommandLine.h"
#include "transfer/nvWinInetErrors.h"

namespace nv {

namespace {

bool IsCertificateProblem(int code) {
    switch (code) {
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        case ERROR_INTERNET_INVALID_CA:
        case ERROR_INTERNET_SEC_CERT_ERRORS:
        case ERROR_INTERNET_SEC_CERT_NO_REV:
        case ERROR_INTERNET_SEC_CERT_REV_FAILED:
        case ERROR_INTERNET_SEC_INVALID_CERT:
        case ERROR_INTERNET_SEC_CERT_REVOKED:
            return true;
        default:
            return false;
    }
}

// The component's words for an HTTP status, recognised with their code: other codes share
// numbers with HTTP statuses (WAIT_TIMEOUT is 258).
std::string StatusWording(const std::string& text, int code) {
    if (code < 100 || code > 599) return "";
    const std::string phrase = ReasonPhrase(code);
    const std::string status = phrase.empty() ? Format("%d", code) : Format("%d %s", code, phrase.c_str());
    if (text == Format("HTTP resource access error occured, code = %d", code))
        return "the server answered with status " + status;
    if (text == Format("The server answered with status %d instead of the data", code))
        return "the server answered with status " + status + " instead of the data";
    return "";
}

}  // namespace

std::string ReasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

std::string FailureText(const std::string& text, int code, bool verbose, bool canIgnoreCertificates) {
    std::string said = StatusWording(text, code);
    if (said.empty() && (code == WAIT_TIMEOUT || code == ERROR_INTERNET_TIMEOUT))
        said = "the server did not answer within the time-out";
    if (said.empty()) said = Printable(text);
    if (IsCertificateProblem(code))
        said += canIgnoreCertificates
                    ? "; to go on, trust its issuer with --cacert FILE (or SSL_CERT_FILE), or accept the "
                      "problem with --ignore-cert"
                    : "; to go on, trust its issuer with --cacert FILE (or SSL_CERT_FILE)";
    if (verbose) said += Format(" [%s, code %d]", Printable(text).c_str(), code);
    return said;
}

}  // namespace nv
