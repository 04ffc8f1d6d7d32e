#include "norvane/http/nvHttpAuth.h"

namespace nv {

std::vector<std::unique_ptr<TnvHttpAuthorization>>& TnvHttpAuthorizationManager::List() {
    static std::vector<std::unique_ptr<TnvHttpAuthorization>> authorizations;
    return authorizations;
}

void TnvHttpAuthorizationManager::RegisterAuthorization(
    std::unique_ptr<TnvHttpAuthorization> authorization) {
    if (authorization) List().push_back(std::move(authorization));
}

const std::vector<std::unique_ptr<TnvHttpAuthorization>>&
TnvHttpAuthorizationManager::Authorizations() {
    return List();
}

namespace {

const bool kSchemesRegistered = [] {
    TnvHttpAuthorizationManager::RegisterAuthorization(
        std::make_unique<TnvHttpBasicAuthorization>());
    TnvHttpAuthorizationManager::RegisterAuthorization(
        std::make_unique<TnvHttpDigestAuthorization>());
    TnvHttpAuthorizationManager::RegisterAuthorization(
        std::make_unique<TnvHttpNtlmAuthorization>());
    return true;
}();

}  // namespace

}  // namespace nv
