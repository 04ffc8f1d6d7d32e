#pragma once

#include <cstdint>
#include <string>

#include "norvane/transfer/nvProxySettings.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// How proxy credentials reach an HTTP proxy: a Basic header with every request, or given to the
// internet layer after the proxy asked for them (407).
enum TnvAuthenticationType : std::uint8_t { atBasic, atAutoDetect };

// The proxy for http and https transfers, with the way its credentials reach it.
class NV_EXPORT TnvHttpProxySettings : public TnvProxySettings {
public:
    static constexpr TnvAuthenticationType DefaultAuthenticationType = atAutoDetect;
    static constexpr int DefaultPort = 8080;

    TnvHttpProxySettings() : TnvProxySettings(DefaultPort) {}

    // Back to the defaults, with no server and no credentials.
    void Clear();
    // Copies another TnvHttpProxySettings; any other source is refused (EConvertError).
    void Assign(const TPersistent* source) override;

    TnvAuthenticationType AuthenticationType() const { return authenticationType_; }
    void SetAuthenticationType(TnvAuthenticationType value);

private:
    TnvAuthenticationType authenticationType_ = DefaultAuthenticationType;
};

}  // namespace nv
