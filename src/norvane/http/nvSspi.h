#pragma once

#include <cstdint>
#include <string>

#include "norvane/platform/Exception.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// Status of a security provider call: 0 for success, the SEC_I family for a handshake still in
// progress, the SEC_E family (negative as 32-bit signed values) for failures.
using TnvSecurityStatus = std::int32_t;

constexpr TnvSecurityStatus SEC_E_OK = 0;
constexpr TnvSecurityStatus SEC_I_CONTINUE_NEEDED = 0x00090312;
constexpr TnvSecurityStatus SEC_I_COMPLETE_NEEDED = 0x00090313;
constexpr TnvSecurityStatus SEC_I_COMPLETE_AND_CONTINUE = 0x00090314;
constexpr TnvSecurityStatus SEC_E_INVALID_HANDLE = static_cast<std::int32_t>(0x80090301u);
constexpr TnvSecurityStatus SEC_E_UNSUPPORTED_FUNCTION = static_cast<std::int32_t>(0x80090302u);
constexpr TnvSecurityStatus SEC_E_TARGET_UNKNOWN = static_cast<std::int32_t>(0x80090303u);
constexpr TnvSecurityStatus SEC_E_INTERNAL_ERROR = static_cast<std::int32_t>(0x80090304u);
constexpr TnvSecurityStatus SEC_E_SECPKG_NOT_FOUND = static_cast<std::int32_t>(0x80090305u);
constexpr TnvSecurityStatus SEC_E_INVALID_TOKEN = static_cast<std::int32_t>(0x80090308u);
constexpr TnvSecurityStatus SEC_E_QOP_NOT_SUPPORTED = static_cast<std::int32_t>(0x8009030Au);
constexpr TnvSecurityStatus SEC_E_LOGON_DENIED = static_cast<std::int32_t>(0x8009030Cu);
constexpr TnvSecurityStatus SEC_E_UNKNOWN_CREDENTIALS = static_cast<std::int32_t>(0x8009030Du);
constexpr TnvSecurityStatus SEC_E_NO_CREDENTIALS = static_cast<std::int32_t>(0x8009030Eu);
constexpr TnvSecurityStatus SEC_E_MESSAGE_ALTERED = static_cast<std::int32_t>(0x8009030Fu);

// Credential use: the client asks for outbound credentials.
constexpr std::uint32_t SECPKG_CRED_INBOUND = 1;
constexpr std::uint32_t SECPKG_CRED_OUTBOUND = 2;

// Context requirements a client may ask for.
constexpr std::uint32_t ISC_REQ_DELEGATE = 0x00000001;
constexpr std::uint32_t ISC_REQ_MUTUAL_AUTH = 0x00000002;
constexpr std::uint32_t ISC_REQ_REPLAY_DETECT = 0x00000004;
constexpr std::uint32_t ISC_REQ_SEQUENCE_DETECT = 0x00000008;
constexpr std::uint32_t ISC_REQ_CONFIDENTIALITY = 0x00000010;
constexpr std::uint32_t ISC_REQ_ALLOCATE_MEMORY = 0x00000100;
constexpr std::uint32_t ISC_REQ_CONNECTION = 0x00000800;
constexpr std::uint32_t ISC_REQ_INTEGRITY = 0x00010000;

// A provider's handle of credentials or of a security context; both words zero mean none.
struct NV_EXPORT TnvSecHandle {
    std::uintptr_t Lower = 0;
    std::uintptr_t Upper = 0;

    bool IsEmpty() const { return Lower == 0 && Upper == 0; }
};

// One token passed to or returned by the provider.
struct NV_EXPORT TnvSecBuffer {
    std::uint32_t Size = 0;
    void* Data = nullptr;
};

// Explicit credentials for the provider. Empty parts are a null pointer with length 0; Flags is
// always 1 (8-bit strings). The strings belong to whoever built the record.
struct NV_EXPORT TnvAuthIdentityRecord {
    char* User = nullptr;
    std::uint32_t UserLength = 0;
    char* Domain = nullptr;
    std::uint32_t DomainLength = 0;
    char* Password = nullptr;
    std::uint32_t PasswordLength = 0;
    std::uint32_t Flags = 0;
};
constexpr std::uint32_t SEC_WINNT_AUTH_IDENTITY_ANSI = 1;

// The operations of a security provider that a client session relies on. Every one returns a
// status; handles are written only on success (a failing later handshake step may still update
// the context handle, which the caller deletes as usual).
struct NV_EXPORT TnvSecurityFunctionTable {
    // Credentials of `package` ("Negotiate" or "NTLM", any case) for `credentialUse`: those of
    // `identity` or, with none, the default credentials of the user running the program.
    TnvSecurityStatus (*AcquireCredentialsHandle)(const char* package, std::uint32_t credentialUse,
                                                  const TnvAuthIdentityRecord* identity,
                                                  TnvSecHandle* credentials);
    // One handshake step towards `targetName` ("HTTP/host"). `context` is the context of the
    // previous step (none on the first), `input` the peer's token (none on the first step).
    // The new context goes to `newContext`; an output token, if any, to `output`, to be
    // released with FreeContextBuffer whatever the status.
    TnvSecurityStatus (*InitializeSecurityContext)(const TnvSecHandle* credentials,
                                                   const TnvSecHandle* context,
                                                   const char* targetName,
                                                   std::uint32_t contextRequirements,
                                                   const TnvSecBuffer* input,
                                                   TnvSecHandle* newContext, TnvSecBuffer* output);
    // Finishes a token when a step answered SEC_I_COMPLETE_NEEDED or
    // SEC_I_COMPLETE_AND_CONTINUE.
    TnvSecurityStatus (*CompleteAuthToken)(const TnvSecHandle* context, TnvSecBuffer* token);
    TnvSecurityStatus (*DeleteSecurityContext)(TnvSecHandle* context);
    TnvSecurityStatus (*FreeCredentialsHandle)(TnvSecHandle* credentials);
    TnvSecurityStatus (*FreeContextBuffer)(void* buffer);
};

// The system's provider: GSS-API with the NTLM mechanism for "NTLM" and SPNEGO for
// "Negotiate". Target names "SERVICE/host" become the host-based service "SERVICE@host".
NV_EXPORT const TnvSecurityFunctionTable& GssSecurityFunctionTable();

// The holder of a security provider's function table.
class NV_EXPORT TnvSspi {
public:
    // With no table, the system's provider is taken on first use.
    explicit TnvSspi(const TnvSecurityFunctionTable* functionTable = nullptr)
        : functionTable_(functionTable) {}
    virtual ~TnvSspi() = default;
    TnvSspi(const TnvSspi&) = delete;
    TnvSspi& operator=(const TnvSspi&) = delete;

    const TnvSecurityFunctionTable& FunctionTable();

private:
    const TnvSecurityFunctionTable* functionTable_;
};

// A failure of the security provider: its text and its status code.
class NV_EXPORT EnvSSPIError : public Exception {
public:
    EnvSSPIError(std::string message, std::int32_t errorCode)
        : Exception(std::move(message)), errorCode_(errorCode) {}

    std::int32_t ErrorCode() const { return errorCode_; }

private:
    std::int32_t errorCode_;
};

// The text of a provider status or of one of the suite's own negative codes, never empty.
NV_EXPORT std::string GetSspiErrorText(std::int32_t errorCode);
[[noreturn]] NV_EXPORT void RaiseSspiError(std::int32_t errorCode);

}  // namespace nv
