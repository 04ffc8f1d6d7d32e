#include "norvane/http/nvNtlmAuth.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/GssTestAcceptor.h"
#include "norvane/http/nvEncoder.h"
#include "norvane/http/nvSspi.h"
#include "norvane/platform/Stream.h"
#include "norvane/transfer/nvUrlParser.h"

namespace nv {
namespace {

std::string Base64(const std::string& bytes) { return TnvEncoder::EncodeText(bytes, cmBase64); }

std::string FromBase64(const std::string& text) {
    TnvEncoder decoder;
    decoder.SetEncodeMethod(cmBase64);
    TMemoryStream bytes;
    decoder.DecodeString(text, bytes);
    return bytes.DataString();
}

class NtlmAuthorizationTest : public test::NtlmMechanismTest {
protected:
    void SetUp() override {
        NtlmMechanismTest::SetUp();
        url.Parse("http://localhost/secure/");
    }

    // What the client sends for one server answer on a connection.
    std::string Answer(const TStringList& challenges, std::int32_t connectionId,
                       const std::string& userName = "TESTDOM\\alice",
                       const std::string& password = "secret") {
        // The result stays in the ntlm object, from which Credentials reads it. When Authorize
        // throws, nothing is returned here, so a test that expects an error has to ask
        // ntlm.Credentials itself.
        ntlm.Authorize(url, "GET", userName, password, challenges, connectionId);
        return ntlm.Credentials();
    }

    // The acceptor's verdict on a header value, with the server's answer as a challenge line.
    test::GssTestAcceptor::TResult Serve(test::GssTestAcceptor& acceptor,
                                         const std::string& credentials, std::string& challenge) {
        const auto blank = credentials.find(' ');
        // A fatal assertion cannot be used in a function that returns a value. Without a blank the
        // position plus one wraps to 0, so the whole text is decoded as the token and the test
        // carries on after the recorded failure.
        EXPECT_NE(blank, std::string::npos) << credentials;
        std::string serverToken;
        const auto result = acceptor.Accept(FromBase64(credentials.substr(blank + 1)), serverToken);
        challenge = credentials.substr(0, blank) + " " + Base64(serverToken);
        return result;
    }

    TnvUrlParser url;
    TnvHttpNtlmAuthorization ntlm;
};

TEST_F(NtlmAuthorizationTest, HandshakeWithTheRightPasswordIsAcceptedAndEndsTheSession) {
    test::GssTestAcceptor acceptor;
    const std::string negotiate = Answer({"Basic realm=\"x\"", "NTLM"}, 1);
    ASSERT_EQ(negotiate.rfind("NTLM ", 0), 0u) << negotiate;
    // The five characters of the scheme and its blank are cut off first. The signature is built
    // with an explicit length of 8, since a plain C string would end at the zero and hold 7.
    EXPECT_EQ(FromBase64(negotiate.substr(5)).substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_TRUE(ntlm.NeedsNewConnection());
    EXPECT_EQ(ntlm.SessionCount(), 1);

    std::string challenge;
    ASSERT_EQ(Serve(acceptor, negotiate, challenge), test::GssTestAcceptor::TResult::Continue);
    const std::string authenticate = Answer({"Basic realm=\"x\"", challenge}, 1);
    ASSERT_EQ(authenticate.rfind("NTLM ", 0), 0u) << authenticate;
    EXPECT_FALSE(ntlm.NeedsNewConnection());
    EXPECT_EQ(ntlm.SessionCount(), 0);

    EXPECT_EQ(Serve(acceptor, authenticate, challenge), test::GssTestAcceptor::TResult::Accepted);
    EXPECT_EQ(acceptor.ClientName(), "TESTDOM\\alice");
}

TEST_F(NtlmAuthorizationTest, HandshakeWithAWrongPasswordIsRefused) {
    test::GssTestAcceptor acceptor;
    std::string challenge;
    ASSERT_EQ(Serve(acceptor, Answer({"NTLM"}, 1, "TESTDOM\\alice", "wrong"), challenge),
              test::GssTestAcceptor::TResult::Continue);
    // Answer is evaluated before the body of Serve runs, so it reads the old challenge although
    // the same string is then overwritten with the new one.
    EXPECT_EQ(Serve(acceptor, Answer({challenge}, 1, "TESTDOM\\alice", "wrong"), challenge),
              test::GssTestAcceptor::TResult::Refused);
}

TEST_F(NtlmAuthorizationTest, NegotiateIsPreferredAndRunsItsOwnHandshake) {
    test::GssTestAcceptor acceptor(true);
    std::string credentials = Answer({"NTLM", "Negotiate"}, 3);
    ASSERT_EQ(credentials.rfind("Negotiate ", 0), 0u) << credentials;
    std::string challenge;
    auto result = Serve(acceptor, credentials, challenge);
    // Five rounds bound a handshake that does not settle. The result would then still be Continue,
    // and the check below the loop fails.
    for (int round = 0; result == test::GssTestAcceptor::TResult::Continue && round < 5; ++round)
        result = Serve(acceptor, Answer({challenge}, 3), challenge);
    EXPECT_EQ(result, test::GssTestAcceptor::TResult::Accepted);
    EXPECT_EQ(acceptor.ClientName(), "TESTDOM\\alice");
}

TEST_F(NtlmAuthorizationTest, TwoConnectionsRunIndependentSessions) {
    // Bob logs in with a wrong password, so the two outcomes differ and a mix-up of the sessions
    // would show in the verdicts and not just in the count.
    test::GssTestAcceptor aliceServer;
    test::GssTestAcceptor bobServer;
    std::string aliceChallenge, bobChallenge;
    // Both handshakes start before either goes on: neither may disturb the other.
    ASSERT_EQ(Serve(aliceServer, Answer({"NTLM"}, 1), aliceChallenge),
              test::GssTestAcceptor::TResult::Continue);
    ASSERT_EQ(Serve(bobServer, Answer({"NTLM"}, 2, "OTHER\\bob", "wrong"), bobChallenge),
              test::GssTestAcceptor::TResult::Continue);
    EXPECT_EQ(ntlm.SessionCount(), 2);

    std::string ignored;
    EXPECT_EQ(Serve(aliceServer, Answer({aliceChallenge}, 1), ignored),
              test::GssTestAcceptor::TResult::Accepted);
    EXPECT_EQ(Serve(bobServer, Answer({bobChallenge}, 2, "OTHER\\bob", "wrong"), ignored),
              test::GssTestAcceptor::TResult::Refused);
    EXPECT_EQ(ntlm.SessionCount(), 0);
}

TEST_F(NtlmAuthorizationTest, FinishedSessionIsRemovedAndTheNextExchangeStartsAfresh) {
    // Both rounds use connection 5 and the same client object, but a new acceptor. A session left
    // over from the first round would keep the second from starting with an opening message.
    for (int exchange = 0; exchange < 2; ++exchange) {
        test::GssTestAcceptor acceptor;
        std::string challenge;
        ASSERT_EQ(Serve(acceptor, Answer({"NTLM"}, 5), challenge),
                  test::GssTestAcceptor::TResult::Continue);
        EXPECT_EQ(Serve(acceptor, Answer({challenge}, 5), challenge),
                  test::GssTestAcceptor::TResult::Accepted)
            << "exchange " << exchange;
        EXPECT_EQ(ntlm.SessionCount(), 0);
    }
}

TEST_F(NtlmAuthorizationTest, LineThatDoesNotBeginWithTheSchemeDropsTheSession) {
    ASSERT_FALSE(Answer({"NTLM"}, 7).empty());
    ASSERT_EQ(ntlm.SessionCount(), 1);
    // The word Negotiate stands inside the realm, not at the start of the line. The result is
    // empty and the session is gone, in contrast to a list that mentions neither scheme, which
    // keeps it.
    EXPECT_EQ(Answer({"Basic realm=\"Negotiate\""}, 7), "");
    EXPECT_EQ(ntlm.SessionCount(), 0);
}

TEST_F(NtlmAuthorizationTest, WithoutNegotiateOrNtlmChallengeGivesNothing) {
    ASSERT_FALSE(Answer({"NTLM"}, 1).empty());
    EXPECT_EQ(Answer({"Basic realm=\"x\"", "Digest realm=\"y\""}, 1), "");
    EXPECT_EQ(ntlm.SessionCount(), 1);  // not a step: the session is untouched
}

TEST_F(NtlmAuthorizationTest, BadServerTokensRaiseAndKeepTheSession) {
    ASSERT_FALSE(Answer({"NTLM"}, 9).empty());
    // The inner handler compares the text and throws again, because EXPECT_THROW has to see the
    // exception leave the block.
    EXPECT_THROW(
        {
            try {
                Answer({"NTLM !!not-base64!!"}, 9);
            } catch (const EnvEncoderError& error) {
                EXPECT_STREQ(error.what(), "Wrong symbols in source stream.");
                throw;
            }
        },
        EnvEncoderError);
    EXPECT_EQ(ntlm.Credentials(), "");
    EXPECT_EQ(ntlm.SessionCount(), 1);

    try {
        // This text is valid Base64, so decoding passes and the error comes from the security step
        // behind it.
        Answer({"NTLM " + Base64("not an NTLM challenge")}, 9);
        ADD_FAILURE() << "no error raised";
    } catch (const EnvSSPIError& error) {
        EXPECT_EQ(error.ErrorCode(), SEC_E_INVALID_TOKEN);
    }
    EXPECT_EQ(ntlm.Credentials(), "");
    EXPECT_EQ(ntlm.SessionCount(), 1);
}

}  // namespace
}  // namespace nv
