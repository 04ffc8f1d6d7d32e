#include "norvane/transfer/nvProxySettings.h"

#include "norvane/transfer/nvWinInetUrl.h"

namespace nv {

void TnvProxySettings::SetUserName(const std::string& value) {
    if (value != userName_) userName_ = value;
}

void TnvProxySettings::SetPassword(const std::string& value) {
    if (value != password_) password_ = value;
}

void TnvProxySettings::SetServer(const std::string& value) {
    if (IsValidProxyServer(value) && value != server_) server_ = value;
}

void TnvProxySettings::SetPort(int value) {
    if (value >= 1 && value <= 65535 && value != port_) port_ = value;
}

void TnvProxySettings::ClearEntry() {
    port_ = defaultPort_;
    userName_.clear();
    password_.clear();
    server_.clear();
}

void TnvProxySettings::AssignEntry(const TnvProxySettings& source) {
    userName_ = source.userName_;
    password_ = source.password_;
    server_ = source.server_;
    port_ = source.port_;
}

}  // namespace nv
