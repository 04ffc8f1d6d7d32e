#include "norvane/transfer/nvWinInetHandles.h"

#include <cstring>

namespace nv {

using namespace internet;

namespace {

// The request's field that a credential option sets; null for other options.
std::string RequestHandle::*CredentialOf(std::uint32_t option) {
    switch (option) {
        case INTERNET_OPTION_USERNAME:
            return &RequestHandle::userName;
        case INTERNET_OPTION_PASSWORD:
            return &RequestHandle::password;
        case INTERNET_OPTION_PROXY_USERNAME:
            return &RequestHandle::proxyUserName;
        case INTERNET_OPTION_PROXY_PASSWORD:
            return &RequestHandle::proxyPassword;
        default:
            return nullptr;
    }
}

}  // namespace

bool InternetQueryOption(HINTERNET handle, std::uint32_t option, void* buffer, std::uint32_t* length) {
    if (option == INTERNET_OPTION_SECURITY_FLAGS) {
        auto request = Lookup<RequestHandle>(handle, {HandleKind::Request});
        if (!request) return false;
        std::uint32_t flags = request->securityFlags;
        if (request->flags & INTERNET_FLAG_SECURE) flags |= 0x1;  // SECURITY_FLAG_SECURE
        return WriteValue(&flags, sizeof flags, buffer, length);
    }
    if (option == INTERNET_OPTION_MAX_CONNS_PER_SERVER || option == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER) {
        const std::uint32_t unlimited = 0xFFFFFFFF;  // nothing below caps connections per server
        return WriteValue(&unlimited, sizeof unlimited, buffer, length);
    }
    return Fail(ERROR_INTERNET_INVALID_OPTION, false);
}

bool InternetSetOption(HINTERNET handle, std::uint32_t option, const void* buffer, std::uint32_t length) {
    if (option == INTERNET_OPTION_MAX_CONNS_PER_SERVER || option == INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER)
        return true;
    auto request = Lookup<RequestHandle>(handle, {HandleKind::Request});
    if (!request) return false;
    auto text = [&] { return std::string(static_cast<const char*>(buffer), buffer ? strnlen(static_cast<const char*>(buffer), length) : 0); };
    switch (option) {
        case INTERNET_OPTION_SECURITY_FLAGS:
            if (!buffer || length < sizeof(std::uint32_t)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH, false);
            std::memcpy(&request->securityFlags, buffer, sizeof(std::uint32_t));
            request->securityFlags &= ~0x1u;
            return true;
        case INTERNET_OPTION_CLIENT_CERT_CONTEXT:
            if (!buffer || length == 0) {
                request->clientCertificate = {nullptr, nullptr};
                return true;
            }
            if (length < sizeof(INTERNET_CLIENT_CERT_CONTEXT)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH, false);
            std::memcpy(&request->clientCertificate, buffer, sizeof(INTERNET_CLIENT_CERT_CONTEXT));
            return true;
        default:
            break;
    }
    std::string RequestHandle::*const credential = CredentialOf(option);
    if (!credential) return Fail(ERROR_INTERNET_INVALID_OPTION, false);
    (*request).*credential = text();
    return true;
}

}  // namespace nv
