#pragma once

#include "norvane/http/nvHttpAuthorization.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// Basic: the user name, a colon when there is a user name, and the password, in Base64.
class NV_EXPORT TnvHttpBasicAuthorization : public TnvHttpAuthorization {
public:
    void Authorize(const TnvUrlParser& url, const std::string& method,
                   const std::string& userName, const std::string& password,
                   const TStringList& challenges, std::int32_t connectionId) override;
};

}  // namespace nv
