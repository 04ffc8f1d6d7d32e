#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "norvane/http/nvSspi.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TMemoryStream;

// Explicit credentials for a security package: a user name of the form "domain\user",
// "domain/user" or "user", and a password.
class NV_EXPORT TnvAuthIdentity {
public:
    // Splits the user name at its first back-slash or, when it has none, at its first slash.
    TnvAuthIdentity(const std::string& userName, const std::string& password);
    ~TnvAuthIdentity();
    TnvAuthIdentity(const TnvAuthIdentity&) = delete;
    TnvAuthIdentity& operator=(const TnvAuthIdentity&) = delete;

    const std::string& User() const { return user_; }
    const std::string& Domain() const { return domain_; }

    // Makes fresh copies of the parts into the identity record and returns it. The record and its
    // copies stay valid until the next BuildIdentity or the end of this object.
    TnvAuthIdentityRecord* BuildIdentity();
    const TnvAuthIdentityRecord& IdentityRecord() const { return record_; }

private:
    void FreeCopies();

    std::string user_;
    std::string domain_;
    std::string password_;
    TnvAuthIdentityRecord record_;
    std::unique_ptr<char[]> userCopy_;
    std::unique_ptr<char[]> domainCopy_;
    std::unique_ptr<char[]> passwordCopy_;
};

// Credentials and a security context of one security package.
class NV_EXPORT TnvNtAuthSspi : public TnvSspi {
public:
    explicit TnvNtAuthSspi(const TnvSecurityFunctionTable* functionTable = nullptr);
    ~TnvNtAuthSspi() override;

    // Deletes the context, then frees the credentials; both handles end up empty.
    void ResetHandles();
    // Acquires credentials of `package` for `credentialUse` (SECPKG_CRED_OUTBOUND for a client)
    // from `identity`, or the user's default credentials when there is none; credentials held
    // before are freed. Raises EnvSSPIError with the provider's status.
    void AcquireCredentials(const std::string& package, std::uint32_t credentialUse,
                            TnvAuthIdentity* identity);

    const TnvSecHandle& Credentials() const { return credentials_; }
    const TnvSecHandle& Context() const { return context_; }

protected:
    TnvSecHandle credentials_;
    TnvSecHandle context_;
};

// The client side of a Negotiate or NTLM handshake, one token at a time. Used by one thread at a
// time.
class NV_EXPORT TnvNtAuthClientSspi : public TnvNtAuthSspi {
public:
    using TnvNtAuthSspi::TnvNtAuthSspi;

    // One handshake step with `package` ("Negotiate" or "NTLM") towards `targetName`
    // ("HTTP/host"). `token` holds the server's token from its position to its end; an empty
    // rest starts the handshake afresh with new credentials (from `identity`, or the user's
    // default ones). On return `token` holds the next client token, empty when there is none,
    // positioned at 0. Returns true when the handshake is complete on the client side. Raises
    // EnvSSPIError with the provider's status; the handles then stay as they are.
    bool ProcessChallenge(const std::string& package, TMemoryStream& token,
                          TnvAuthIdentity* identity, const std::string& targetName);
};

}  // namespace nv
