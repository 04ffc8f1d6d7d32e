#pragma once

// What the units of the internet service share: the handle tree with its registry, the checks
// of caller texts, the proxy choice, the header readers and the FTP transfer settings. Not part
// of the public face (nvWinInet.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norvane/platform/LastError.h"
#include "norvane/transfer/nvInternetTransfer.h"
#include "norvane/transfer/nvWinInet.h"
#include "norvane/platform/nvExport.h"

namespace nv::internet {

enum class HandleKind { Root, Connection, Request, FtpFile, FtpFind };

struct RootHandle;

// What every handle has: its place in the tree and a way to stop what runs on it.
struct NV_EXPORT InternetHandle {
    explicit InternetHandle(HandleKind handleKind) : kind(handleKind) {}
    virtual ~InternetHandle() = default;

    HandleKind kind;
    HINTERNET id = nullptr;
    std::uintptr_t context = 0;
    std::shared_ptr<RootHandle> root;  // null for a root itself
    std::mutex mutex;                  // guards children and transfer
    std::vector<std::weak_ptr<InternetHandle>> children;
    std::shared_ptr<TInternetTransfer> transfer;  // the operation in progress or last done
    bool closed = false;

    void SetTransfer(std::shared_ptr<TInternetTransfer> next);
    std::shared_ptr<TInternetTransfer> Transfer();
};

struct NV_EXPORT RootHandle : InternetHandle {
    RootHandle() : InternetHandle(HandleKind::Root) {}
    std::string agent;
    std::uint32_t accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxyList;
    std::string bypassList;
    std::atomic<INTERNET_STATUS_CALLBACK> callback{nullptr};

    // The connections the root's requests leave open for the next request. One cache per
    // certificate policy: a connection checked under some accepted problems, or opened with a
    // client certificate, never serves a request that accepts fewer or shows another.
    std::shared_ptr<TConnectionCache> ConnectionsFor(std::uint32_t securityFlags, const void* clientCertificate);

private:
    std::mutex cachesLock;
    std::map<std::pair<std::uint32_t, const void*>, std::shared_ptr<TConnectionCache>> caches;
};

struct NV_EXPORT ConnectionHandle : InternetHandle {
    ConnectionHandle() : InternetHandle(HandleKind::Connection) {}
    std::string server;
    std::uint16_t port = 0;
    std::string userName, password;
    std::uint32_t service = INTERNET_SERVICE_HTTP;
    std::uint32_t flags = 0;
};

struct NV_EXPORT RequestHandle : InternetHandle {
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

struct NV_EXPORT FtpFileHandle : InternetHandle {
    FtpFileHandle() : InternetHandle(HandleKind::FtpFile) {}
    std::shared_ptr<ConnectionHandle> connection;
    std::string path;
};

struct NV_EXPORT FtpFindHandle : InternetHandle {
    FtpFindHandle() : InternetHandle(HandleKind::FtpFind) {}
    // A folder listing's matching entries; the first went to FtpFindFirstFile. Read by the one
    // thread that enumerates.
    std::vector<WIN32_FIND_DATA> entries;
    std::size_t next = 0;
};

// Sets the calling thread's last error and returns `result`, for one-line failure returns.
template <class T>
T Fail(int code, T result) {
    SetLastError(code);
    return result;
}

// Gives the handle its number and makes it a child of `parent` (null for a root).
NV_EXPORT HINTERNET Register(const std::shared_ptr<InternetHandle>& handle, const std::shared_ptr<InternetHandle>& parent);

// The registered handle of one of `kinds`; null with ERROR_INVALID_HANDLE or
// ERROR_INTERNET_INCORRECT_HANDLE_TYPE otherwise.
NV_EXPORT std::shared_ptr<InternetHandle> LookupHandle(HINTERNET handle, std::initializer_list<HandleKind> kinds);

template <class T>
std::shared_ptr<T> Lookup(HINTERNET handle, std::initializer_list<HandleKind> kinds) {
    return std::static_pointer_cast<T>(LookupHandle(handle, kinds));
}

// Unregisters the handle and everything made from it, aborting what runs on them.
NV_EXPORT void CloseTree(const std::shared_ptr<InternetHandle>& handle);
// For a call that made and registered its handle before its work failed: closes the handle and
// returns the call's null answer, the failure's error staying the thread's last error.
NV_EXPORT HINTERNET CloseFailed(const std::shared_ptr<InternetHandle>& handle);

// Tells the root's status callback about a step of `handle`, with a text as its information.
NV_EXPORT void Notify(const std::shared_ptr<InternetHandle>& handle, std::uint32_t status, const std::string& text);

// Status notifications of a transfer go to the callback of the handle's root.
std::function<void(std::uint32_t, const void*, std::uint32_t)> StatusSink(const std::shared_ptr<InternetHandle>& handle);

// Runs a transfer to its start on `owner`, abortable by closing it. On failure the error and the
// server's reply become the thread's.
NV_EXPORT bool StartOn(const std::shared_ptr<InternetHandle>& owner, const std::shared_ptr<TInternetTransfer>& transfer,
             int timeoutMs = -1);

NV_EXPORT bool HasControlCharacter(const std::string& text);
// Escapes what may not stand in a URL as it is: blanks and bytes beyond ASCII.
NV_EXPORT std::string EscapeUnsafe(const std::string& text);
// An IPv6 address in brackets, any other host as it is.
NV_EXPORT std::string HostForUrl(const std::string& host);

// Fills the proxy of a transfer for `scheme` and `host` from the root's access type and lists.
NV_EXPORT void ChooseProxy(const RootHandle& root, const std::string& scheme, const std::string& host,
                 TInternetTransferSettings& settings);
// Whether a header line is a credential for the proxy (Proxy-Authorization).
NV_EXPORT bool IsProxyCredential(const std::string& header);

// The values of every header named `name` among the lines (no status line among them), trimmed,
// as views into the lines.
NV_EXPORT std::vector<std::string_view> HeaderValues(std::span<const std::string> lines, std::string_view name);
// Query results: a text with its NUL, or a value of `size` bytes, into the caller's buffer;
// ERROR_INSUFFICIENT_BUFFER with the size needed when it is too small.
NV_EXPORT bool WriteText(std::string_view text, void* buffer, std::uint32_t* length);
NV_EXPORT bool WriteValue(const void* value, std::uint32_t size, void* buffer, std::uint32_t* length);

// The settings of an FTP transfer of `path` on the connection's server, as its user.
NV_EXPORT TInternetTransferSettings FtpSettings(const ConnectionHandle& connection, const std::string& path);

}  // namespace nv::internet
