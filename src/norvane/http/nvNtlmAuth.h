#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "norvane/http/nvHttpAuthorization.h"
#include "norvane/platform/CriticalSection.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TnvNtAuthClientSspi;

// Negotiate (preferred) or NTLM: a handshake over several requests on one connection, run by a
// client security session per connection id. The user name may carry a domain
// ("domain\user"); an empty one uses the credentials of the user running the program.
//
// One instance may serve several threads: the session table and each step run under Lock().
// A caller that shares the instance holds Lock() (it may be entered again) across Authorize and
// the read of Credentials, so that another thread's result cannot come in between.
class NV_EXPORT TnvHttpNtlmAuthorization : public TnvHttpAuthorization {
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

}  // namespace nv
