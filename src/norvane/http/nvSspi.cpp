/*
 * Implements a table of security provider functions on top of GSS-API, for client handshakes with
 * NTLM or Negotiate. Acquiring credentials yields a handle that points at a heap record; each
 * context step reads that record, consumes the peer's token and may produce one to send. A caller
 * repeats the step while it answers SEC_I_CONTINUE_NEEDED, frees each output token, and at the end
 * deletes the context and frees the credentials. GSS-API failures are mapped to SEC_E codes, which
 * the functions at the end turn into text or an exception.
 */
#include "norvane/http/nvSspi.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>

#include <cstdlib>
#include <memory>

#include "norvane/platform/Format.h"

namespace nv {

namespace {

// The code is unsigned, so a signed status has to be cast before it is compared with a row.
struct TSspiErrorText {
    std::uint32_t code;
    const char* text;
};

// Searched from the top, so the first row with a matching code wins. The small negative codes at
// the end are stored in wrapped form: -1 is 0xFFFFFFFF.
constexpr TSspiErrorText kSspiErrorTexts[] = {
    {20, "Out of memory"},
    {0x80090301, "The handle specified is invalid"},
    {0x80090302, "The function requested is not supported"},
    {0x80090303, "The specified target is unknown or unreachable"},
    {0x80090304, "The Local Security Authority cannot be contacted"},
    {0x80090305, "The requested security package does not exist"},
    {0x80090306, "The caller is not the owner of the desired credentials"},
    {0x80090307, "The security package failed to initialize, and cannot be installed"},
    {0x80090308, "The token supplied to the function is invalid"},
    {0x80090309,
     "The security package is not able to marshall the logon buffer, so the logon attempt has "
     "failed"},
    {0x8009030A, "The per-message Quality of Protection is not supported by the security package"},
    {0x8009030B, "The security context does not allow impersonation of the client"},
    {0x8009030C, "The logon attempt failed"},
    {0x8009030D, "The credentials supplied to the package were not recognized"},
    {0x8009030E, "No credentials are available in the security package"},
    {0x8009030F, "The message supplied for verification has been altered"},
    {0x80090310, "The message supplied for verification is out of sequence"},
    {0x80090311, "No authority could be contacted for authentication"},
    {0x80090316, "The requested security package does not exist"},
    {0x800B0101,
     "A required certificate is not within its validity period when verifying against the "
     "current system clock or the timestamp in the signed file"},
    {0x800B0102, "The validity periods of the certification chain do not nest correctly"},
    {0x800B0103,
     "A certificate that can only be used as an end-entity is being used as a CA or visa versa"},
    {0x800B0104, "A path length constraint in the certification chain has been violated"},
    {0x800B0105, "A certificate contains an unknown extension that is marked 'critical'"},
    {0x800B0106, "A certificate being used for a purpose other than the ones specified by its CA"},
    {0x800B0107, "A parent of a given certificate in fact did not issue that child certificate"},
    {0x800B0108,
     "A certificate is missing or has an empty value for an important field, such as a subject "
     "or issuer name"},
    {0x800B0109,
     "A certificate chain processed correctly, but terminated in a root certificate which is not "
     "trusted by the trust provider"},
    {0x800B010A, "An internal certificate chaining error has occurred"},
    {0x800B010B, "Generic trust failure"},
    {0x800B010C, "A certificate was explicitly revoked by its issuer"},
    {0x800B010D,
     "The certification path terminates with the test root which is not trusted with the current "
     "policy settings"},
    {0x800B010E,
     "The revocation process could not continue - the certificate(s) could not be checked"},
    {0x800B010F, "The certificate's CN name does not match the passed value"},
    {0x800B0110, "The certificate is not valid for the requested usage"},
    {static_cast<std::uint32_t>(-1),
     "Could not load the dll (schannel.dll, security.dll or secur32.dll)"},
    {static_cast<std::uint32_t>(-2), "Could not get security initialization routine"},
    {static_cast<std::uint32_t>(-3), "Could not initialize the security package"},
    {static_cast<std::uint32_t>(-4), "AcquireCredentials failed"},
    {static_cast<std::uint32_t>(-5), "None of needed security package was found"},
    {static_cast<std::uint32_t>(-6), "Could not query package information"},
    {static_cast<std::uint32_t>(-7), "Error finding certificate chain"},
    {static_cast<std::uint32_t>(-8), "Error querying remote server certificate"},
    {static_cast<std::uint32_t>(-9), "Error querying local certificate"},
    {static_cast<std::uint32_t>(-10), "Error authenticating server credentials"},
    {static_cast<std::uint32_t>(-11), "Error occured when authenticating server credentials"},
    {static_cast<std::uint32_t>(-12), "Not supported."},
};

// --- The GSS-API provider ------------------------------------------------------------------

gss_OID_desc kNtlmMechanism = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
// Not const, because gss_OID is a pointer to a non-const descriptor and MechanismOfPackage hands
// out this address.
gss_OID_desc kSpnegoMechanism = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

// What a credentials handle points at: GSS-API credentials remember no mechanism, and each
// context step must name it again.
struct TGssCredentials {
    // The record has no destructor that releases this; GssFreeCredentialsHandle does it before the
    // record is deleted.
    gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
    // Points at one of the static descriptors above, so it is borrowed and must not be freed.
    gss_OID mechanism = GSS_C_NO_OID;
};

// The comparison ignores case. GSS_C_NO_OID is the answer for an unknown package, and the caller
// has to test for it before it builds a mechanism set.
gss_OID MechanismOfPackage(const std::string& package) {
    if (SameText(package, "NTLM")) return &kNtlmMechanism;
    if (SameText(package, "Negotiate")) return &kSpnegoMechanism;
    return GSS_C_NO_OID;
}

// The nearest provider status for a failed GSS-API call.
TnvSecurityStatus StatusOfGssFailure(OM_uint32 major) {
    // The major status packs calling errors and routine errors into separate bit fields. The
    // switch below sees only the routine field, so a calling error has to be caught here.
    if (GSS_CALLING_ERROR(major) != 0) return SEC_E_INVALID_HANDLE;
    switch (GSS_ROUTINE_ERROR(major)) {
        case GSS_S_BAD_MECH:
        case GSS_S_BAD_MECH_ATTR: return SEC_E_SECPKG_NOT_FOUND;
        case GSS_S_BAD_NAME:
        case GSS_S_BAD_NAMETYPE: return SEC_E_TARGET_UNKNOWN;
        case GSS_S_BAD_BINDINGS:
        case GSS_S_DEFECTIVE_TOKEN: return SEC_E_INVALID_TOKEN;
        case GSS_S_BAD_SIG: return SEC_E_MESSAGE_ALTERED;
        case GSS_S_NO_CRED:
        case GSS_S_CREDENTIALS_EXPIRED: return SEC_E_NO_CREDENTIALS;
        case GSS_S_DEFECTIVE_CREDENTIAL: return SEC_E_UNKNOWN_CREDENTIALS;
        case GSS_S_NO_CONTEXT:
        case GSS_S_CONTEXT_EXPIRED: return SEC_E_INVALID_HANDLE;
        case GSS_S_BAD_QOP: return SEC_E_QOP_NOT_SUPPORTED;
        case GSS_S_UNAUTHORIZED: return SEC_E_LOGON_DENIED;
        case GSS_S_UNAVAILABLE: return SEC_E_UNSUPPORTED_FUNCTION;
        // GSS_S_FAILURE also ends here. The acquire and context functions have a more telling
        // status for it, so they test for it before they call this function.
        default: return SEC_E_INTERNAL_ERROR;
    }
}

// A GSS-API name that is released with its holder.
class TGssName {
public:
    TGssName() = default;
    ~TGssName() {
        OM_uint32 minor = 0;
        if (name_ != GSS_C_NO_NAME) gss_release_name(&minor, &name_);
    }
    // A copy would release the same GSS-API name a second time.
    TGssName(const TGssName&) = delete;
    TGssName& operator=(const TGssName&) = delete;

    // Returns false when GSS-API rejects the text. The buffer only borrows `text` for the duration
    // of the call. Use it once per object, since another import would overwrite name_ without
    // releasing the earlier name.
    bool Import(const std::string& text, gss_OID type) {
        OM_uint32 minor = 0;
        gss_buffer_desc buffer{text.size(), const_cast<char*>(text.data())};
        return !GSS_ERROR(gss_import_name(&minor, &buffer, type, &name_));
    }
    // The name stays owned by this object, so the holder has to outlive the GSS-API call that uses
    // it.
    gss_name_t Get() const { return name_; }

private:
    gss_name_t name_ = GSS_C_NO_NAME;
};

// An empty part of the identity record is a null pointer, from which a std::string must not be
// built.
std::string IdentityPart(const char* text, std::uint32_t length) {
    return text != nullptr ? std::string(text, length) : std::string();
}

// Package and use are checked before anything is allocated. The handle is written only after
// GSS-API has succeeded; on the earlier returns the unique_ptr deletes the record and the caller's
// handle stays as it was.
TnvSecurityStatus GssAcquireCredentialsHandle(const char* package, std::uint32_t credentialUse,
                                              const TnvAuthIdentityRecord* identity,
                                              TnvSecHandle* credentials) {
    const gss_OID mechanism = MechanismOfPackage(package != nullptr ? package : "");
    if (mechanism == GSS_C_NO_OID) return SEC_E_SECPKG_NOT_FOUND;
    gss_cred_usage_t usage;
    // The two uses combine as bits: inbound 1 and outbound 2 give 3, which asks for both. Other
    // values, 0 included, are refused.
    switch (credentialUse) {
        case SECPKG_CRED_OUTBOUND: usage = GSS_C_INITIATE; break;
        case SECPKG_CRED_INBOUND: usage = GSS_C_ACCEPT; break;
        case SECPKG_CRED_INBOUND | SECPKG_CRED_OUTBOUND: usage = GSS_C_BOTH; break;
        default: return SEC_E_UNSUPPORTED_FUNCTION;
    }
    // A set with this one mechanism keeps GSS-API from choosing its default mechanisms instead.
    gss_OID_set_desc mechanisms{1, mechanism};
    auto result = std::make_unique<TGssCredentials>();
    result->mechanism = mechanism;
    OM_uint32 major = 0;
    OM_uint32 minor = 0;
    // No identity means the default credentials, so neither a name nor a password is passed.
    if (identity == nullptr) {
        major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechanisms, usage,
                                 &result->credentials, nullptr, nullptr);
    } else {
        const std::string user = IdentityPart(identity->User, identity->UserLength);
        const std::string domain = IdentityPart(identity->Domain, identity->DomainLength);
        TGssName name;
        // The domain "CORP" and the user "ann" give "CORP\ann"; without a domain the user name
        // stands alone.
        if (!name.Import(domain.empty() ? user : domain + "\\" + user, GSS_C_NT_USER_NAME))
            return SEC_E_UNKNOWN_CREDENTIALS;
        gss_buffer_desc password{identity->PasswordLength, identity->Password};
        major = gss_acquire_cred_with_password(&minor, name.Get(), &password, GSS_C_INDEFINITE,
                                               &mechanisms, usage, &result->credentials,
                                               nullptr, nullptr);
    }
    if (GSS_ERROR(major)) {
        // A plain failure here means the mechanism found no usable credentials.
        return GSS_ROUTINE_ERROR(major) == GSS_S_FAILURE ? SEC_E_NO_CREDENTIALS
                                                          : StatusOfGssFailure(major);
    }
    // Ownership leaves the unique_ptr here. The record's address travels as an integer in Lower
    // until GssFreeCredentialsHandle turns it back into an owning pointer.
    credentials->Lower = reinterpret_cast<std::uintptr_t>(result.release());
    credentials->Upper = 0;
    return SEC_E_OK;
}

// Translates the requirements bit by bit. For example 0x00010002, mutual authentication with
// integrity, gives GSS_C_MUTUAL_FLAG | GSS_C_INTEG_FLAG. Bits without a line here, such as
// ISC_REQ_CONNECTION and ISC_REQ_ALLOCATE_MEMORY, are dropped without an error.
OM_uint32 GssFlagsOfRequirements(std::uint32_t requirements) {
    OM_uint32 flags = 0;
    // Delegation only where the realm's policy marks the server as trusted for it, never to any
    // server that asks.
    if (requirements & ISC_REQ_DELEGATE) flags |= GSS_C_DELEG_POLICY_FLAG;
    if (requirements & ISC_REQ_MUTUAL_AUTH) flags |= GSS_C_MUTUAL_FLAG;
    if (requirements & ISC_REQ_REPLAY_DETECT) flags |= GSS_C_REPLAY_FLAG;
    if (requirements & ISC_REQ_SEQUENCE_DETECT) flags |= GSS_C_SEQUENCE_FLAG;
    if (requirements & ISC_REQ_CONFIDENTIALITY) flags |= GSS_C_CONF_FLAG;
    if (requirements & ISC_REQ_INTEGRITY) flags |= GSS_C_INTEG_FLAG;
    return flags;
}

// "HTTP/host" names the service HTTP on host; GSS-API writes that "HTTP@host".
std::string HostBasedServiceName(const std::string& targetName) {
    std::string name = targetName;
    // Only the first slash is replaced, and a name without one passes unchanged.
    const auto slash = name.find('/');
    if (slash != std::string::npos) name[slash] = '@';
    return name;
}

// Performs one handshake step. The output is reset first, so that every early return leaves an
// empty token. From the GSS-API call on, `newContext` is written whatever the status, and the
// caller has to look at both the status and the token.
TnvSecurityStatus GssInitializeSecurityContext(const TnvSecHandle* credentials,
                                               const TnvSecHandle* context,
                                               const char* targetName,
                                               std::uint32_t contextRequirements,
                                               const TnvSecBuffer* input,
                                               TnvSecHandle* newContext, TnvSecBuffer* output) {
    *output = TnvSecBuffer{};
    // Lower is turned into a pointer and dereferenced below, so an empty handle has to stop here.
    if (credentials == nullptr || credentials->Lower == 0) return SEC_E_INVALID_HANDLE;
    const auto* gssCredentials = reinterpret_cast<const TGssCredentials*>(credentials->Lower);
    TGssName target;
    if (!target.Import(HostBasedServiceName(targetName != nullptr ? targetName : ""),
                       GSS_C_NT_HOSTBASED_SERVICE))
        return SEC_E_TARGET_UNKNOWN;

    // Without a context handle this is the first step, and GSS-API creates the context and stores
    // it in gssContext. Later steps pass the existing context in and write the result back through
    // the same variable.
    auto gssContext = context != nullptr ? reinterpret_cast<gss_ctx_id_t>(context->Lower)
                                         : GSS_C_NO_CONTEXT;
    gss_buffer_desc inputToken{0, nullptr};
    if (input != nullptr) inputToken = gss_buffer_desc{input->Size, input->Data};
    gss_buffer_desc outputToken{0, nullptr};
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_init_sec_context(
        &minor, gssCredentials->credentials, &gssContext, target.Get(),
        gssCredentials->mechanism, GssFlagsOfRequirements(contextRequirements), GSS_C_INDEFINITE,
        GSS_C_NO_CHANNEL_BINDINGS, input != nullptr ? &inputToken : GSS_C_NO_BUFFER, nullptr,
        &outputToken, nullptr, nullptr);
    // Even a failed later step leaves a context for the caller to delete.
    newContext->Lower = reinterpret_cast<std::uintptr_t>(gssContext);
    // Upper is not used by this provider. A step that created no context leaves Lower at 0 as
    // well, so IsEmpty then reports true.
    newContext->Upper = 0;
    if (outputToken.length > 0) {
        // The token's memory is handed over without a copy and therefore not released here. The
        // caller frees it through GssFreeContextBuffer, also when the status below is a failure.
        output->Size = static_cast<std::uint32_t>(outputToken.length);
        output->Data = outputToken.value;
    } else {
        gss_release_buffer(&minor, &outputToken);
    }
    if (major == GSS_S_COMPLETE) return SEC_E_OK;
    if (major == GSS_S_CONTINUE_NEEDED) return SEC_I_CONTINUE_NEEDED;
    // A plain failure during the handshake is reported as a refused logon, while the same GSS-API
    // code during acquisition is reported as missing credentials.
    return GSS_ROUTINE_ERROR(major) == GSS_S_FAILURE ? SEC_E_LOGON_DENIED
                                                      : StatusOfGssFailure(major);
}

// GSS-API tokens are complete as produced.
TnvSecurityStatus GssCompleteAuthToken(const TnvSecHandle*, TnvSecBuffer*) { return SEC_E_OK; }

// The caller's handle is cleared whether or not GSS-API reports a failure, so the old context
// cannot be reached through it again. GSS_C_NO_BUFFER means that no closing token for the peer is
// requested.
TnvSecurityStatus GssDeleteSecurityContext(TnvSecHandle* context) {
    auto gssContext = reinterpret_cast<gss_ctx_id_t>(context->Lower);
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_delete_sec_context(&minor, &gssContext, GSS_C_NO_BUFFER);
    *context = TnvSecHandle{};
    return GSS_ERROR(major) ? StatusOfGssFailure(major) : SEC_E_OK;
}

TnvSecurityStatus GssFreeCredentialsHandle(TnvSecHandle* credentials) {
    // Takes the record back from the handle, so that it is deleted on every path out of this
    // function.
    std::unique_ptr<TGssCredentials> gssCredentials(
        reinterpret_cast<TGssCredentials*>(credentials->Lower));
    *credentials = TnvSecHandle{};
    // A handle with Lower 0 gives a null pointer, for instance when the same handle is freed a
    // second time.
    if (!gssCredentials) return SEC_E_INVALID_HANDLE;
    OM_uint32 minor = 0;
    // The GSS-API credentials have to be released while the record that holds them still exists;
    // the record itself goes when the function returns.
    const OM_uint32 major = gss_release_cred(&minor, &gssCredentials->credentials);
    return GSS_ERROR(major) ? StatusOfGssFailure(major) : SEC_E_OK;
}

// Output tokens come from the GSS-API allocator, which is malloc on this platform
// (gssapi_alloc.h); gss_release_buffer would free nothing without the token's length.
TnvSecurityStatus GssFreeContextBuffer(void* buffer) {
    std::free(buffer);
    return SEC_E_OK;
}

}  // namespace

// The initializers must follow the member order of TnvSecurityFunctionTable. DeleteSecurityContext
// and FreeCredentialsHandle have the same signature, so swapping those two would still compile and
// would pass each handle to the wrong function. The table is static, so references to it stay
// valid after the call.
const TnvSecurityFunctionTable& GssSecurityFunctionTable() {
    static const TnvSecurityFunctionTable table{
        GssAcquireCredentialsHandle, GssInitializeSecurityContext, GssCompleteAuthToken,
        GssDeleteSecurityContext,    GssFreeCredentialsHandle,     GssFreeContextBuffer};
    return table;
}

// A table given to the constructor is kept by pointer and has to outlive this object. Once the
// system's table has been chosen, later calls return the same one.
const TnvSecurityFunctionTable& TnvSspi::FunctionTable() {
    if (functionTable_ == nullptr) functionTable_ = &GssSecurityFunctionTable();
    return *functionTable_;
}

// The cast makes a signed status comparable with the rows: -2146893044 becomes 0x8009030C and
// finds "The logon attempt failed". A code without a row, SEC_E_OK included, gets the general text
// with its hexadecimal value.
std::string GetSspiErrorText(std::int32_t errorCode) {
    const auto code = static_cast<std::uint32_t>(errorCode);
    for (const auto& entry : kSspiErrorTexts)
        if (entry.code == code) return entry.text;
    return Format("The unknown error was occured: %X", code);
}

// Throws for whatever code it is given, SEC_E_OK included, so the caller has to test the status
// first. The code travels in the exception beside the text.
void RaiseSspiError(std::int32_t errorCode) {
    throw EnvSSPIError(GetSspiErrorText(errorCode), errorCode);
}

}  // namespace nv
