#pragma once

#include <string>

#include "norvane/platform/Persistent.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// What a proxy entry holds whatever it serves: its server, port and credentials. An empty Server
// means no proxy of our own: the connection follows the system's proxy configuration. The
// entries for http and for ftp (TnvHttpProxySettings, TnvFtpProxySettings) add what is theirs.
class NV_EXPORT TnvProxySettings : public TPersistent {
public:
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

protected:
    explicit TnvProxySettings(int defaultPort) : defaultPort_(defaultPort), port_(defaultPort) {}

    // Back to the default port, with no server and no credentials.
    void ClearEntry();
    // Copies server, port and credentials.
    void AssignEntry(const TnvProxySettings& source);

private:
    int defaultPort_;
    std::string userName_;
    std::string password_;
    std::string server_;
    int port_;
};

}  // namespace nv
