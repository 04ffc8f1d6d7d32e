#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/CriticalSection.h"
#include "platform/StringList.h"

namespace nv {

class TnvUrlParser;
class TnvNtAuthClientSspi;

// An HTTP authorization scheme: turns the authenticate challenges of a server or proxy into the
// value of an Authorization (or Proxy-Authorization) header.
class TnvHttpAuthorization {
public:
    virtual ~TnvHttpAuthorization() = default;

    // Answers `challenges` (one authenticate header value per entry, in the order received) for
    // a request of `method` to `url` with the given user name and password; `connectionId`
    // identifies the connection of a multi-request handshake. The result goes to Credentials,
    // which the caller reads right after the call.
    virtual void Authorize(const TnvUrlParser& url, const std::string& method,
                           const std::string& userName, const std::string& password,
                           const TStringList& challenges, std::int32_t connectionId) = 0;

    // The complete header value of the last Authorize ("Basic ...", "Digest ...",
    // "Negotiate ..." or "NTLM ..."), or empty when the scheme cannot answer the challenges.
    const std::string& Credentials() const { return credentials_; }
    // Advice that the authorized request should go out on a new connection. Never cleared here.
    bool NeedsNewConnection() const { return needsNewConnection_; }

    // The first challenge, unchanged, whose text contains `scheme` anywhere, ignoring case; empty
    // when there is none.
    static std::string FindChallenge(const TStringList& challenges, const std::string& scheme);

protected:
    void SetCredentials(const std::string& value);
    void SetNeedsNewConnection(bool value);

private:
    std::string credentials_;
    bool needsNewConnection_ = false;
};

// Basic: the user name, a colon when there is a user name, and the password, in Base64.
class TnvHttpBasicAuthorization : public TnvHttpAuthorization {
public:
    void Authorize(const TnvUrlParser& url, const std::string& method,
                   const std::string& userName, const std::string& password,
                   const TStringList& challenges, std::int32_t connectionId) override;
};

// The parameters of one Digest challenge or response (RFC 2617).
class TnvDigestChallenge {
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
class TnvHttpDigestAuthorization : public TnvHttpAuthorization {
public:
    void Authorize(const TnvUrlParser& url, const std::string& method,
                   const std::string& userName, const std::string& password,
                   const TStringList& challenges, std::int32_t connectionId) override;
};

// Negotiate (preferred) or NTLM: a handshake over several requests on one connection, run by a
// client security session per connection id. The user name may carry a domain
// ("domain\user"); an empty one uses the credentials of the user running the program.
//
// One instance may serve several threads: the session table and each step run under Lock().
// A caller that shares the instance holds Lock() (it may be entered again) across Authorize and
// the read of Credentials, so that another thread's result cannot come in between.
class TnvHttpNtlmAuthorization : public TnvHttpAuthorization {
public:
    TnvHttpNtlmAuthorization();
    ~TnvHttpNtlmAuthorization() override;

    // Raises EnvSSPIError for a failure of the security provider and EnvEncoderError for a
    // server token that is not Base64; Credentials is then empty and the session stays.
    void Authorize(const TnvUrlParser& url, const std::string& method,
                   const std::string& userName, const std::string& password,
                   const TStringList& challenges, std::int32_t connectionId) override;

    TCriticalSection& Lock() { return lock_; }
    // The number of handshakes in progress.
    int SessionCount();

private:
    // One handshake step on `session`; returns whether the session is finished and leaves the
    // header value to send in `value`.
    bool RunStep(TnvNtAuthClientSspi& session, const std::string& scheme, const std::string& line,
                 const TnvUrlParser& url, const std::string& userName,
                 const std::string& password, std::string& value);

    TCriticalSection lock_;
    std::map<std::int32_t, std::unique_ptr<TnvNtAuthClientSspi>> sessions_;
};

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

// A Digest client nonce: "ab" and 30 lower-case hexadecimal digits from the local clock and the
// tick count.
std::string GenerateClientNonce();

}  // namespace nv
