#pragma once

#include <memory>
#include <vector>

#include "norvane/http/nvBasicAuth.h"
#include "norvane/http/nvDigestAuth.h"
#include "norvane/http/nvHttpAuthorization.h"
#include "norvane/http/nvNtlmAuth.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The process-wide registered schemes: Basic, Digest and Negotiate/NTLM, registered at program
// start in that order and freed at its end.
class NV_EXPORT TnvHttpAuthorizationManager {
public:
    TnvHttpAuthorizationManager() = delete;

    // Appends a scheme, which the list then owns. Called before worker threads run.
    static void RegisterAuthorization(std::unique_ptr<TnvHttpAuthorization> authorization);
    static const std::vector<std::unique_ptr<TnvHttpAuthorization>>& Authorizations();

private:
    static std::vector<std::unique_ptr<TnvHttpAuthorization>>& List();
};

}  // namespace nv
