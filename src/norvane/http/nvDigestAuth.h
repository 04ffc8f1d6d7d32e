#pragma once

#include <cstdint>
#include <string>

#include "norvane/http/nvHttpAuthorization.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The parameters of one Digest challenge or response (RFC 2617).
class NV_EXPORT TnvDigestChallenge {
public:
    bool Stale = false;
    std::string Realm;
    std::string Algorithm;  // empty, "MD5" or "MD5-sess" in any case; echoed as received
    std::string Qop;        // the offered options; "auth" once that option is chosen
    std::string Nonce;
    std::string Domain;
    std::string Opaque;
    std::int32_t NonceCount = 0;
    std::string UserName;
    std::string ClientNonce;
    std::string Response;  // the request digest, 32 lower-case hexadecimal digits
    std::string Uri;
    std::string Method;
    std::string Charset;

    // Reads the parameters of an authenticate (or authorization) header value.
    void ParseChallenge(const std::string& line);
    // Computes Response for `password`, choosing the "auth" option when Qop offers it. Response
    // stays empty for an unknown algorithm, an empty user name, or options without "auth".
    void ComputeResponse(const std::string& password);
    // "Digest " and the non-empty parameters of a response, in the order servers expect.
    std::string BuildCredentials() const;

    // The nonce count as the eight upper-case hexadecimal digits that are sent and hashed.
    std::string NonceCountText() const;
};

// Digest with the MD5 and MD5-sess algorithms and the "auth" quality of protection. Each call
// starts a fresh client nonce with count 1.
class NV_EXPORT TnvHttpDigestAuthorization : public TnvHttpAuthorization {
public:
    void Authorize(const TnvUrlParser& url, const std::string& method,
                   const std::string& userName, const std::string& password,
                   const TStringList& challenges, std::int32_t connectionId) override;
};

// A Digest client nonce: "ab" and 30 lower-case hexadecimal digits from the local clock and the
// tick count.
NV_EXPORT std::string GenerateClientNonce();

}  // namespace nv
