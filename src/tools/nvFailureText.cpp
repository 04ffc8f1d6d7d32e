/*
 * Turns a failure's text and code into one line for the terminal. FailureText tries its wordings
 * in order: an HTTP status, then a time-out, and last the component's own text; an empty string
 * from one step hands over to the next. The certificate advice and the verbose suffix are then
 * appended to whichever wording was chosen. The functions use just their arguments and a constant
 * table, so they share no changing state.
 */
#include "tools/nvFailureText.h"

#include <algorithm>
#include <iterator>

#include "norvane/platform/Format.h"
#include "tools/nvCommandLine.h"
#include "norvane/transfer/nvWinInetErrors.h"

namespace nv {

namespace {

// Decides only whether FailureText appends its advice; a code not listed here keeps its wording
// without a way to proceed.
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

// ReasonPhrase searches these entries from the front, so the first of two with the same status
// would win.
struct StatusPhrase {
    int status;
    const char* phrase;
};

// The standard statuses' phrases (RFC 9110 and 6585).
constexpr StatusPhrase kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {511, "Network Authentication Required"},
};

// The component's words for an HTTP status, recognised with their code: other codes share
// numbers with HTTP statuses (WAIT_TIMEOUT is 258).
std::string StatusWording(const std::string& text, int code) {
    // 258 passes this range check, so it is the text comparison below that tells a time-out from a
    // status.
    if (code < 100 || code > 599) return "";
    const std::string phrase = ReasonPhrase(code);
    // 404 gives "404 Not Found"; 299, which has no entry, gives "299" alone.
    const std::string status =
        phrase.empty() ? Format("%d", code) : Format("%d %s", code, phrase.c_str());
    // The whole text must match, its number included: code 404 with a text naming 403 returns
    // empty, and FailureText goes on with its other wordings.
    if (text == Format("HTTP resource access error occured, code = %d", code))
        return "the server answered with status " + status;
    if (text == Format("The server answered with status %d instead of the data", code))
        return "the server answered with status " + status + " instead of the data";
    return "";
}

}  // namespace

std::string ReasonPhrase(int status) {
    const auto found =
        std::find_if(std::begin(kReasonPhrases), std::end(kReasonPhrases),
                     [status](const StatusPhrase& entry) { return entry.status == status; });
    return found == std::end(kReasonPhrases) ? "" : found->phrase;
}

std::string FailureText(const std::string& text, int code, bool verbose,
                        bool canIgnoreCertificates) {
    std::string said = StatusWording(text, code);
    if (said.empty() && (code == WAIT_TIMEOUT || code == ERROR_INTERNET_TIMEOUT))
        said = "the server did not answer within the time-out";
    // Only this wording carries text from outside; the earlier ones are built from fixed phrases
    // and a number.
    if (said.empty()) said = Printable(text);
    if (IsCertificateProblem(code))
        said += canIgnoreCertificates
                    ? "; to go on, trust its issuer with --cacert FILE (or SSL_CERT_FILE), or "
                      "accept the "
                      "problem with --ignore-cert"
                    : "; to go on, trust its issuer with --cacert FILE (or SSL_CERT_FILE)";
    // The reported text is repeated here because a status or time-out wording has replaced it;
    // when neither applied, it appears twice.
    if (verbose) said += Format(" [%s, code %d]", Printable(text).c_str(), code);
    return said;
}

}  // namespace nv
