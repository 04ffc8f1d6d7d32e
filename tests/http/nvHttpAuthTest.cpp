#include "http/nvHttpAuth.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "http/GssTestAcceptor.h"
#include "http/nvCryptUtils.h"
#include "http/nvEncoder.h"
#include "http/nvSspi.h"
#include "platform/Stream.h"
#include "support/RequireServer.h"
#include "transfer/nvUrlParser.h"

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

// --- FindChallenge -----------------------------------------------------------------------

struct FindCase {
    const char* name;
    TStringList challenges;
    const char* scheme;
    const char* found;
};

TEST(FindChallengeTest, ReturnsTheFirstEntryThatContainsTheSchemeIgnoringCase) {
    const FindCase cases[] = {
        {"digest after basic", {"Basic realm=\"a\"", "Digest realm=\"b\""}, "digest",
         "Digest realm=\"b\""},
        {"digest before basic", {"Digest realm=\"b\"", "Basic realm=\"a\""}, "digest",
         "Digest realm=\"b\""},
        {"upper-case entry", {"BASIC REALM=\"A\""}, "basic", "BASIC REALM=\"A\""},
        {"upper-case scheme", {"basic realm=\"a\""}, "BASIC", "basic realm=\"a\""},
        {"word inside another entry", {"Digest realm=\"basic\"", "Basic realm=\"a\""}, "basic",
         "Digest realm=\"basic\""},
        {"first of two", {"NTLM one", "NTLM two"}, "ntlm", "NTLM one"},
        {"none", {"NTLM", "Basic realm=\"a\""}, "negotiate", ""},
        {"empty list", {}, "basic", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TnvHttpAuthorization::FindChallenge(c.challenges, c.scheme), c.found) << c.name;
}

// --- Basic -------------------------------------------------------------------------------

class BasicAuthorizationTest : public ::testing::Test {
protected:
    void SetUp() override { url.Parse("http://server.test/private/"); }

    TnvUrlParser url;
    TnvHttpBasicAuthorization basic;
};

struct BasicCase {
    const char* userName;
    const char* password;
    const char* credentials;
};

TEST_F(BasicAuthorizationTest, EncodesUserColonPasswordOrWhatThereIs) {
    const BasicCase cases[] = {
        {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"", "open sesame", "Basic b3BlbiBzZXNhbWU="},  // no colon without a user name
        {"Aladdin", "", "Basic QWxhZGRpbjo="},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        TnvHttpBasicAuthorization fresh;
        fresh.Authorize(url, "GET", c.userName, c.password, {"BASIC realm=\"x\""}, 0);
        EXPECT_EQ(fresh.Credentials(), c.credentials) << c.userName << "/" << c.password;
        EXPECT_TRUE(fresh.NeedsNewConnection()) << c.userName << "/" << c.password;
    }
}

TEST_F(BasicAuthorizationTest, WithoutBasicChallengeGivesNothing) {
    basic.Authorize(url, "GET", "Aladdin", "open sesame", {"Basic realm=\"x\""}, 0);
    ASSERT_FALSE(basic.Credentials().empty());
    basic.Authorize(url, "GET", "Aladdin", "open sesame", {"Digest realm=\"x\""}, 0);
    EXPECT_EQ(basic.Credentials(), "");
    EXPECT_TRUE(basic.NeedsNewConnection());  // left as it was

    TnvHttpBasicAuthorization fresh;
    fresh.Authorize(url, "GET", "Aladdin", "open sesame", {}, 0);
    EXPECT_EQ(fresh.Credentials(), "");
    EXPECT_FALSE(fresh.NeedsNewConnection());
}

// --- Digest ------------------------------------------------------------------------------

// The worked example of RFC 2617, section 3.5.
const char kRfcChallenge[] =
    "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

TEST(DigestChallengeTest, ComputesTheRfc2617Example) {
    TnvDigestChallenge digest;
    digest.ParseChallenge(kRfcChallenge);
    digest.UserName = "Mufasa";
    digest.Method = "GET";
    digest.Uri = "/dir/index.html";
    digest.ClientNonce = "0a4f113b";
    digest.NonceCount = 1;
    digest.ComputeResponse("Circle Of Life");
    EXPECT_EQ(digest.Response, "6629fae49393a05397450978507c4ef1");
    EXPECT_EQ(digest.Qop, "auth");
    EXPECT_EQ(digest.BuildCredentials(),
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", qop=\"auth\", "
              "uri=\"/dir/index.html\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
              "nc=00000001, cnonce=\"0a4f113b\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
              "response=\"6629fae49393a05397450978507c4ef1\"");
}

TEST(DigestChallengeTest, ParsesEveryParameter) {
    TnvDigestChallenge digest;
    digest.ParseChallenge(
        "Digest charset=UTF-8, realm=\"r\", domain=\"/a /b\", nonce=\"n\", opaque=\"o\", "
        "stale=TRUE, algorithm=MD5-sess, qop=\"auth\", username=\"u\", uri=\"/x?y=1\", "
        "cnonce=\"c\", nc=0000001a, response=\"0123\"");
    EXPECT_EQ(digest.Charset, "UTF-8");
    EXPECT_EQ(digest.Realm, "r");
    EXPECT_EQ(digest.Domain, "/a /b");
    EXPECT_EQ(digest.Nonce, "n");
    EXPECT_EQ(digest.Opaque, "o");
    EXPECT_TRUE(digest.Stale);
    EXPECT_EQ(digest.Algorithm, "MD5-sess");
    EXPECT_EQ(digest.Qop, "auth");
    EXPECT_EQ(digest.UserName, "u");
    EXPECT_EQ(digest.Uri, "/x?y=1");
    EXPECT_EQ(digest.ClientNonce, "c");
    EXPECT_EQ(digest.NonceCount, 26);
    EXPECT_EQ(digest.Response, "0123");
}

TEST(DigestChallengeTest, MissingOrMalformedValuesReadAsEmpty) {
    const char* const lines[] = {"Digest realm=\"r\"", "Digest nc=zz, stale=yes",
                                 "Digest nc=12345678901"};
    for (const char* line : lines) {
        TnvDigestChallenge digest;
        digest.ParseChallenge(line);
        EXPECT_EQ(digest.NonceCount, 0) << line;
        EXPECT_FALSE(digest.Stale) << line;
        EXPECT_EQ(digest.NonceCountText(), "00000000") << line;
    }
}

TEST(DigestChallengeTest, NonceCountIsEightUpperCaseDigits) {
    TnvDigestChallenge digest;
    digest.NonceCount = 0xABC;
    EXPECT_EQ(digest.NonceCountText(), "00000ABC");
}

// Authorize against challenges, checking the header it makes by reading it back and recomputing
// the digest from its own parts.
class DigestAuthorizationTest : public ::testing::Test {
protected:
    void SetUp() override { url.Parse("http://server.test/dir/index.html?x=1"); }

    // Authorizes and parses the result; false when Credentials is empty.
    bool Authorize(const std::string& challenge, const std::string& userName = "Mufasa") {
        digest.Authorize(url, "GET", userName, "Circle Of Life", {"Basic realm=\"b\"", challenge},
                         0);
        if (digest.Credentials().empty()) return false;
        EXPECT_EQ(digest.Credentials().rfind("Digest ", 0), 0u);
        sent.ParseChallenge(digest.Credentials());
        return true;
    }

    std::string ExpectedResponse(const std::string& realm, const std::string& nonce,
                                 bool session, const std::string& qop) {
        std::string ha1 = GetMD5Hash("Mufasa:" + realm + ":Circle Of Life");
        if (session) ha1 = GetMD5Hash(ha1 + ":" + nonce + ":" + sent.ClientNonce);
        const std::string ha2 = GetMD5Hash("GET:/dir/index.html?x=1");
        if (qop.empty()) return GetMD5Hash(ha1 + ":" + nonce + ":" + ha2);
        return GetMD5Hash(ha1 + ":" + nonce + ":00000001:" + sent.ClientNonce + ":" + qop + ":" +
                          ha2);
    }

    TnvUrlParser url;
    TnvHttpDigestAuthorization digest;
    TnvDigestChallenge sent;
};

TEST_F(DigestAuthorizationTest, ChoosesAuthAndEchoesTheAlgorithmAsReceived) {
    ASSERT_TRUE(Authorize(
        "Digest realm=\"r@host\", qop=\"auth,auth-int\", algorithm=MD5-SESS, nonce=\"n1\""));
    ASSERT_EQ(sent.ClientNonce.size(), 32u);
    EXPECT_EQ(sent.ClientNonce.substr(0, 2), "ab");
    EXPECT_EQ(digest.Credentials(),
              "Digest username=\"Mufasa\", realm=\"r@host\", qop=\"auth\", "
              "algorithm=\"MD5-SESS\", uri=\"/dir/index.html?x=1\", nonce=\"n1\", nc=00000001, "
              "cnonce=\"" + sent.ClientNonce + "\", response=\"" +
                  ExpectedResponse("r@host", "n1", true, "auth") + "\"");
}

TEST_F(DigestAuthorizationTest, WithoutQopUsesTheShortFormAndSendsNoClientNonce) {
    ASSERT_TRUE(Authorize("Digest realm=\"r\", nonce=\"n2\", algorithm=\"md5\""));
    EXPECT_EQ(digest.Credentials(),
              "Digest username=\"Mufasa\", realm=\"r\", uri=\"/dir/index.html?x=1\", "
              "nonce=\"n2\", response=\"" + ExpectedResponse("r", "n2", false, "") + "\"");
}

TEST_F(DigestAuthorizationTest, OpaqueIsEchoedAfterTheClientNonceWhenPresent) {
    ASSERT_TRUE(Authorize("Digest realm=\"r\", qop=auth, nonce=\"n\", opaque=\"op\""));
    const std::string& header = digest.Credentials();
    const auto cnonce = header.find("cnonce=");
    const auto opaque = header.find("opaque=\"op\"");
    const auto response = header.find("response=");
    ASSERT_NE(opaque, std::string::npos);
    EXPECT_LT(cnonce, opaque);
    EXPECT_LT(opaque, response);
    EXPECT_EQ(sent.Response, ExpectedResponse("r", "n", false, "auth"));

    ASSERT_TRUE(Authorize("Digest realm=\"r\", qop=auth, nonce=\"n\", opaque=\"\""));
    EXPECT_EQ(digest.Credentials().find("opaque"), std::string::npos);
}

TEST_F(DigestAuthorizationTest, AuthAmongOptionsWithBlanksIsFound) {
    ASSERT_TRUE(Authorize("Digest realm=\"r\", qop=\"auth-int, auth\", nonce=\"n\""));
    EXPECT_EQ(sent.Qop, "auth");
    EXPECT_EQ(sent.Response, ExpectedResponse("r", "n", false, "auth"));
}

// A challenge cannot choose the client nonce or count: the client makes its own.
TEST_F(DigestAuthorizationTest, ClientNonceAndCountInTheChallengeAreIgnored) {
    ASSERT_TRUE(Authorize("Digest realm=\"r\", qop=auth, nonce=\"n\", cnonce=\"chosen\", "
                          "nc=00000007"));
    EXPECT_NE(sent.ClientNonce, "chosen");
    EXPECT_EQ(sent.ClientNonce.substr(0, 2), "ab");
    EXPECT_EQ(sent.NonceCount, 1);
    EXPECT_EQ(sent.Response, ExpectedResponse("r", "n", false, "auth"));
}

TEST_F(DigestAuthorizationTest, UnanswerableChallengesGiveNothing) {
    struct Case {
        const char* name;
        const char* challenge;
        const char* userName;
    };
    const Case cases[] = {
        {"only auth-int", "Digest realm=\"r\", qop=\"auth-int\", nonce=\"n\"", "Mufasa"},
        {"unknown algorithm", "Digest realm=\"r\", algorithm=SHA-256, nonce=\"n\"", "Mufasa"},
        {"unknown algorithm with qop", "Digest realm=\"r\", qop=auth, algorithm=MD4, nonce=n",
         "Mufasa"},
        {"empty user name", "Digest realm=\"r\", nonce=\"n\"", ""},
        {"no digest challenge", "NTLM", "Mufasa"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Authorize("Digest realm=\"r\", nonce=\"n\""));  // a value to overwrite
        EXPECT_FALSE(Authorize(c.challenge, c.userName)) << c.name;
        EXPECT_EQ(digest.Credentials(), "") << c.name;
    }
}

TEST(ClientNonceTest, IsAbAndThirtyLowerCaseHexadecimalDigitsFromTheClock) {
    const std::string nonce = GenerateClientNonce();
    ASSERT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.substr(0, 2), "ab");
    for (const char c : nonce.substr(2))
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c)) << nonce;
    auto field = [&nonce](std::size_t start, std::size_t length) {
        return std::stoul(nonce.substr(start, length), nullptr, 16);
    };
    EXPECT_GE(field(2, 2), 1u);  // month
    EXPECT_LE(field(2, 2), 12u);
    EXPECT_GE(field(4, 2), 1u);  // day
    EXPECT_LE(field(4, 2), 31u);
    EXPECT_LT(field(6, 2), 24u);     // hour
    EXPECT_LT(field(8, 2), 60u);     // minute
    EXPECT_LT(field(10, 2), 60u);    // second
    EXPECT_LT(field(12, 4), 1000u);  // millisecond
    // The second tick reading is one more than a reading taken no earlier than the first.
    EXPECT_GT(field(24, 8), field(16, 8));
}

// --- Registered schemes ------------------------------------------------------------------

TEST(AuthorizationManagerTest, RegistersBasicDigestAndNtlmInThatOrder) {
    const auto& schemes = TnvHttpAuthorizationManager::Authorizations();
    ASSERT_GE(schemes.size(), 3u);
    EXPECT_NE(dynamic_cast<TnvHttpBasicAuthorization*>(schemes[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<TnvHttpDigestAuthorization*>(schemes[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<TnvHttpNtlmAuthorization*>(schemes[2].get()), nullptr);
}

TEST(AuthorizationManagerTest, RegisterAppendsAndTakesOwnership) {
    const std::size_t before = TnvHttpAuthorizationManager::Authorizations().size();
    auto scheme = std::make_unique<TnvHttpBasicAuthorization>();
    const TnvHttpAuthorization* registered = scheme.get();
    TnvHttpAuthorizationManager::RegisterAuthorization(std::move(scheme));
    const auto& schemes = TnvHttpAuthorizationManager::Authorizations();
    ASSERT_EQ(schemes.size(), before + 1);
    EXPECT_EQ(schemes.back().get(), registered);
}

// --- Negotiate / NTLM against the NTLM mechanism's acceptor --------------------------------

class NtlmAuthorizationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        users = std::make_unique<test::NtlmUserFile>("TESTDOM:alice:secret\nOTHER:bob:hunter2\n");
    }
    static void TearDownTestSuite() { users.reset(); }
    void SetUp() override {
        NV_REQUIRE_SERVER(test::NtlmMechanismAvailable(),
                          "the gss-ntlmssp mechanism (package gss-ntlmssp)");
        url.Parse("http://localhost/secure/");
    }

    // What the client sends for one server answer on a connection.
    std::string Answer(const TStringList& challenges, std::int32_t connectionId,
                       const std::string& userName = "TESTDOM\\alice",
                       const std::string& password = "secret") {
        ntlm.Authorize(url, "GET", userName, password, challenges, connectionId);
        return ntlm.Credentials();
    }

    // The acceptor's verdict on a header value, with the server's answer as a challenge line.
    test::GssTestAcceptor::TResult Serve(test::GssTestAcceptor& acceptor,
                                         const std::string& credentials, std::string& challenge) {
        const auto blank = credentials.find(' ');
        EXPECT_NE(blank, std::string::npos) << credentials;
        std::string serverToken;
        const auto result = acceptor.Accept(FromBase64(credentials.substr(blank + 1)), serverToken);
        challenge = credentials.substr(0, blank) + " " + Base64(serverToken);
        return result;
    }

    static std::unique_ptr<test::NtlmUserFile> users;
    TnvUrlParser url;
    TnvHttpNtlmAuthorization ntlm;
};
std::unique_ptr<test::NtlmUserFile> NtlmAuthorizationTest::users;

TEST_F(NtlmAuthorizationTest, HandshakeWithTheRightPasswordIsAcceptedAndEndsTheSession) {
    test::GssTestAcceptor acceptor;
    const std::string negotiate = Answer({"Basic realm=\"x\"", "NTLM"}, 1);
    ASSERT_EQ(negotiate.rfind("NTLM ", 0), 0u) << negotiate;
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
    EXPECT_EQ(Serve(acceptor, Answer({challenge}, 1, "TESTDOM\\alice", "wrong"), challenge),
              test::GssTestAcceptor::TResult::Refused);
}

TEST_F(NtlmAuthorizationTest, NegotiateIsPreferredAndRunsItsOwnHandshake) {
    test::GssTestAcceptor acceptor(true);
    std::string credentials = Answer({"NTLM", "Negotiate"}, 3);
    ASSERT_EQ(credentials.rfind("Negotiate ", 0), 0u) << credentials;
    std::string challenge;
    auto result = Serve(acceptor, credentials, challenge);
    for (int round = 0; result == test::GssTestAcceptor::TResult::Continue && round < 5; ++round)
        result = Serve(acceptor, Answer({challenge}, 3), challenge);
    EXPECT_EQ(result, test::GssTestAcceptor::TResult::Accepted);
    EXPECT_EQ(acceptor.ClientName(), "TESTDOM\\alice");
}

TEST_F(NtlmAuthorizationTest, TwoConnectionsRunIndependentSessions) {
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
