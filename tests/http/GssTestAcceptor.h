#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/TempFolder.h"

namespace nv::test {

// Whether the GSS-API library offers the NTLM mechanism (gss-ntlmssp registered in
// /etc/gss/mech.d).
bool NtlmMechanismAvailable();

// The users the NTLM mechanism knows while this object lives: a file of "DOMAIN:user:password"
// lines in a temporary folder, named by the NTLM_USER_FILE environment variable (restored
// afterwards). The mechanism reads it on both sides: the client takes its default credentials
// from the first line, the acceptor checks every client's answer against the password stored
// for its user. Create it while no other thread runs.
class NtlmUserFile {
public:
    explicit NtlmUserFile(const std::string& lines);
    ~NtlmUserFile();
    NtlmUserFile(const NtlmUserFile&) = delete;
    NtlmUserFile& operator=(const NtlmUserFile&) = delete;

private:
    TempFolder folder_;
    bool hadPrevious_ = false;
    std::string previous_;
};

// A suite of tests against the NTLM mechanism, which knows the users TESTDOM\alice (password
// "secret") and OTHER\bob ("hunter2") while the suite runs. Each test needs the mechanism: it is
// skipped loudly where it is missing, and fails under CI.
class NtlmMechanismTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

private:
    static std::unique_ptr<NtlmUserFile> users_;
};

// The server side of one handshake, over GSS-API: NTLM (mechanism 1.3.6.1.4.1.311.2.2.10) or
// SPNEGO. It needs no keytab: its credentials are acquired for the service "HTTP@localhost"
// (the clients' target "HTTP/localhost") without any key, and the NTLM mechanism checks each
// client's answer against the password in NtlmUserFile.
class GssTestAcceptor {
public:
    enum class TResult { Continue, Accepted, Refused };

    explicit GssTestAcceptor(bool spnego = false);
    ~GssTestAcceptor();
    GssTestAcceptor(const GssTestAcceptor&) = delete;
    GssTestAcceptor& operator=(const GssTestAcceptor&) = delete;

    // Takes the client's token and leaves the server's answer (possibly empty) in serverToken.
    TResult Accept(const std::string& clientToken, std::string& serverToken);
    // The authenticated client ("DOMAIN\user") once accepted.
    const std::string& ClientName() const { return clientName_; }

private:
    struct TState;
    std::unique_ptr<TState> state_;
    std::string clientName_;
};

}  // namespace nv::test
