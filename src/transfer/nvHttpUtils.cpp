/*
 * Keeps the HTTP proxy settings valid by ignoring bad values in the setters, so a caller learns of
 * a refusal only by reading the value back. Clear and Assign bypass the setters and their checks.
 */
#include "transfer/nvHttpUtils.h"

#include "transfer/nvWinInetUrl.h"

namespace nv {

void TnvHttpProxySettings::Clear() {
    authenticationType_ = DefaultAuthenticationType;
    port_ = DefaultPort;
    userName_.clear();
    password_.clear();
    server_.clear();
}

void TnvHttpProxySettings::Assign(const TPersistent* source) {
    const auto* settings = dynamic_cast<const TnvHttpProxySettings*>(source);
    // The cast also fails for a null source; the base class then handles it before any field is
    // touched.
    if (settings == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    authenticationType_ = settings->authenticationType_;
    userName_ = settings->userName_;
    password_ = settings->password_;
    server_ = settings->server_;
    port_ = settings->port_;
}

void TnvHttpProxySettings::SetAuthenticationType(TnvAuthenticationType value) {
    // An enumerator added after atAutoDetect would be ignored here until this bound is moved.
    if (value <= atAutoDetect && value != authenticationType_) authenticationType_ = value;
}

void TnvHttpProxySettings::SetUserName(const std::string& value) {
    if (value != userName_) userName_ = value;
}

void TnvHttpProxySettings::SetPassword(const std::string& value) {
    if (value != password_) password_ = value;
}

void TnvHttpProxySettings::SetServer(const std::string& value) {
    if (IsValidProxyServer(value) && value != server_) server_ = value;
}

void TnvHttpProxySettings::SetPort(int value) {
    // With 8080 stored, setting 0 or 65536 leaves 8080.
    if (value >= 1 && value <= 65535 && value != port_) port_ = value;
}

}  // namespace nv
