#include "norvane/transfer/nvWinInet.h"

#include <algorithm>
#include <cstdint>

#include "norvane/platform/Format.h"
#include "norvane/platform/StringList.h"
#include "norvane/transfer/nvWinInetHandles.h"

// The HTTP requests of the internet service and the reading of any file handle; the handle tree
// is in nvWinInetHandles, header queries in nvWinInetHeaders, options in nvWinInetOptions and the
// FTP calls in nvWinInetFtp.
namespace nv {

using namespace internet;

HINTERNET HttpOpenRequest(HINTERNET connectionHandle, const std::string& verb, const std::string& objectName,
                          const std::string&, const std::string& referrer,
                          const std::vector<std::string>& acceptTypes, std::uint32_t flags, std::uintptr_t context) {
    auto connection = Lookup<ConnectionHandle>(connectionHandle, {HandleKind::Connection});
    if (!connection) return nullptr;
    if (connection->service != INTERNET_SERVICE_HTTP) return Fail<HINTERNET>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, nullptr);
    if (connection->server.empty() || HasControlCharacter(verb) || verb.find(' ') != std::string::npos ||
        HasControlCharacter(objectName) || HasControlCharacter(referrer))
        return Fail<HINTERNET>(ERROR_INTERNET_INVALID_URL, nullptr);
    auto request = std::make_shared<RequestHandle>();
    request->root = connection->root;
    request->connection = connection;
    request->context = context;
    request->verb = verb.empty() ? "GET" : verb;
    request->object = objectName.empty() ? "/" : objectName;
    if (request->object.front() != '/') request->object = "/" + request->object;
    request->flags = flags;
    if (!referrer.empty()) request->headers.push_back("Referer: " + referrer);
    if (!acceptTypes.empty()) {
        std::string accept;
        for (const auto& type : acceptTypes) accept += (accept.empty() ? "" : ", ") + type;
        request->headers.push_back("Accept: " + accept);
    }
    HINTERNET id = Register(request, connection);
    Notify(request, INTERNET_STATUS_HANDLE_CREATED, "");
    return id;
}

bool HttpSendRequest(HINTERNET request, const std::string& headers, const void* body, std::uint32_t length) {
    return HttpSendRequestWithin(request, headers, body, length, -1);
}

bool HttpSendRequestWithin(HINTERNET requestHandle, const std::string& headers, const void* body,
                           std::uint32_t length, int timeoutMs) {
    auto request = Lookup<RequestHandle>(requestHandle, {HandleKind::Request});
    if (!request) return false;
    const ConnectionHandle& connection = *request->connection;
    const bool secure = (request->flags & INTERNET_FLAG_SECURE) != 0;
    TInternetTransferSettings settings;
    settings.url = Format("%s://%s:%u%s", secure ? "https" : "http", HostForUrl(connection.server).c_str(),
                          connection.port, EscapeUnsafe(request->object).c_str());
    settings.verb = request->verb;
    settings.headersOnly = request->verb == "HEAD";
    settings.headers = request->headers;
    TStringList extra;
    extra.SetText(headers);
    for (int i = 0; i < extra.Count(); ++i) {
        if (Trim(extra[i]).empty()) continue;
        if (HasControlCharacter(extra[i]) || extra[i].find(':') == std::string::npos)
            return Fail(ERROR_HTTP_INVALID_HEADER, false);
        settings.headers.push_back(Trim(extra[i]));
    }
    const auto forProxy = std::stable_partition(settings.headers.begin(), settings.headers.end(),
                                                [](const std::string& header) { return !IsProxyCredential(header); });
    settings.proxyHeaders.assign(forProxy, settings.headers.end());
    settings.headers.erase(forProxy, settings.headers.end());
    if (body && length > 0) settings.body.assign(static_cast<const char*>(body), length);
    settings.userName = request->userName;
    settings.password = request->password;
    settings.proxyUserName = request->proxyUserName;
    settings.proxyPassword = request->proxyPassword;
    settings.securityFlags = request->securityFlags;
    settings.clientCertificate = request->clientCertificate.certificate;
    settings.clientKey = request->clientCertificate.privateKey;
    settings.agent = request->root->agent;
    settings.onStatus = StatusSink(request);
    settings.connections = request->root->ConnectionsFor(settings.securityFlags, settings.clientCertificate);
    ChooseProxy(*request->root, secure ? "https" : "http", connection.server, settings);
    return StartOn(request, std::make_shared<TInternetTransfer>(std::move(settings)), timeoutMs);
}

bool InternetReadFile(HINTERNET file, void* buffer, std::uint32_t count, std::uint32_t* read) {
    return InternetReadFileWithin(file, buffer, count, read, -1);
}

bool InternetReadFileWithin(HINTERNET file, void* buffer, std::uint32_t count, std::uint32_t* read, int patienceMs,
                            int timeoutMs) {
    auto handle = Lookup<InternetHandle>(file, {HandleKind::Request, HandleKind::FtpFile});
    if (!handle) return false;
    if (!read || (!buffer && count > 0)) return Fail(ERROR_INVALID_PARAMETER, false);
    *read = 0;
    const auto transfer = handle->Transfer();
    if (!transfer) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE, false);
    std::size_t got = 0;
    int error = 0;
    const bool ok = transfer->Read(buffer, count, got, error, patienceMs, timeoutMs);
    *read = static_cast<std::uint32_t>(got);
    if (!ok) {
        InternetSetLastResponseInfo(transfer->LastServerReply());
        return Fail(error, false);
    }
    return true;
}

std::uint32_t InternetBytesInHand(HINTERNET file) {
    auto handle = Lookup<InternetHandle>(file, {HandleKind::Request, HandleKind::FtpFile});
    const auto transfer = handle ? handle->Transfer() : nullptr;
    if (!transfer) return 0;
    return static_cast<std::uint32_t>(std::min<std::size_t>(transfer->BytesInHand(), UINT32_MAX));
}

std::int64_t InternetSetFilePointer(HINTERNET file, std::int64_t distance, std::uint32_t moveMethod) {
    auto request = Lookup<RequestHandle>(file, {HandleKind::Request});
    if (!request) return -1;
    if (moveMethod != FILE_END || distance != 0) return Fail<std::int64_t>(ERROR_INVALID_PARAMETER, -1);
    const auto transfer = request->Transfer();
    if (!transfer || transfer->ResponseLines().empty()) return Fail<std::int64_t>(ERROR_INTERNET_INCORRECT_HANDLE_STATE, -1);
    const auto& lines = transfer->ResponseLines();
    const auto headers = std::span<const std::string>(lines).subspan(1);
    const auto ranges = HeaderValues(headers, "Accept-Ranges");
    const auto lengths = HeaderValues(headers, "Content-Length");
    if (ranges.empty() || !SameText(std::string(ranges.front()), "bytes") || lengths.empty())
        return Fail<std::int64_t>(ERROR_INTERNET_INVALID_OPERATION, -1);
    const std::int64_t size = StrToInt64Def(std::string(lengths.front()), -1);
    return size > 0 ? size : Fail<std::int64_t>(ERROR_INTERNET_INVALID_OPERATION, -1);
}

std::uint32_t InternetErrorDlg(void*, HINTERNET, std::uint32_t, std::uint32_t, void**) { return ERROR_CANCELLED; }

}  // namespace nv
