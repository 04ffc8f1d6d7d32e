#pragma once

#include <cstdint>
#include <string>

#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TnvUrlParser;

// An HTTP authorization scheme: turns the authenticate challenges of a server or proxy into the
// value of an Authorization (or Proxy-Authorization) header.
class NV_EXPORT TnvHttpAuthorization {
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

}  // namespace nv
