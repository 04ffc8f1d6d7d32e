#include "norvane/transfer/nvWinInetHandles.h"

#include <algorithm>
#include <unordered_map>

#include "norvane/platform/Format.h"

namespace nv {

namespace internet {

void InternetHandle::SetTransfer(std::shared_ptr<TInternetTransfer> next) {
    std::lock_guard lock(mutex);
    transfer = std::move(next);
    if (closed) transfer->Abort();
}

std::shared_ptr<TInternetTransfer> InternetHandle::Transfer() {
    std::lock_guard lock(mutex);
    return transfer;
}

namespace {

// The idle connections of the whole process, by certificate checks: never freed, as transfers of
// any thread may hold them up to its end.
std::shared_ptr<TConnectionCache> ProcessConnections(std::uint32_t securityFlags) {
    static std::mutex lock;
    static auto* caches = new std::map<std::uint32_t, std::shared_ptr<TConnectionCache>>;
    std::lock_guard guard(lock);
    std::shared_ptr<TConnectionCache>& cache = (*caches)[securityFlags];
    if (!cache) cache = std::make_shared<TConnectionCache>();
    return cache;
}

}  // namespace

std::shared_ptr<TConnectionCache> RootHandle::ConnectionsFor(std::uint32_t securityFlags, const void* clientCertificate) {
    // Without a client certificate a transfer takes up a connection that any earlier one left
    // idle, whichever thread or root made it: the items of a download or a grab reach a server
    // over a few connections, not one each (libcurl reuses a connection only for a transfer whose
    // proxy, TLS and authentication settings it fits). One that proved a client certificate stays
    // with its root.
    if (!clientCertificate) return ProcessConnections(securityFlags);
    std::lock_guard lock(cachesLock);
    std::shared_ptr<TConnectionCache>& cache = caches[{securityFlags, clientCertificate}];
    if (!cache) cache = std::make_shared<TConnectionCache>();
    return cache;
}

namespace {

// Handles are numbers, never reused, so that a stale or forged handle is refused instead of
// followed.
std::mutex registryMutex;
std::unordered_map<std::uintptr_t, std::shared_ptr<InternetHandle>> registry;
std::uintptr_t nextHandle = 1;

}  // namespace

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

std::shared_ptr<InternetHandle> LookupHandle(HINTERNET handle, std::initializer_list<HandleKind> kinds) {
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
    return found;
}

void Notify(const std::shared_ptr<InternetHandle>& handle, std::uint32_t status, const std::string& text) {
    const RootHandle* root = handle->kind == HandleKind::Root ? static_cast<RootHandle*>(handle.get())
                                                              : handle->root.get();
    const INTERNET_STATUS_CALLBACK callback = root ? root->callback.load() : nullptr;
    if (callback)
        callback(handle->id, handle->context, status, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
}

std::function<void(std::uint32_t, const void*, std::uint32_t)> StatusSink(const std::shared_ptr<InternetHandle>& handle) {
    std::weak_ptr<InternetHandle> weak = handle;
    return [weak](std::uint32_t status, const void* information, std::uint32_t length) {
        const auto alive = weak.lock();
        if (!alive || !alive->root) return;
        if (const INTERNET_STATUS_CALLBACK callback = alive->root->callback.load())
            callback(alive->id, alive->context, status, information, length);
    };
}


bool StartOn(const std::shared_ptr<InternetHandle>& owner, const std::shared_ptr<TInternetTransfer>& transfer,
             int timeoutMs) {
    owner->SetTransfer(transfer);
    int error = 0;
    if (transfer->Start(error, timeoutMs)) return true;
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

HINTERNET CloseFailed(const std::shared_ptr<InternetHandle>& handle) {
    const int error = GetLastError();
    CloseTree(handle);
    return Fail<HINTERNET>(error, nullptr);
}

}  // namespace internet

using namespace internet;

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
        if (!StartOn(connection, std::make_shared<TInternetTransfer>(std::move(settings))))
            return CloseFailed(connection);
    }
    return id;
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
