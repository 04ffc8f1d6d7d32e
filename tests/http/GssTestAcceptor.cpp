#include "http/GssTestAcceptor.h"

#include <gssapi/gssapi.h>
#include <stdlib.h>

#include <stdexcept>

#include "support/RequireServer.h"

namespace nv::test {

namespace {

gss_OID_desc kNtlmMechanism = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};
gss_OID_desc kSpnegoMechanism = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

}  // namespace

// Leak checking: two libraries lose memory whatever their caller does (plain C programs show
// the same). The NTLM mechanism (gss-ntlmssp 1.2.0) creates an OpenSSL library context for each
// NTLM hash and never frees it; the Kerberos mechanism loses a principal when the SPNEGO
// acceptor asks it for credentials it has no keytab for. Allocations inside libcrypto and
// libkrb5 are not ours to check here; everything the GSS-API layer hands to our code is.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libcrypto.so\nleak:libkrb5.so\n";
}

bool NtlmMechanismAvailable() {
    OM_uint32 minor = 0;
    gss_OID_set mechanisms = GSS_C_NO_OID_SET;
    if (GSS_ERROR(gss_indicate_mechs(&minor, &mechanisms))) return false;
    int present = 0;
    gss_test_oid_set_member(&minor, &kNtlmMechanism, mechanisms, &present);
    gss_release_oid_set(&minor, &mechanisms);
    return present != 0;
}

NtlmUserFile::NtlmUserFile(const std::string& lines) {
    folder_.WriteFile("users", lines);
    if (const char* previous = ::getenv("NTLM_USER_FILE")) {
        hadPrevious_ = true;
        previous_ = previous;
    }
    ::setenv("NTLM_USER_FILE", folder_.File("users").c_str(), 1);
}

NtlmUserFile::~NtlmUserFile() {
    if (hadPrevious_)
        ::setenv("NTLM_USER_FILE", previous_.c_str(), 1);
    else
        ::unsetenv("NTLM_USER_FILE");
}

struct GssTestAcceptor::TState {
    gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
};

GssTestAcceptor::GssTestAcceptor(bool spnego) : state_(std::make_unique<TState>()) {
    gss_OID_set_desc mechanisms{1, spnego ? &kSpnegoMechanism : &kNtlmMechanism};
    OM_uint32 minor = 0;
    // Named for the service the clients ask for. (Credentials for no name work as well, but the
    // mechanism then loses a little memory on every acquisition.)
    std::string service = "HTTP@localhost";
    gss_buffer_desc serviceText{service.size(), service.data()};
    gss_name_t serviceName = GSS_C_NO_NAME;
    if (GSS_ERROR(gss_import_name(&minor, &serviceText, GSS_C_NT_HOSTBASED_SERVICE, &serviceName)))
        throw std::runtime_error("cannot import the service name");
    const OM_uint32 major = gss_acquire_cred(&minor, serviceName, GSS_C_INDEFINITE, &mechanisms,
                                             GSS_C_ACCEPT, &state_->credentials, nullptr, nullptr);
    gss_release_name(&minor, &serviceName);
    if (GSS_ERROR(major)) throw std::runtime_error("cannot acquire acceptor credentials");
    // Only NTLM stands behind SPNEGO here, whatever else the library offers.
    gss_OID_set_desc ntlmOnly{1, &kNtlmMechanism};
    if (spnego && GSS_ERROR(gss_set_neg_mechs(&minor, state_->credentials, &ntlmOnly)))
        throw std::runtime_error("cannot limit SPNEGO to NTLM");
}

GssTestAcceptor::~GssTestAcceptor() {
    OM_uint32 minor = 0;
    if (state_->context != GSS_C_NO_CONTEXT)
        gss_delete_sec_context(&minor, &state_->context, GSS_C_NO_BUFFER);
    gss_release_cred(&minor, &state_->credentials);
}

GssTestAcceptor::TResult GssTestAcceptor::Accept(const std::string& clientToken,
                                                 std::string& serverToken) {
    gss_buffer_desc input{clientToken.size(), const_cast<char*>(clientToken.data())};
    gss_buffer_desc output{0, nullptr};
    gss_name_t client = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    const OM_uint32 major =
        gss_accept_sec_context(&minor, &state_->context, state_->credentials, &input,
                               GSS_C_NO_CHANNEL_BINDINGS, &client, nullptr, &output, nullptr,
                               nullptr, nullptr);
    serverToken = output.length > 0
                      ? std::string(static_cast<const char*>(output.value), output.length)
                      : std::string();
    gss_release_buffer(&minor, &output);
    if (client != GSS_C_NO_NAME) {
        gss_buffer_desc name{0, nullptr};
        if (!GSS_ERROR(gss_display_name(&minor, client, &name, nullptr))) {
            clientName_.assign(static_cast<const char*>(name.value), name.length);
            // The NTLM mechanism counts the terminating zero in the length.
            while (!clientName_.empty() && clientName_.back() == '\0') clientName_.pop_back();
        }
        gss_release_buffer(&minor, &name);
        gss_release_name(&minor, &client);
    }
    if (GSS_ERROR(major)) return TResult::Refused;
    return major == GSS_S_COMPLETE ? TResult::Accepted : TResult::Continue;
}

std::unique_ptr<NtlmUserFile> NtlmMechanismTest::users_;

void NtlmMechanismTest::SetUpTestSuite() {
    users_ = std::make_unique<NtlmUserFile>("TESTDOM:alice:secret\nOTHER:bob:hunter2\n");
}

void NtlmMechanismTest::TearDownTestSuite() { users_.reset(); }

void NtlmMechanismTest::SetUp() {
    NV_REQUIRE_SERVER(NtlmMechanismAvailable(), "the gss-ntlmssp mechanism (package gss-ntlmssp)");
}

}  // namespace nv::test
