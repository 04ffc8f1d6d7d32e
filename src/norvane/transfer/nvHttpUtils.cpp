#include "norvane/transfer/nvHttpUtils.h"

namespace nv {

void TnvHttpProxySettings::Clear() {
    ClearEntry();
    authenticationType_ = DefaultAuthenticationType;
}

void TnvHttpProxySettings::Assign(const TPersistent* source) {
    const auto* settings = dynamic_cast<const TnvHttpProxySettings*>(source);
    if (settings == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    AssignEntry(*settings);
    authenticationType_ = settings->authenticationType_;
}

void TnvHttpProxySettings::SetAuthenticationType(TnvAuthenticationType value) {
    if (value <= atAutoDetect && value != authenticationType_) authenticationType_ = value;
}

}  // namespace nv
