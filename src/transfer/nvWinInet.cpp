#include "transfer/nvWinInet.h"

#include <curl/curl.h>
#include <fnmatch.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/Format.h"
#include "platform/LastError.h"
#include "platform/StringList.h"
#include "transfer/nvFtpUtils.h"
#include "transfer/nvInternetTransfer.h"

namespace nv {

namespace {

enum class HandleKind { Root, Connection, Request, FtpFile, FtpFind };

struct RootHandle;

// What every handle has: its place in the tree and a way to stop what runs on it.
struct InternetHandle {
    explicit InternetHandle(HandleKind kind) : kind(kind) {}
    virtual ~InternetHandle() = default;

    HandleKind kind;
    HINTERNET id = nullptr;
    std::uintptr_t context = 0;
    std::shared_ptr<RootHandle> root;  // null for a root itself
    std::mutex mutex;                  // guards children and transfer
    std::vector<std::weak_ptr<InternetHandle>> children;
    std::shared_ptr<TInternetTransfer> transfer;  // the operation in progress or last done
    bool closed = false;

    void SetTransfer(std::shared_ptr<TInternetTransfer> next) {
        std::lock_guard lock(mutex);
        transfer = std::move(next);
        if (closed) transfer->Abort();
    }
    std::shared_ptr<TInternetTransfer> Transfer() {
        std::lock_guard lock(mutex);
        return transfer;
    }
};

struct RootHandle : InternetHandle {
    RootHandle() : InternetHandle(HandleKind::Root) {}
    std::string agent;
    std::uint32_t accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxyList;
    std::string bypassList;
    std::atomic<INTERNET_STATUS_CALLBACK> callback{nullptr};

    // The connections the root's requests leave open for the next request. One cache per
    // certificate policy: a connection checked under some accepted problems, or opened with a
    // client certificate, never serves a request that accepts fewer or shows another.
    std::shared_ptr<TConnectionCache> ConnectionsFor(std::uint32_t securityFlags, const void* clientCertificate) {
        std::lock_guard lock(cachesLock);
        std::shared_ptr<TConnectionCache>& cache = caches[{securityFlags, clientCertificate}];
        if (!cache) cache = std::make_shared<TConnectionCache>();
        return cache;
    }

private:
    std::mutex cachesLock;
    std::map<std::pair<std::uint32_t, const void*>, std::shared_ptr<TConnectionCache>> caches;
};

struct ConnectionHandle : InternetHandle {
    ConnectionHandle() : InternetHandle(HandleKind::Connection) {}
    std::string server;
    std::uint16_t port = 0;
    std::string userName, password;
    std::uint32_t service = INTERNET_SERVICE_HTTP;
    std::uint32_t flags = 0;
};

struct RequestHandle : InternetHandle {
    RequestHandle() : InternetHandle(HandleKind::Request) {}
    std::shared_ptr<ConnectionHandle> connection;
    std::string verb = "GET";
    std::string object;
    std::uint32_t flags = 0;
    // Options and headers: set and read by the thread that drives the request.
    std::vector<std::string> headers;
    std::string userName, password, proxyUserName, proxyPassword;
    std::uint32_t securityFlags = 0;
    INTERNET_CLIENT_CERT_CONTEXT clientCertificate{nullptr, nullptr};
};

struct FtpFileHandle : InternetHandle {
    FtpFileHandle() : InternetHandle(HandleKind::FtpFile) {}
    std::shared_ptr<ConnectionHandle> connection;
    std::string path;
};

struct FtpFindHandle : InternetHandle {
    FtpFindHandle() : InternetHandle(HandleKind::FtpFind) {}
    // A folder listing's matching entries; the first went to FtpFindFirstFile. Read by the one
    // thread that enumerates.
    std::vector<WIN32_FIND_DATA> entries;
    std::size_t next = 0;
};

// Handles are numbers, never reused, so that a stale or forged handle is refused instead of
// followed.
std::mutex registryMutex;
std::unordered_map<std::uintptr_t, std::shared_ptr<InternetHandle>> registry;
std::uintptr_t nextHandle = 1;

HINTERNET Register(const std::shared_ptr<InternetHandle>& handle, const std::shared_ptr<InternetHandle>& parent) {
    {
        std::lock_guard lock(registryMutex);
        handle->id = reinterpret_cast<HINTERNET>(nextHandle++);
        registry[reinterpret_cast<std::uintptr_t>(handle->id)] = handle;
    }
    if (parent) {
        std::lock_guard lock(parent->mutex);
        parent->children.push_back(handle);
    }
    return handle->id;
}

template <class T>
std::shared_ptr<T> Lookup(HINTERNET handle, std::initializer_list<HandleKind> kinds) {
    std::shared_ptr<InternetHandle> found;
    {
        std::lock_guard lock(registryMutex);
        const auto entry = registry.find(reinterpret_cast<std::uintptr_t>(handle));
        if (entry != registry.end()) found = entry->second;
    }
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (std::find(kinds.begin(), kinds.end(), found->kind) == kinds.end()) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(found);
}

template <class T>
T Fail(int code, T result) {
    SetLastError(code);
    return result;
}

void Notify(const std::shared_ptr<InternetHandle>& handle, std::uint32_t status, const std::string& text) {
    const RootHandle* root = handle->kind == HandleKind::Root ? static_cast<RootHandle*>(handle.get())
                                                              : handle->root.get();
    const INTERNET_STATUS_CALLBACK callback = root ? root->callback.load() : nullptr;
    if (callback)
        callback(handle->id, handle->context, status, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
}

// Status notifications of a transfer go to the callback of the handle's root.
std::function<void(std::uint32_t, const void*, std::uint32_t)> StatusSink(const std::shared_ptr<InternetHandle>& handle) {
    std::weak_ptr<InternetHandle> weak = handle;
    return [weak](std::uint32_t status, const void* information, std::uint32_t length) {
        const auto handle = weak.lock();
        if (!handle || !handle->root) return;
        if (const INTERNET_STATUS_CALLBACK callback = handle->root->callback.load())
            callback(handle->id, handle->context, status, information, length);
    };
}

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// Escapes what may not stand in a URL as it is: blanks and bytes beyond ASCII.
std::string EscapeUnsafe(const std::string& text) {
    std::string result;
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == ' ' || b >= 0x80 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}')
            result += Format("%%%02X", b);
        else
            result += c;
    }
    return result;
}

std::string HostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

std::vector<std::string> SplitList(const std::string& text, const char* separators) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of(separators, start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start) items.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return items;
}

bool Bypassed(const RootHandle& root, const std::string& host) {
    for (const auto& entry : SplitList(root.bypassList, " ;,\t")) {
        if (entry == "<local>") {
            if (host.find('.') == std::string::npos) return true;
        } else if (fnmatch(LowerCase(entry).c_str(), LowerCase(host).c_str(), 0) == 0) {
            return true;
        }
    }
    return false;
}

// Fills the proxy of a transfer from the root's access type and proxy list: "scheme=server"
// entries for one scheme, a plain entry for all of them. A scheme written before the server
// ("https=https://proxy:8080") names the requests the proxy serves, not how to reach it: a proxy
// is always spoken to in plain HTTP, https requests through a CONNECT tunnel.
void ChooseProxy(const RootHandle& root, const std::string& scheme, const std::string& host,
                 TInternetTransferSettings& settings) {
    if (root.accessType == INTERNET_OPEN_TYPE_PRECONFIG) {
        settings.systemProxy = true;
        return;
    }
    if (root.accessType != INTERNET_OPEN_TYPE_PROXY || Bypassed(root, host)) return;
    std::string chosen;
    for (const auto& entry : SplitList(root.proxyList, " ;\t")) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) {
            if (chosen.empty()) chosen = entry;
        } else if (SameText(entry.substr(0, equals), scheme)) {
            chosen = entry.substr(equals + 1);
            break;
        }
    }
    if (chosen.empty()) return;
    const auto schemeEnd = chosen.find("://");
    if (schemeEnd != std::string::npos) chosen.erase(0, schemeEnd + 3);
    if (chosen.empty()) return;
    settings.useProxy = true;
    settings.proxy = "http://" + chosen;
}

// Proxy credentials belong to the proxy alone: they go with the proxy's own requests (the
// CONNECT of an https tunnel included), never to the origin server.
bool IsProxyCredential(const std::string& header) {
    const auto colon = header.find(':');
    return colon != std::string::npos && SameText(Trim(header.substr(0, colon)), "Proxy-Authorization");
}

std::string FtpUrl(const ConnectionHandle& connection, const std::string& path) {
    // A path from the server's root is written with an escaped first slash.
    std::string escaped = EscapeUnsafe(path);
    if (!escaped.empty() && escaped.front() == '/') escaped = "%2F" + escaped.substr(1);
    return Format("ftp://%s:%u/%s", HostForUrl(connection.server).c_str(), connection.port, escaped.c_str());
}

TInternetTransferSettings FtpSettings(const ConnectionHandle& connection, const std::string& path) {
    TInternetTransferSettings settings;
    settings.url = FtpUrl(connection, path);
    settings.userName = connection.userName.empty() ? "anonymous" : connection.userName;
    settings.password = connection.password;
    settings.ftpPassive = (connection.flags & INTERNET_FLAG_PASSIVE) != 0;
    ChooseProxy(*connection.root, "ftp", connection.server, settings);
    return settings;
}

// Runs a transfer to its start on `owner`, abortable by closing it. On failure the error and the
// server's reply become the thread's.
bool StartOn(const std::shared_ptr<InternetHandle>& owner, const std::shared_ptr<TInternetTransfer>& transfer) {
    owner->SetTransfer(transfer);
    int error = 0;
    if (transfer->Start(error)) return true;
    InternetSetLastResponseInfo(transfer->LastServerReply());
    SetLastError(error);
    return false;
}

void CloseTree(const std::shared_ptr<InternetHandle>& handle) {
    std::vector<std::weak_ptr<InternetHandle>> children;
    std::shared_ptr<TInternetTransfer> transfer;
    {
        std::lock_guard lock(handle->mutex);
        if (handle->closed) return;
        handle->closed = true;
        children.swap(handle->children);
        transfer = handle->transfer;
    }
    {
        std::lock_guard lock(registryMutex);
        registry.erase(reinterpret_cast<std::uintptr_t>(handle->id));
    }
    if (transfer) transfer->Abort();
    for (const auto& child : children)
        if (auto alive = child.lock()) CloseTree(alive);
}

const std::unordered_map<std::uint32_t, const char*>& HeaderNames() {
    static const std::unordered_map<std::uint32_t, const char*> names = {
        {HTTP_QUERY_CONTENT_TYPE, "Content-Type"},
        {HTTP_QUERY_CONTENT_LENGTH, "Content-Length"},
        {HTTP_QUERY_DATE, "Date"},
        {HTTP_QUERY_EXPIRES, "Expires"},
        {HTTP_QUERY_LAST_MODIFIED, "Last-Modified"},
        {HTTP_QUERY_CONNECTION, "Connection"},
        {HTTP_QUERY_CONTENT_ENCODING, "Content-Encoding"},
        {HTTP_QUERY_LOCATION, "Location"},
        {HTTP_QUERY_SERVER, "Server"},
        {HTTP_QUERY_WWW_AUTHENTICATE, "WWW-Authenticate"},
        {HTTP_QUERY_PROXY_AUTHENTICATE, "Proxy-Authenticate"},
        {HTTP_QUERY_ACCEPT_RANGES, "Accept-Ranges"},
        {HTTP_QUERY_SET_COOKIE, "Set-Cookie"},
        {HTTP_QUERY_CONTENT_DISPOSITION, "Content-Disposition"},
        {HTTP_QUERY_CONTENT_RANGE, "Content-Range"},
        {HTTP_QUERY_ETAG, "ETag"},
        {HTTP_QUERY_TRANSFER_ENCODING, "Transfer-Encoding"},
    };
    return names;
}

// The values of every header named `name` among the lines (the first line is skipped when it is
// a status line).
std::vector<std::string> HeaderValues(const std::vector<std::string>& lines, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& line : lines) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && SameText(Trim(line.substr(0, colon)), name))
            values.push_back(Trim(line.substr(colon + 1)));
    }
    return values;
}

bool WriteText(const std::string& text, void* buffer, std::uint32_t* length) {
    if (!length) return Fail(ERROR_INVALID_PARAMETER, false);
    if (!buffer || *length < text.size() + 1) {
        *length = static_cast<std::uint32_t>(text.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER, false);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *length = static_cast<std::uint32_t>(text.size());
    return true;
}

bool WriteValue(const void* value, std::uint32_t size, void* buffer, std::uint32_t* length) {
    if (!length) return Fail(ERROR_INVALID_PARAMETER, false);
    if (!buffer || *length < size) {
        *length = size;
        return Fail(ERROR_INSUFFICIENT_BUFFER, false);
    }
    std::memcpy(buffer, value, size);
    *length = size;
    return true;
}

bool ToSystemTime(const std::string& text, SYSTEMTIME& time) {
    const time_t seconds = curl_getdate(text.c_str(), nullptr);
    if (seconds < 0) return false;
    std::tm parts{};
    if (!gmtime_r(&seconds, &parts)) return false;
    time = SYSTEMTIME{static_cast<std::uint16_t>(parts.tm_year + 1900), static_cast<std::uint16_t>(parts.tm_mon + 1),
                      static_cast<std::uint16_t>(parts.tm_wday), static_cast<std::uint16_t>(parts.tm_mday),
                      static_cast<std::uint16_t>(parts.tm_hour), static_cast<std::uint16_t>(parts.tm_min),
                      static_cast<std::uint16_t>(parts.tm_sec), 0};
    return true;
}

}  // namespace

HINTERNET InternetOpen(const std::string& agent, std::uint32_t accessType, const std::string& proxy,
                       const std::string& proxyBypass, std::uint32_t) {
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
        accessType != INTERNET_OPEN_TYPE_PROXY)
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    if (accessType == INTERNET_OPEN_TYPE_PROXY && Trim(proxy).empty())
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    if (HasControlCharacter(agent) || HasControlCharacter(proxy) || HasControlCharacter(proxyBypass))
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    auto root = std::make_shared<RootHandle>();
    root->agent = agent;
    root->accessType = accessType;
    root->proxyList = Trim(proxy);
    root->bypassList = Trim(proxyBypass);
    return Register(root, nullptr);
}

HINTERNET InternetConnect(HINTERNET rootHandle, const std::string& serverName, std::uint16_t port,
                          const std::string& userName, const std::string& password, std::uint32_t service,
                          std::uint32_t flags, std::uintptr_t context) {
    auto root = Lookup<RootHandle>(rootHandle, {HandleKind::Root});
    if (!root) return nullptr;
    if (service != INTERNET_SERVICE_HTTP && service != INTERNET_SERVICE_FTP)
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    // An HTTP connection only records its server, so one without a host (that of a mailto:
    // address) is made; a request on it is refused. FTP logs in here and needs the host now.
    if ((serverName.empty() && service == INTERNET_SERVICE_FTP) || HasControlCharacter(serverName) ||
        serverName.find_first_of(" /?#@") != std::string::npos)
        return Fail<HINTERNET>(ERROR_INTERNET_INVALID_URL, nullptr);
    auto connection = std::make_shared<ConnectionHandle>();
    connection->root = root;
    connection->context = context;
    connection->server = serverName;
    connection->service = service;
    connection->port = port != 0 ? port : (service == INTERNET_SERVICE_FTP ? INTERNET_DEFAULT_FTP_PORT : INTERNET_DEFAULT_HTTP_PORT);
    connection->userName = userName;
    connection->password = password;
    connection->flags = flags;
    HINTERNET id = Register(connection, root);
    Notify(connection, INTERNET_STATUS_HANDLE_CREATED, "");
    if (service == INTERNET_SERVICE_FTP) {
        // Logging in now tells a wrong password or an absent server at once.
        TInternetTransferSettings settings = FtpSettings(*connection, "");
        settings.headersOnly = true;
        settings.onStatus = StatusSink(connection);
        if (!StartOn(connection, std::make_shared<TInternetTransfer>(std::move(settings)))) {
            const int error = GetLastError();
            CloseTree(connection);
            return Fail<HINTERNET>(error, nullptr);
        }
    }
    return id;
}

// Contacts no server: it only prepares the handle. The unnamed fourth parameter, the version, has
// no effect.
HINTERNET HttpOpenRequest(HINTERNET connectionHandle, const std::string& verb, const std::string& objectName,
                          const std::string&, const std::string& referrer,
                          const std::vector<std::string>& acceptTypes, std::uint32_t flags, std::uintptr_t context) {
    auto connection = Lookup<ConnectionHandle>(connectionHandle, {HandleKind::Connection});
    if (!connection) return nullptr;
    if (connection->service != INTERNET_SERVICE_HTTP) return Fail<HINTERNET>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, nullptr);
    // A line break in one of these texts could start a new header line, and a blank in the verb
    // would shift the parts of the request line.
    if (connection->server.empty() || HasControlCharacter(verb) || verb.find(' ') != std::string::npos ||
        HasControlCharacter(objectName) || HasControlCharacter(referrer))
        return Fail<HINTERNET>(ERROR_INTERNET_INVALID_URL, nullptr);
    auto request = std::make_shared<RequestHandle>();
    request->root = connection->root;
    request->connection = connection;
    request->context = context;
    request->verb = verb.empty() ? "GET" : verb;
    request->object = objectName.empty() ? "/" : objectName;
    // The object is later put straight behind "host:port", so it needs the leading slash: "a.htm"
    // becomes "/a.htm".
    if (request->object.front() != '/') request->object = "/" + request->object;
    request->flags = flags;
    if (!referrer.empty()) request->headers.push_back("Referer: " + referrer);
    if (!acceptTypes.empty()) {
        std::string accept;
        // "text/html" and "image/png" are joined as "text/html, image/png" in a single header.
        for (const auto& type : acceptTypes) accept += (accept.empty() ? "" : ", ") + type;
        request->headers.push_back("Accept: " + accept);
    }
    // Registered before the notice, because the callback is told of a handle that must already
    // exist.
    HINTERNET id = Register(request, connection);
    Notify(request, INTERNET_STATUS_HANDLE_CREATED, "");
    return id;
}

bool HttpAddRequestHeaders(HINTERNET requestHandle, const std::string& headers, std::uint32_t modifiers) {
    auto request = Lookup<RequestHandle>(requestHandle, {HandleKind::Request});
    if (!request) return false;
    TStringList lines;
    lines.SetText(headers);
    // A line that starts with a blank or a tab continues the one before (a folded value); it
    // joins that line with one space, as a recipient reads a folded field.
    std::vector<std::string> fields;
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string& line = lines[i];
        if (!fields.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
            fields.back() += " " + Trim(line);
        else
            fields.push_back(line);
    }
    for (const std::string& field : fields) {
        const std::string line = Trim(field);
        if (line.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0 || HasControlCharacter(line))
            return Fail(ERROR_HTTP_INVALID_HEADER, false);
        const std::string name = Trim(line.substr(0, colon));
        auto& list = request->headers;
        const auto existing = std::find_if(list.begin(), list.end(), [&](const std::string& header) {
            const auto c = header.find(':');
            return SameText(Trim(header.substr(0, c)), name);
        });
        if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
            if (existing != list.end()) list.erase(existing);
            if (!Trim(line.substr(colon + 1)).empty()) list.push_back(line);
        } else if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
            if (existing != list.end()) return Fail(ERROR_HTTP_HEADER_ALREADY_EXISTS, false);
            list.push_back(line);
        } else {
            list.push_back(line);
        }
    }
    return true;
}

// Builds fresh settings from the handle at each call. The extra headers go only into these
// settings, not into the request, so sending again does not repeat them.
bool HttpSendRequest(HINTERNET requestHandle, const std::string& headers, const void* body, std::uint32_t length) {
    auto request = Lookup<RequestHandle>(requestHandle, {HandleKind::Request});
    if (!request) return false;
    const ConnectionHandle& connection = *request->connection;
    const bool secure = (request->flags & INTERNET_FLAG_SECURE) != 0;
    TInternetTransferSettings settings;
    settings.url = Format("%s://%s:%u%s", secure ? "https" : "http", HostForUrl(connection.server).c_str(),
                          connection.port, EscapeUnsafe(request->object).c_str());
    settings.verb = request->verb;
    settings.headers = request->headers;
    TStringList extra;
    extra.SetText(headers);
    for (int i = 0; i < extra.Count(); ++i) {
        // Blank lines, such as one after a closing CR LF, are skipped; a line without a colon
        // fails the call before a transfer is started.
        if (Trim(extra[i]).empty()) continue;
        if (HasControlCharacter(extra[i]) || extra[i].find(':') == std::string::npos)
            return Fail(ERROR_HTTP_INVALID_HEADER, false);
        settings.headers.push_back(Trim(extra[i]));
    }
    // Moves the proxy credentials behind the other headers and keeps the order within both groups:
    // A, P, B becomes A, B, P with forProxy at P. They then travel in a list of their own, apart
    // from the headers for the server.
    const auto forProxy = std::stable_partition(settings.headers.begin(), settings.headers.end(),
                                                [](const std::string& header) { return !IsProxyCredential(header); });
    // The tail has to be copied before it is erased, as erasing invalidates forProxy.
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
    // Uses the security flags and the certificate from the settings, so those must be filled in
    // first. The settings are moved into the transfer by the last statement and cannot be used
    // after it.
    settings.connections = request->root->ConnectionsFor(settings.securityFlags, settings.clientCertificate);
    ChooseProxy(*request->root, secure ? "https" : "http", connection.server, settings);
    return StartOn(request, std::make_shared<TInternetTransfer>(std::move(settings)));
}

bool HttpQueryInfo(HINTERNET requestHandle, std::uint32_t infoLevel, void* buffer, std::uint32_t* length,
                   std::uint32_t* index) {
    auto request = Lookup<RequestHandle>(requestHandle, {HandleKind::Request});
    if (!request) return false;
    const std::uint32_t level = infoLevel & 0xFFFF;
    const bool asNumber = infoLevel & HTTP_QUERY_FLAG_NUMBER;
    const bool asTime = infoLevel & HTTP_QUERY_FLAG_SYSTEMTIME;

    std::vector<std::string> lines;
    if (infoLevel & HTTP_QUERY_FLAG_REQUEST_HEADERS) {
        lines = request->headers;
    } else {
        const auto transfer = request->Transfer();
        if (!transfer || transfer->ResponseLines().empty()) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE, false);
        lines = transfer->ResponseLines();
    }

    std::string text;
    const bool statusLine = !lines.empty() && lines.front().rfind("HTTP/", 0) == 0;
    if (level == HTTP_QUERY_RAW_HEADERS_CRLF || level == HTTP_QUERY_RAW_HEADERS) {
        // CR LF after each line and an empty line at the end, or a NUL after each line.
        const std::string separator = level == HTTP_QUERY_RAW_HEADERS_CRLF ? "\r\n" : std::string(1, '\0');
        for (const auto& line : lines) text += line + separator;
        if (level == HTTP_QUERY_RAW_HEADERS_CRLF) text += separator;
        if (asNumber || asTime) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST, false);
        return WriteText(text, buffer, length);
    }
    if (level == HTTP_QUERY_STATUS_CODE || level == HTTP_QUERY_STATUS_TEXT || level == HTTP_QUERY_VERSION) {
        if (!statusLine) return Fail(ERROR_HTTP_HEADER_NOT_FOUND, false);
        const std::string& line = lines.front();
        const auto first = line.find(' ');
        const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (level == HTTP_QUERY_VERSION) text = line.substr(0, first);
        if (level == HTTP_QUERY_STATUS_CODE) text = first == std::string::npos ? "" : line.substr(first + 1, second - first - 1);
        if (level == HTTP_QUERY_STATUS_TEXT) text = second == std::string::npos ? "" : line.substr(second + 1);
    } else {
        std::string name;
        if (level == HTTP_QUERY_CUSTOM) {
            if (!buffer || !length) return Fail(ERROR_INVALID_PARAMETER, false);
            name = std::string(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), *length));
        } else {
            const auto known = HeaderNames().find(level);
            if (known == HeaderNames().end()) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST, false);
            name = known->second;
        }
        const auto values = HeaderValues(statusLine ? std::vector<std::string>(lines.begin() + 1, lines.end()) : lines, name);
        const std::uint32_t occurrence = index ? *index : 0;
        if (occurrence >= values.size()) return Fail(ERROR_HTTP_HEADER_NOT_FOUND, false);
        text = values[occurrence];
    }

    bool ok = false;
    if (asNumber) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0') return Fail(ERROR_HTTP_INVALID_HEADER, false);
        const std::uint32_t number = static_cast<std::uint32_t>(std::min<unsigned long long>(value, 0xFFFFFFFFu));
        ok = WriteValue(&number, sizeof number, buffer, length);
    } else if (asTime) {
        SYSTEMTIME time{};
        if (!ToSystemTime(text, time)) return Fail(ERROR_HTTP_INVALID_HEADER, false);
        ok = WriteValue(&time, sizeof time, buffer, length);
    } else {
        ok = WriteText(text, buffer, length);
    }
    if (ok && index) ++*index;
    return ok;
}

bool InternetReadFile(HINTERNET file, void* buffer, std::uint32_t count, std::uint32_t* read) {
    // A patience of -1 together with the default time-out of -1 means no limit on the wait.
    return InternetReadFileWithin(file, buffer, count, read, -1);
}

bool InternetReadFileWithin(HINTERNET file, void* buffer, std::uint32_t count, std::uint32_t* read, int patienceMs,
                            int timeoutMs) {
    auto handle = Lookup<InternetHandle>(file, {HandleKind::Request, HandleKind::FtpFile});
    if (!handle) return false;
    // A null buffer is accepted when count is 0. The count read is set to 0 only after this check,
    // so earlier failures leave the caller's variable untouched.
    if (!read || (!buffer && count > 0)) return Fail(ERROR_INVALID_PARAMETER, false);
    *read = 0;
    const auto transfer = handle->Transfer();
    if (!transfer) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE, false);
    std::size_t got = 0;
    int error = 0;
    const bool ok = transfer->Read(buffer, count, got, error, patienceMs, timeoutMs);
    *read = static_cast<std::uint32_t>(got);
    // The count was stored before this test, so bytes obtained before a failure are still
    // reported. The server's reply is saved on this thread, where the caller looks for it.
    if (!ok) {
        InternetSetLastResponseInfo(transfer->LastServerReply());
        return Fail(error, false);
    }
    return true;
}

// Moves nothing; the only accepted call, distance 0 from FILE_END, asks for the length of the
// resource.
std::int64_t InternetSetFilePointer(HINTERNET file, std::int64_t distance, std::uint32_t moveMethod) {
    auto request = Lookup<RequestHandle>(file, {HandleKind::Request});
    if (!request) return -1;
    if (moveMethod != FILE_END || distance != 0) return Fail<std::int64_t>(ERROR_INVALID_PARAMETER, -1);
    const auto transfer = request->Transfer();
    // The lines must not be empty, because the searches below start at begin() + 1 to pass over
    // the status line.
    if (!transfer || transfer->ResponseLines().empty()) return Fail<std::int64_t>(ERROR_INTERNET_INCORRECT_HANDLE_STATE, -1);
    const auto& lines = transfer->ResponseLines();
    const auto ranges = HeaderValues(std::vector<std::string>(lines.begin() + 1, lines.end()), "Accept-Ranges");
    const auto lengths = HeaderValues(std::vector<std::string>(lines.begin() + 1, lines.end()), "Content-Length");
    if (ranges.empty() || !SameText(ranges.front(), "bytes") || lengths.empty())
        return Fail<std::int64_t>(ERROR_INTERNET_INVALID_OPERATION, -1);
    const std::int64_t size = StrToInt64Def(lengths.front(), -1);
    // A length that is not a number becomes -1 and fails here, and so does a length of 0.
    return size > 0 ? size : Fail<std::int64_t>(ERROR_INTERNET_INVALID_OPERATION, -1);
}

bool InternetQueryOption(HINTERNET handle, std::uint32_t option, void* buffer, std::uint32_t* length) {
    if (option == INTERNET_OPTION_SECURITY_FLAGS) {
        auto request = Lookup<RequestHandle>(handle, {HandleKind::Request});
        if (!request) return false;
        std::uint32_t flags = request->securityFlags;
        if (request->flags & INTERNET_FLAG_SECURE) flags |= 0x1;  // SECURITY_FLAG_SECURE
        return WriteValue(&flags, sizeof flags, buffer, length);
    }
    if (option == INTERNET_OPTION_MAX_CONNS_PER_SERVER || option == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER) {
        const std::uint32_t unlimited = 0xFFFFFFFF;  // nothing below caps connections per server
        return WriteValue(&unlimited, sizeof unlimited, buffer, length);
    }
    return Fail(ERROR_INTERNET_INVALID_OPTION, false);
}

bool InternetSetOption(HINTERNET handle, std::uint32_t option, const void* buffer, std::uint32_t length) {
    if (option == INTERNET_OPTION_MAX_CONNS_PER_SERVER || option == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER)
        return true;
    auto request = Lookup<RequestHandle>(handle, {HandleKind::Request});
    if (!request) return false;
    auto text = [&] { return std::string(static_cast<const char*>(buffer), buffer ? strnlen(static_cast<const char*>(buffer), length) : 0); };
    switch (option) {
        case INTERNET_OPTION_SECURITY_FLAGS:
            if (!buffer || length < sizeof(std::uint32_t)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH, false);
            std::memcpy(&request->securityFlags, buffer, sizeof(std::uint32_t));
            request->securityFlags &= ~0x1u;
            return true;
        case INTERNET_OPTION_CLIENT_CERT_CONTEXT:
            if (!buffer || length == 0) {
                request->clientCertificate = {nullptr, nullptr};
                return true;
            }
            if (length < sizeof(INTERNET_CLIENT_CERT_CONTEXT)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH, false);
            std::memcpy(&request->clientCertificate, buffer, sizeof(INTERNET_CLIENT_CERT_CONTEXT));
            return true;
        case INTERNET_OPTION_USERNAME:
            request->userName = text();
            return true;
        case INTERNET_OPTION_PASSWORD:
            request->password = text();
            return true;
        case INTERNET_OPTION_PROXY_USERNAME:
            request->proxyUserName = text();
            return true;
        case INTERNET_OPTION_PROXY_PASSWORD:
            request->proxyPassword = text();
            return true;
        default:
            return Fail(ERROR_INTERNET_INVALID_OPTION, false);
    }
}

std::uint32_t InternetErrorDlg(void*, HINTERNET, std::uint32_t, std::uint32_t, void**) { return ERROR_CANCELLED; }

HINTERNET FtpOpenFile(HINTERNET connectionHandle, const std::string& fileName, std::uint32_t access,
                      std::uint32_t flags, std::uintptr_t context) {
    auto connection = Lookup<ConnectionHandle>(connectionHandle, {HandleKind::Connection});
    if (!connection) return nullptr;
    if (connection->service != INTERNET_SERVICE_FTP) return Fail<HINTERNET>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, nullptr);
    if (access != GENERIC_READ || fileName.empty() || HasControlCharacter(fileName))
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    auto file = std::make_shared<FtpFileHandle>();
    file->root = connection->root;
    file->connection = connection;
    file->context = context;
    file->path = fileName;
    HINTERNET id = Register(file, connection);
    TInternetTransferSettings settings = FtpSettings(*connection, fileName);
    settings.ftpAscii = (flags & 3) == FTP_TRANSFER_TYPE_ASCII;
    settings.onStatus = StatusSink(file);
    if (!StartOn(file, std::make_shared<TInternetTransfer>(std::move(settings)))) {
        const int error = GetLastError();
        CloseTree(file);
        return Fail<HINTERNET>(error, nullptr);
    }
    return id;
}

std::uint32_t FtpGetFileSize(HINTERNET fileHandle, std::uint32_t* sizeHigh) {
    auto file = Lookup<FtpFileHandle>(fileHandle, {HandleKind::FtpFile});
    if (sizeHigh) *sizeHigh = 0;
    if (!file) return 0;
    // The size is asked for on a connection of its own: the file's data may be flowing on the other.
    TInternetTransferSettings settings = FtpSettings(*file->connection, file->path);
    settings.headersOnly = true;
    auto query = std::make_shared<TInternetTransfer>(std::move(settings));
    std::shared_ptr<TInternetTransfer> reading = file->Transfer();
    file->SetTransfer(query);
    int error = 0;
    const bool ok = query->Start(error);
    file->SetTransfer(reading);
    const std::int64_t size = ok ? query->ContentLength() : -1;
    if (size < 0) {
        InternetSetLastResponseInfo(query->LastServerReply());
        return Fail<std::uint32_t>(ok ? ERROR_INTERNET_EXTENDED_ERROR : error, 0);
    }
    if (sizeHigh) *sizeHigh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32);
    SetLastError(0);
    return static_cast<std::uint32_t>(size & 0xFFFFFFFF);
}

namespace {

// A search path names a folder listing when it is empty, ends with "/" or its last component
// holds a wildcard.
bool IsListingSearch(const std::string& searchFile) {
    const auto slash = searchFile.rfind('/');
    const std::string last = slash == std::string::npos ? searchFile : searchFile.substr(slash + 1);
    return last.empty() || last.find_first_of("*?") != std::string::npos;
}

WIN32_FIND_DATA FindDataOf(const TnvFtpFileInfo& info) {
    WIN32_FIND_DATA data;
    if (info.IsDirectory) data.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (info.IsReadOnly) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (data.dwFileAttributes == 0) data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(info.Size, 0));
    data.nFileSizeHigh = static_cast<std::uint32_t>(size >> 32);
    data.nFileSizeLow = static_cast<std::uint32_t>(size & 0xFFFFFFFF);
    // A listing gives no time zone; its calendar values are taken as the server's UTC, as the
    // modification time of a single file is.
    if (info.ModifiedDate > 0) data.ftLastWriteTime = UtcDateTimeToFileTime(info.ModifiedDate);
    data.cFileName = info.FileName;
    return data;
}

// Each line of the listing goes to the first registered parser that recognises its layout;
// lines none recognises ("total 12") and the "." and ".." entries are left out, and so are names
// that do not match the pattern.
std::vector<WIN32_FIND_DATA> ParseListing(const std::string& listing, const std::string& pattern) {
    std::vector<WIN32_FIND_DATA> entries;
    TStringList lines;
    lines.SetText(listing);
    for (int i = 0; i < lines.Count(); ++i) {
        TnvFtpFileInfoParser* parser = FindFtpFileInfoParser(lines[i]);
        if (parser == nullptr) continue;
        TnvFtpFileInfo info;
        parser->ParseFileInfo(info, lines[i]);
        if (info.FileName.empty() || info.FileName == "." || info.FileName == "..") continue;
        if (fnmatch(pattern.c_str(), info.FileName.c_str(), FNM_PERIOD) != 0) continue;
        entries.push_back(FindDataOf(info));
    }
    return entries;
}

bool ReadToEnd(TInternetTransfer& transfer, std::string& text) {
    char buffer[16384];
    for (;;) {
        std::size_t got = 0;
        int error = 0;
        if (!transfer.Read(buffer, sizeof buffer, got, error)) {
            InternetSetLastResponseInfo(transfer.LastServerReply());
            return Fail(error, false);
        }
        if (got == 0) return true;
        text.append(buffer, got);
    }
}

}  // namespace

HINTERNET FtpFindFirstFile(HINTERNET connectionHandle, const std::string& searchFile, WIN32_FIND_DATA* data,
                           std::uint32_t, std::uintptr_t context) {
    auto connection = Lookup<ConnectionHandle>(connectionHandle, {HandleKind::Connection});
    if (!connection) return nullptr;
    if (connection->service != INTERNET_SERVICE_FTP) return Fail<HINTERNET>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, nullptr);
    if (!data || HasControlCharacter(searchFile)) return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    const bool listing = IsListingSearch(searchFile);
    const auto slash = searchFile.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : searchFile.substr(0, slash + 1);
    // Wildcards belong to the last component only: the folder is asked for as it is named.
    if (folder.find_first_of("*?") != std::string::npos)
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    auto find = std::make_shared<FtpFindHandle>();
    find->root = connection->root;
    find->context = context;
    HINTERNET id = Register(find, connection);
    // A URL that ends with "/" asks for the folder's listing.
    TInternetTransferSettings settings = FtpSettings(*connection, listing ? folder : searchFile);
    settings.headersOnly = !listing;
    if (listing && settings.url.back() != '/') settings.url += '/';
    auto transfer = std::make_shared<TInternetTransfer>(std::move(settings));
    std::string text;
    if (!StartOn(find, transfer) || (listing && !ReadToEnd(*transfer, text))) {
        const int error = GetLastError();
        CloseTree(find);
        return Fail<HINTERNET>(error, nullptr);
    }
    if (listing) {
        std::string pattern = slash == std::string::npos ? searchFile : searchFile.substr(slash + 1);
        find->entries = ParseListing(text, pattern.empty() ? "*" : pattern);
        if (find->entries.empty()) {
            CloseTree(find);
            return Fail<HINTERNET>(ERROR_NO_MORE_FILES, nullptr);
        }
        *data = find->entries[find->next++];
        return id;
    }
    *data = WIN32_FIND_DATA{};
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    const std::int64_t size = std::max<std::int64_t>(transfer->ContentLength(), 0);
    data->nFileSizeHigh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32);
    data->nFileSizeLow = static_cast<std::uint32_t>(size & 0xFFFFFFFF);
    const std::int64_t seconds = transfer->FileTime();
    if (seconds >= 0) data->ftLastWriteTime = UtcDateTimeToFileTime(UnixToDateTime(seconds));
    data->cFileName = slash == std::string::npos ? searchFile : searchFile.substr(slash + 1);
    return id;
}

bool InternetFindNextFile(HINTERNET findHandle, WIN32_FIND_DATA* data) {
    auto find = Lookup<FtpFindHandle>(findHandle, {HandleKind::FtpFind});
    if (!find) return false;
    if (!data) return Fail(ERROR_INVALID_PARAMETER, false);
    if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES, false);
    *data = find->entries[find->next++];
    return true;
}

bool InternetCloseHandle(HINTERNET handle) {
    auto found = Lookup<InternetHandle>(handle, {HandleKind::Root, HandleKind::Connection, HandleKind::Request,
                                                 HandleKind::FtpFile, HandleKind::FtpFind});
    if (!found) return false;
    Notify(found, INTERNET_STATUS_HANDLE_CLOSING, "");
    CloseTree(found);
    return true;
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET rootHandle, INTERNET_STATUS_CALLBACK callback) {
    auto root = Lookup<RootHandle>(rootHandle, {HandleKind::Root});
    if (!root) return nullptr;
    return root->callback.exchange(callback);
}

}  // namespace nv
