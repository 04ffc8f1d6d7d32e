#pragma once

#include <cstdint>
#include <string>

#include "platform/Persistent.h"

namespace nv {

// How proxy credentials reach an HTTP proxy: a Basic header with every request, or given to the
// internet layer after the proxy asked for them (407).
enum TnvAuthenticationType : std::uint8_t { atBasic, atAutoDetect };

// The proxy for http and https transfers. An empty Server means no proxy of our own: the
// connection follows the system's proxy configuration.
class TnvHttpProxySettings : public TPersistent {
public:
    static constexpr TnvAuthenticationType DefaultAuthenticationType = atAutoDetect;
    static constexpr int DefaultPort = 8080;

    TnvHttpProxySettings() = default;

    // Back to the defaults, with no server and no credentials.
    void Clear();
    // Copies another TnvHttpProxySettings; any other source is refused (EConvertError).
    void Assign(const TPersistent* source) override;

    TnvAuthenticationType AuthenticationType() const { return authenticationType_; }
    void SetAuthenticationType(TnvAuthenticationType value);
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
    TnvAuthenticationType authenticationType_ = DefaultAuthenticationType;
    std::string userName_;
    std::string password_;
    std::string server_;
    int port_ = DefaultPort;
};

}  // namespace nv
