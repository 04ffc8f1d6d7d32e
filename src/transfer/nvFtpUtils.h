#pragma once

#include <cstdint>
#include <string>

#include "platform/Persistent.h"

namespace nv {

// The kind of login an FTP proxy expects. Stored with the configuration; the transfer threads
// leave FTP proxy logins to the internet layer's handling of the proxy entry.
enum TnvFtpProxyType : std::uint8_t {
    ptNone,
    ptUserSite,
    ptSite,
    ptOpen,
    ptUserPass,
    ptTransparent,
    ptCustomProxy,
    ptAccount
};

// The proxy for ftp transfers. An empty Server means no proxy of our own: the connection follows
// the system's proxy configuration.
class TnvFtpProxySettings : public TPersistent {
public:
    static constexpr TnvFtpProxyType DefaultProxyType = ptNone;
    static constexpr int DefaultPort = 21;

    TnvFtpProxySettings() = default;

    // Back to the defaults, with no server and no credentials.
    void Clear();
    // Copies another TnvFtpProxySettings; any other source is refused (EConvertError).
    void Assign(const TPersistent* source) override;

    TnvFtpProxyType ProxyType() const { return proxyType_; }
    void SetProxyType(TnvFtpProxyType value);
    const std::string& UserName() const { return userName_; }
    void SetUserName(const std::string& value);
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& value);
    // A host name, optionally with a scheme prefix; a text that IsValidProxyServer refuses is
    // ignored.
    const std::string& Server() const { return server_; }
    void SetServer(const std::string& value);
    // 1..65535; other values are ignored.
    int Port() const { return port_; }
    void SetPort(int value);

private:
    TnvFtpProxyType proxyType_ = DefaultProxyType;
    std::string userName_;
    std::string password_;
    std::string server_;
    int port_ = DefaultPort;
};

}  // namespace nv
