/*
 * Keeps the FTP proxy settings within their valid ranges: each setter with a rule drops a bad
 * value silently and leaves the old one. Clear and Assign write the fields directly, without those
 * checks.
 */
#include "transfer/nvFtpUtils.h"

#include "transfer/nvWinInetUrl.h"

namespace nv {

void TnvFtpProxySettings::Clear() {
    proxyType_ = DefaultProxyType;
    port_ = DefaultPort;
    userName_.clear();
    password_.clear();
    server_.clear();
}

void TnvFtpProxySettings::Assign(const TPersistent* source) {
    const auto* settings = dynamic_cast<const TnvFtpProxySettings*>(source);
    // A null or foreign source goes to the base class, and no field here has changed by then.
    if (settings == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    proxyType_ = settings->proxyType_;
    userName_ = settings->userName_;
    password_ = settings->password_;
    server_ = settings->server_;
    port_ = settings->port_;
}

void TnvFtpProxySettings::SetProxyType(TnvFtpProxyType value) {
    // The enum's underlying type is unsigned, so the upper bound alone is enough; ptAccount must
    // stay the last enumerator.
    if (value <= ptAccount && value != proxyType_) proxyType_ = value;
}

void TnvFtpProxySettings::SetUserName(const std::string& value) {
    if (value != userName_) userName_ = value;
}

void TnvFtpProxySettings::SetPassword(const std::string& value) {
    if (value != password_) password_ = value;
}

void TnvFtpProxySettings::SetServer(const std::string& value) {
    if (IsValidProxyServer(value) && value != server_) server_ = value;
}

void TnvFtpProxySettings::SetPort(int value) {
    if (value >= 1 && value <= 65535 && value != port_) port_ = value;
}

}  // namespace nv
