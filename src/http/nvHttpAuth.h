#pragma once

#include <memory>
#include <vector>

#include "http/nvBasicAuth.h"
#include "http/nvDigestAuth.h"
#include "http/nvHttpAuthorization.h"
#include "http/nvNtlmAuth.h"

namespace nv {

// The process-wide registered schemes: Basic, Digest and Negotiate/NTLM, registered at program
// start in that order and freed at its end.
class TnvHttpAuthorizationManager {
public:
    TnvHttpAuthorizationManager() = delete;

    // Appends a scheme, which the list then owns. Called before worker threads run.
    static void RegisterAuthorization(std::unique_ptr<TnvHttpAuthorization> authorization);
    static const std::vector<std::unique_ptr<TnvHttpAuthorization>>& Authorizations();

private:
    static std::vector<std::unique_ptr<TnvHttpAuthorization>>& List();
};

}  // namespace nv
