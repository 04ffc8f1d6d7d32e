#include "norvane/http/nvSspiAuth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "http/GssTestAcceptor.h"
#include "norvane/platform/Stream.h"

namespace nv {
namespace {

// --- TnvAuthIdentity ---------------------------------------------------------------------

struct IdentityCase {
    const char* userName;
    const char* domain;
    const char* user;
};

TEST(AuthIdentityTest, SplitsTheDomainAtTheFirstBackSlashElseTheFirstSlash) {
    const IdentityCase cases[] = {
        {"CORP\\alice", "CORP", "alice"},
        {"CORP/alice", "CORP", "alice"},
        {"a/b\\c", "a/b", "c"},    // a back-slash wins wherever the slash stands
        {"a\\b/c", "a", "b/c"},
        {"a\\b\\c", "a", "b\\c"},  // only the first separator splits
        {"alice", "", "alice"},
        {"\\alice", "", "alice"},
        {"CORP\\", "CORP", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        TnvAuthIdentity identity(c.userName, "pw");
        EXPECT_EQ(identity.Domain(), c.domain) << c.userName;
        EXPECT_EQ(identity.User(), c.user) << c.userName;
    }
}

TEST(AuthIdentityTest, StartsWithAnEmptyRecordOfFlagsOne) {
    TnvAuthIdentity identity("CORP\\alice", "secret");
    const auto& record = identity.IdentityRecord();
    EXPECT_EQ(record.User, nullptr);
    EXPECT_EQ(record.Domain, nullptr);
    EXPECT_EQ(record.Password, nullptr);
    EXPECT_EQ(record.Flags, 1u);
}

TEST(AuthIdentityTest, BuildIdentityCopiesEachPartWithItsLength) {
    TnvAuthIdentity identity("CORP\\alice", "secret");
    const TnvAuthIdentityRecord* record = identity.BuildIdentity();
    ASSERT_EQ(record, &identity.IdentityRecord());
    EXPECT_STREQ(record->User, "alice");
    // The lengths leave out the closing zero that EXPECT_STREQ relies on, so alice counts 5.
    EXPECT_EQ(record->UserLength, 5u);
    EXPECT_STREQ(record->Domain, "CORP");
    EXPECT_EQ(record->DomainLength, 4u);
    EXPECT_STREQ(record->Password, "secret");
    EXPECT_EQ(record->PasswordLength, 6u);
    EXPECT_EQ(record->Flags, 1u);
}

TEST(AuthIdentityTest, EmptyPartsAreNullWithLengthZero) {
    // Without a separator the whole name is the user and the domain is empty. Empty parts must
    // come out as null pointers and not as pointers to an empty text.
    TnvAuthIdentity identity("alice", "");
    const TnvAuthIdentityRecord* record = identity.BuildIdentity();
    EXPECT_STREQ(record->User, "alice");
    EXPECT_EQ(record->Domain, nullptr);
    EXPECT_EQ(record->DomainLength, 0u);
    EXPECT_EQ(record->Password, nullptr);
    EXPECT_EQ(record->PasswordLength, 0u);
}

TEST(AuthIdentityTest, RebuildingGivesFreshCopies) {
    TnvAuthIdentity identity("CORP\\alice", "secret");
    identity.BuildIdentity()->User[0] = 'X';  // a provider scribbling on its copy
    // The second build must start from the stored strings; copying from the altered record would
    // give Xlice.
    const TnvAuthIdentityRecord* record = identity.BuildIdentity();
    EXPECT_STREQ(record->User, "alice");
    EXPECT_STREQ(record->Password, "secret");
}

// --- ProcessChallenge against a scripted provider -----------------------------------------

// A provider whose answers a test queues and whose calls it inspects afterwards. Its function
// table is plain functions, so the current script is reached through one pointer.
struct ProviderScript {
    struct Step {
        TnvSecurityStatus status;
        std::string outputToken;
    };

    // Answers.
    TnvSecurityStatus acquireStatus = SEC_E_OK;
    // Taken from the front, one for each call of ScriptInitialize, which does not check for an
    // empty queue. A test must queue as many answers as it makes steps.
    std::deque<Step> steps;
    TnvSecurityStatus completeStatus = SEC_E_OK;

    // Calls seen.
    std::string package;
    std::uint32_t credentialUse = 0;
    bool identityGiven = false;
    std::string identityUser, identityDomain, identityPassword;
    int acquireCalls = 0;
    std::vector<std::string> inputs;  // "<none>" for a step without input
    std::vector<std::uintptr_t> contextsPassed;  // 0 for none
    std::string target;
    std::uint32_t requirements = 0;
    int completeCalls = 0;
    std::vector<std::uintptr_t> deletedContexts;
    std::vector<std::uintptr_t> freedCredentials;
    int buffersOut = 0;  // output tokens handed out and not yet released

    // Credentials and contexts draw from this one counter, so no two handles in a test share a
    // value. The first step gets 100 for the credentials and 101 for the context; if the session
    // is started again, it gets 102 and 103. Starting above 0 keeps them apart from the 0 recorded
    // for no context.
    std::uintptr_t nextHandle = 100;
};

// Each provider function reads through this pointer, so it has to be set before a session makes
// its first call and stay set until the session is destroyed.
ProviderScript* script = nullptr;

// Uses the length and not the closing zero, so a wrong length shows up in the text. A null pointer
// gets a marker of its own, which sets it apart from an empty part.
std::string Part(const char* text, std::uint32_t length) {
    return text != nullptr ? std::string(text, length) : std::string("<null>");
}

TnvSecurityStatus ScriptAcquire(const char* package, std::uint32_t use,
                                const TnvAuthIdentityRecord* identity, TnvSecHandle* credentials) {
    ++script->acquireCalls;
    script->package = package;
    script->credentialUse = use;
    script->identityGiven = identity != nullptr;
    if (identity != nullptr) {
        script->identityUser = Part(identity->User, identity->UserLength);
        script->identityDomain = Part(identity->Domain, identity->DomainLength);
        script->identityPassword = Part(identity->Password, identity->PasswordLength);
    }
    // A refused acquisition is still counted, but it leaves the handle as it was and uses up no
    // number.
    if (script->acquireStatus != SEC_E_OK) return script->acquireStatus;
    credentials->Lower = script->nextHandle++;
    return SEC_E_OK;
}

// Records the call, then plays the next queued answer. A context handle is given out when none was
// passed in, whatever status the answer carries.
TnvSecurityStatus ScriptInitialize(const TnvSecHandle*, const TnvSecHandle* context,
                                   const char* target, std::uint32_t requirements,
                                   const TnvSecBuffer* input, TnvSecHandle* newContext,
                                   TnvSecBuffer* output) {
    script->contextsPassed.push_back(context != nullptr ? context->Lower : 0);
    // Tokens are binary and carry their size, so the text is built from Data and Size. The marker
    // for a null input tells a step without input from one with an empty token.
    script->inputs.push_back(input != nullptr
                                 ? std::string(static_cast<const char*>(input->Data), input->Size)
                                 : std::string("<none>"));
    script->target = target;
    script->requirements = requirements;
    if (context == nullptr) newContext->Lower = script->nextHandle++;
    // Copied, because pop_front destroys the queued element.
    const ProviderScript::Step step = script->steps.front();
    script->steps.pop_front();
    // The buffer is given out even with an error status, which lets a test check that the session
    // releases it on failure too. It is allocated with new[] and comes back through
    // ScriptFreeBuffer, and buffersOut keeps the difference.
    if (!step.outputToken.empty()) {
        output->Size = static_cast<std::uint32_t>(step.outputToken.size());
        output->Data = new char[step.outputToken.size()];
        std::memcpy(output->Data, step.outputToken.data(), step.outputToken.size());
        ++script->buffersOut;
    }
    return step.status;
}

TnvSecurityStatus ScriptComplete(const TnvSecHandle*, TnvSecBuffer*) {
    ++script->completeCalls;
    return script->completeStatus;
}

TnvSecurityStatus ScriptDelete(TnvSecHandle* context) {
    // Noted before the handle is cleared, since its value is gone afterwards. The same order holds
    // in ScriptFreeCredentials.
    script->deletedContexts.push_back(context->Lower);
    *context = TnvSecHandle{};
    return SEC_E_OK;
}

TnvSecurityStatus ScriptFreeCredentials(TnvSecHandle* credentials) {
    script->freedCredentials.push_back(credentials->Lower);
    *credentials = TnvSecHandle{};
    return SEC_E_OK;
}

TnvSecurityStatus ScriptFreeBuffer(void* buffer) {
    delete[] static_cast<char*>(buffer);
    --script->buffersOut;
    return SEC_E_OK;
}

// The entries are matched by position. ScriptDelete and ScriptFreeCredentials have the same
// signature, so the compiler would accept them swapped, and the two lists of released handles
// would be mixed up.
const TnvSecurityFunctionTable kScriptedProvider{ScriptAcquire, ScriptInitialize, ScriptComplete,
                                                 ScriptDelete,  ScriptFreeCredentials,
                                                 ScriptFreeBuffer};

class ScriptedSessionTest : public ::testing::Test {
protected:
    void SetUp() override { script = &provider; }
    // The session goes first, because its destructor calls into the provider through script. The
    // buffer count is read after that, so it covers the whole test, and the pointer is cleared
    // last.
    void TearDown() override {
        session.reset();
        EXPECT_EQ(provider.buffersOut, 0) << "output tokens not released";
        script = nullptr;
    }

    // One step with the given server token (empty: a first step).
    bool Step(const std::string& serverToken, TnvAuthIdentity* identity = nullptr) {
        token.Clear();
        token.WriteString(serverToken);
        // Writing leaves the position at the end, and ProcessChallenge reads from the position on.
        // Without the rewind it would find no server token and take the call for a first step.
        token.SetPosition(0);
        return session->ProcessChallenge("NTLM", token, identity, "HTTP/server.test");
    }

    ProviderScript provider;
    std::unique_ptr<TnvNtAuthClientSspi> session =
        std::make_unique<TnvNtAuthClientSspi>(&kScriptedProvider);
    TMemoryStream token;
};

TEST_F(ScriptedSessionTest, FirstStepAcquiresOutboundCredentialsAndStartsAContext) {
    provider.steps = {{SEC_I_CONTINUE_NEEDED, "negotiate-token"}};
    TnvAuthIdentity identity("CORP\\alice", "secret");
    EXPECT_FALSE(Step("", &identity));

    EXPECT_EQ(provider.acquireCalls, 1);
    EXPECT_EQ(provider.package, "NTLM");
    EXPECT_EQ(provider.credentialUse, SECPKG_CRED_OUTBOUND);
    EXPECT_TRUE(provider.identityGiven);
    EXPECT_EQ(provider.identityUser, "alice");
    EXPECT_EQ(provider.identityDomain, "CORP");
    EXPECT_EQ(provider.identityPassword, "secret");
    EXPECT_EQ(provider.inputs, std::vector<std::string>{"<none>"});
    EXPECT_EQ(provider.contextsPassed, std::vector<std::uintptr_t>{0});
    EXPECT_EQ(provider.target, "HTTP/server.test");
    // The exact bits are fixed here, so a change to the requirements the session asks for has to
    // be made in both places.
    EXPECT_EQ(provider.requirements, 0x0001091Fu);
    EXPECT_EQ(token.DataString(), "negotiate-token");
    EXPECT_EQ(token.Position(), 0);
    EXPECT_FALSE(session->Credentials().IsEmpty());
    EXPECT_FALSE(session->Context().IsEmpty());
}

TEST_F(ScriptedSessionTest, WithoutIdentityTheDefaultCredentialsAreAsked) {
    provider.steps = {{SEC_I_CONTINUE_NEEDED, "t"}};
    Step("");
    EXPECT_FALSE(provider.identityGiven);
}

TEST_F(ScriptedSessionTest, LaterStepContinuesTheContextWithTheTokenFromThePosition) {
    provider.steps = {{SEC_I_CONTINUE_NEEDED, "negotiate"}, {SEC_E_OK, "authenticate"}};
    Step("");
    const std::uintptr_t context = session->Context().Lower;

    // Step would rewind to 0, so the stream is filled by hand. Position 4 passes over the four
    // letters of skip, and the provider must see CHALLENGE alone.
    token.Clear();
    token.WriteString("skipCHALLENGE");
    token.SetPosition(4);
    EXPECT_TRUE(session->ProcessChallenge("NTLM", token, nullptr, "HTTP/server.test"));

    EXPECT_EQ(provider.acquireCalls, 1);
    ASSERT_EQ(provider.inputs.size(), 2u);
    EXPECT_EQ(provider.inputs[1], "CHALLENGE");
    EXPECT_EQ(provider.contextsPassed[1], context);
    EXPECT_EQ(token.DataString(), "authenticate");
    EXPECT_EQ(token.Position(), 0);
}

struct StatusCase {
    TnvSecurityStatus status;
    bool finished;
    bool completes;
};

TEST_F(ScriptedSessionTest, StatusDecidesFinishedAndCompletion) {
    const StatusCase cases[] = {
        {SEC_E_OK, true, false},
        {SEC_I_CONTINUE_NEEDED, false, false},
        {SEC_I_COMPLETE_NEEDED, true, true},
        {SEC_I_COMPLETE_AND_CONTINUE, false, true},
    };
    // The empty server token restarts the session in each row, so the rows do not build on each
    // other. The call count lives in the shared script and has to be set back by hand.
    for (const auto& c : cases) {
        provider.completeCalls = 0;
        provider.steps = {{c.status, "token"}};
        EXPECT_EQ(Step(""), c.finished) << std::hex << c.status;
        EXPECT_EQ(provider.completeCalls, c.completes ? 1 : 0) << std::hex << c.status;
        EXPECT_EQ(token.DataString(), "token");
    }
}

TEST_F(ScriptedSessionTest, FailedStepRaisesItsStatusAndReleasesTheOutputToken) {
    provider.steps = {{SEC_I_CONTINUE_NEEDED, "negotiate"},
                      {SEC_E_INVALID_TOKEN, "error-token"}};
    Step("");
    try {
        // The queued error-token is given out along with the failing status, and it must be
        // released although ProcessChallenge leaves by an exception.
        Step("bad");
        FAIL() << "no error raised";
    } catch (const EnvSSPIError& error) {
        EXPECT_EQ(error.ErrorCode(), SEC_E_INVALID_TOKEN);
        EXPECT_STREQ(error.what(), "The token supplied to the function is invalid");
    }
    EXPECT_EQ(provider.buffersOut, 0);
    // The handles stay for the owner to reset or destroy.
    EXPECT_FALSE(session->Context().IsEmpty());
    EXPECT_TRUE(provider.deletedContexts.empty());
}

TEST_F(ScriptedSessionTest, FailedCompletionRaisesTheCompletionStatus) {
    provider.steps = {{SEC_I_COMPLETE_NEEDED, "token"}};
    // The step itself succeeds, so the error can come from the completion call alone. Its status
    // must be the one raised, and the token is released here as well.
    provider.completeStatus = SEC_E_MESSAGE_ALTERED;
    try {
        Step("");
        FAIL() << "no error raised";
    } catch (const EnvSSPIError& error) {
        EXPECT_EQ(error.ErrorCode(), SEC_E_MESSAGE_ALTERED);
    }
    EXPECT_EQ(provider.buffersOut, 0);
}

TEST_F(ScriptedSessionTest, FailedAcquisitionRaisesBeforeAnyStep) {
    provider.acquireStatus = SEC_E_SECPKG_NOT_FOUND;
    try {
        Step("");
        FAIL() << "no error raised";
    } catch (const EnvSSPIError& error) {
        EXPECT_EQ(error.ErrorCode(), SEC_E_SECPKG_NOT_FOUND);
        EXPECT_STREQ(error.what(), "The requested security package does not exist");
    }
    EXPECT_TRUE(provider.inputs.empty());
    EXPECT_TRUE(session->Credentials().IsEmpty());
}

TEST_F(ScriptedSessionTest, StepWithoutOutputTokenLeavesNothingToSend) {
    provider.steps = {{SEC_I_CONTINUE_NEEDED, "negotiate"}, {SEC_E_OK, ""}};
    Step("");
    EXPECT_TRUE(Step("final-server-token"));
    // The stream held the server's token going in. If it stayed there, the caller would send that
    // token back to the server.
    EXPECT_EQ(token.Size(), 0);
}

TEST_F(ScriptedSessionTest, NewFirstStepDiscardsTheOldContextAndCredentials) {
    provider.steps = {{SEC_I_CONTINUE_NEEDED, "a"}, {SEC_I_CONTINUE_NEEDED, "b"}};
    Step("");
    const std::uintptr_t oldCredentials = session->Credentials().Lower;
    const std::uintptr_t oldContext = session->Context().Lower;
    // The empty token makes this a first step again. The first pair of handles was 100 and 101, so
    // 101 must show up as deleted and 100 as freed, while the session goes on with 102 and 103.
    Step("");
    EXPECT_EQ(provider.acquireCalls, 2);
    EXPECT_EQ(provider.deletedContexts, std::vector<std::uintptr_t>{oldContext});
    EXPECT_EQ(provider.freedCredentials, std::vector<std::uintptr_t>{oldCredentials});
    EXPECT_NE(session->Context().Lower, oldContext);
}

TEST_F(ScriptedSessionTest, DestructionReleasesContextAndCredentials) {
    provider.steps = {{SEC_I_CONTINUE_NEEDED, "a"}};
    Step("");
    const std::uintptr_t credentials = session->Credentials().Lower;
    const std::uintptr_t context = session->Context().Lower;
    session.reset();
    EXPECT_EQ(provider.deletedContexts, std::vector<std::uintptr_t>{context});
    EXPECT_EQ(provider.freedCredentials, std::vector<std::uintptr_t>{credentials});
}

TEST_F(ScriptedSessionTest, ResetHandlesOnAnEmptySessionReleasesNothing) {
    session->ResetHandles();
    EXPECT_TRUE(provider.deletedContexts.empty());
    EXPECT_TRUE(provider.freedCredentials.empty());
}

// --- A real handshake: our session against the NTLM mechanism's acceptor --------------------

class GssSessionTest : public test::NtlmMechanismTest {
protected:
    // Runs the handshake until the acceptor decides or the client has nothing more to send.
    test::GssTestAcceptor::TResult Handshake(const std::string& package,
                                             TnvAuthIdentity* identity,
                                             test::GssTestAcceptor& acceptor) {
        TnvNtAuthClientSspi session;
        TMemoryStream token;
        bool finished = session.ProcessChallenge(package, token, identity, "HTTP/localhost");
        firstToken = token.DataString();
        // Five rounds bound the exchange. A handshake still open after that is reported as a
        // failure, and clientFinished keeps the value it had.
        for (int round = 0; round < 5; ++round) {
            std::string serverToken;
            const auto result = acceptor.Accept(token.DataString(), serverToken);
            if (result != test::GssTestAcceptor::TResult::Continue) {
                clientFinished = finished;
                return result;
            }
            token.Clear();
            token.WriteString(serverToken);
            token.SetPosition(0);
            finished = session.ProcessChallenge(package, token, identity, "HTTP/localhost");
        }
        ADD_FAILURE() << "handshake did not end";
        return test::GssTestAcceptor::TResult::Continue;
    }

    std::string firstToken;
    bool clientFinished = false;
};

TEST_F(GssSessionTest, NtlmWithTheRightPasswordIsAccepted) {
    test::GssTestAcceptor acceptor;
    TnvAuthIdentity identity("TESTDOM\\alice", "secret");
    EXPECT_EQ(Handshake("NTLM", &identity, acceptor), test::GssTestAcceptor::TResult::Accepted);
    EXPECT_TRUE(clientFinished);
    EXPECT_EQ(acceptor.ClientName(), "TESTDOM\\alice");
    // A bare NTLM negotiate message, not wrapped for SPNEGO.
    EXPECT_EQ(firstToken.substr(0, 8), std::string("NTLMSSP\0", 8));
}

TEST_F(GssSessionTest, NtlmWithAWrongPasswordIsRefused) {
    test::GssTestAcceptor acceptor;
    TnvAuthIdentity identity("TESTDOM\\alice", "wrong");
    EXPECT_EQ(Handshake("NTLM", &identity, acceptor), test::GssTestAcceptor::TResult::Refused);
}

TEST_F(GssSessionTest, SlashSeparatedDomainIsAcceptedToo) {
    test::GssTestAcceptor acceptor;
    TnvAuthIdentity identity("OTHER/bob", "hunter2");
    // The package name is given in lower case and still has to be found. The slash in the user
    // name comes back from the acceptor as a back-slash.
    EXPECT_EQ(Handshake("ntlm", &identity, acceptor), test::GssTestAcceptor::TResult::Accepted);
    EXPECT_EQ(acceptor.ClientName(), "OTHER\\bob");
}

TEST_F(GssSessionTest, NegotiateRunsNtlmInsideSpnego) {
    test::GssTestAcceptor acceptor(true);
    TnvAuthIdentity identity("TESTDOM\\alice", "secret");
    EXPECT_EQ(Handshake("Negotiate", &identity, acceptor),
              test::GssTestAcceptor::TResult::Accepted);
    EXPECT_EQ(acceptor.ClientName(), "TESTDOM\\alice");
    ASSERT_FALSE(firstToken.empty());
    EXPECT_EQ(static_cast<unsigned char>(firstToken[0]), 0x60);  // a GSS-API initial token
}

TEST_F(GssSessionTest, NegotiateWithAWrongPasswordIsRefused) {
    test::GssTestAcceptor acceptor(true);
    TnvAuthIdentity identity("TESTDOM\\alice", "wrong");
    EXPECT_EQ(Handshake("Negotiate", &identity, acceptor),
              test::GssTestAcceptor::TResult::Refused);
}

// The NTLM mechanism's default credentials are the first user of its user file.
TEST_F(GssSessionTest, WithoutIdentityTheUsersDefaultCredentialsServe) {
    test::GssTestAcceptor acceptor;
    EXPECT_EQ(Handshake("NTLM", nullptr, acceptor), test::GssTestAcceptor::TResult::Accepted);
    EXPECT_EQ(acceptor.ClientName(), "TESTDOM\\alice");
}

struct FailureCase {
    const char* name;
    std::string package;
    bool firstStep;
    std::string serverToken;
    TnvSecurityStatus status;
    const char* text;
};

TEST_F(GssSessionTest, ProviderFailuresBecomeSspiErrors) {
    const FailureCase cases[] = {
        {"unknown package", "Kerberos", true, "", SEC_E_SECPKG_NOT_FOUND,
         "The requested security package does not exist"},
        {"server token without a first step", "NTLM", false, "challenge", SEC_E_INVALID_HANDLE,
         "The handle specified is invalid"},
        {"malformed server token", "NTLM", true, "not an NTLM message", SEC_E_INVALID_TOKEN,
         "The token supplied to the function is invalid"},
    };
    for (const auto& c : cases) {
        TnvNtAuthClientSspi session;
        TnvAuthIdentity identity("TESTDOM\\alice", "secret");
        TMemoryStream token;
        try {
            // The unknown package already raises here. The second row skips this step, so its
            // token reaches a session that has no context, and the third opens normally and fails
            // on the token that follows.
            if (c.firstStep) session.ProcessChallenge(c.package, token, &identity, "HTTP/localhost");
            token.Clear();
            token.WriteString(c.serverToken);
            token.SetPosition(0);
            session.ProcessChallenge(c.package, token, &identity, "HTTP/localhost");
            ADD_FAILURE() << c.name << ": no error raised";
        } catch (const EnvSSPIError& error) {
            EXPECT_EQ(error.ErrorCode(), c.status) << c.name;
            EXPECT_STREQ(error.what(), c.text) << c.name;
            // The user's password must not find its way into an error text.
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace nv
