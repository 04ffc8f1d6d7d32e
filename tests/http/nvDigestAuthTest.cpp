#include "norvane/http/nvDigestAuth.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "norvane/http/nvCryptUtils.h"
#include "norvane/platform/StringList.h"
#include "norvane/transfer/nvUrlParser.h"

namespace nv {
namespace {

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
    // The challenge offered "auth,auth-int", but once the response is computed Qop holds the
    // single option used, which is also what the credentials must name.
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
    // The count is hexadecimal: 0000001a is 16 + 10 = 26.
    EXPECT_EQ(digest.NonceCount, 26);
    EXPECT_EQ(digest.Response, "0123");
}

TEST(DigestChallengeTest, MissingOrMalformedValuesReadAsEmpty) {
    // In turn: nc and stale are absent, nc is not hexadecimal and stale is a word other than true,
    // and nc has eleven digits where the field has eight.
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
    // The query belongs to the URI that is hashed and sent, so the expected values below use
    // "/dir/index.html?x=1" without the host.
    void SetUp() override { url.Parse("http://server.test/dir/index.html?x=1"); }

    // Authorizes and parses the result; false when Credentials is empty.
    bool Authorize(const std::string& challenge, const std::string& userName = "Mufasa") {
        // The challenge under test stands second, behind a Basic one, so the digest entry has to
        // be searched for and not just taken from the front.
        digest.Authorize(url, "GET", userName, "Circle Of Life", {"Basic realm=\"b\"", challenge},
                         0);
        // On this path sent keeps what an earlier call parsed, so read it only after a true
        // result.
        if (digest.Credentials().empty()) return false;
        EXPECT_EQ(digest.Credentials().rfind("Digest ", 0), 0u);
        // Credentials use the same name=value list as a challenge, so the challenge parser can
        // read them back.
        sent.ParseChallenge(digest.Credentials());
        return true;
    }

    // Call Authorize first: the session and qop forms both hash the client nonce found in sent.
    std::string ExpectedResponse(const std::string& realm, const std::string& nonce,
                                 bool session, const std::string& qop) {
        std::string ha1 = GetMD5Hash("Mufasa:" + realm + ":Circle Of Life");
        // The session variant hashes the first digest once more together with both nonces.
        if (session) ha1 = GetMD5Hash(ha1 + ":" + nonce + ":" + sent.ClientNonce);
        const std::string ha2 = GetMD5Hash("GET:/dir/index.html?x=1");
        // Without qop, neither the count nor the client nonce enters the hash.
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
    // The algorithm keeps its received spelling, MD5-SESS, while the response proves that it was
    // understood as the session variant whatever its case.
    EXPECT_EQ(digest.Credentials(),
              "Digest username=\"Mufasa\", realm=\"r@host\", qop=\"auth\", "
              "algorithm=\"MD5-SESS\", uri=\"/dir/index.html?x=1\", nonce=\"n1\", nc=00000001, "
              "cnonce=\"" + sent.ClientNonce + "\", response=\"" +
                  ExpectedResponse("r@host", "n1", true, "auth") + "\"");
}

TEST_F(DigestAuthorizationTest, WithoutQopUsesTheShortFormAndSendsNoClientNonce) {
    ASSERT_TRUE(Authorize("Digest realm=\"r\", nonce=\"n2\", algorithm=\"md5\""));
    // Plain MD5 is what a missing algorithm parameter means, so the header leaves it out and is
    // still unambiguous.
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
    // If cnonce were missing, find would give npos, the largest value, and this comparison would
    // fail.
    EXPECT_LT(cnonce, opaque);
    EXPECT_LT(opaque, response);
    EXPECT_EQ(sent.Response, ExpectedResponse("r", "n", false, "auth"));

    // The same object answers again, so its former header with the opaque value must be replaced
    // completely.
    ASSERT_TRUE(Authorize("Digest realm=\"r\", qop=auth, nonce=\"n\", opaque=\"\""));
    EXPECT_EQ(digest.Credentials().find("opaque"), std::string::npos);
}

TEST_F(DigestAuthorizationTest, AuthAmongOptionsWithBlanksIsFound) {
    // The unwanted option comes first and a blank follows the comma, so both skipping and trimming
    // are needed to find "auth".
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
        // Starting from a successful header shows that a refusal clears the old credentials; a
        // fresh object would be empty anyway.
        ASSERT_TRUE(Authorize("Digest realm=\"r\", nonce=\"n\""));  // a value to overwrite
        EXPECT_FALSE(Authorize(c.challenge, c.userName)) << c.name;
        EXPECT_EQ(digest.Credentials(), "") << c.name;
    }
}

TEST(ClientNonceTest, IsAbAndThirtyLowerCaseHexadecimalDigitsFromTheClock) {
    // The layout is "ab", five fields of two digits, one of four and two of eight: 2 + 10 + 4 + 16
    // = 32 characters.
    const std::string nonce = GenerateClientNonce();
    ASSERT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.substr(0, 2), "ab");
    for (const char c : nonce.substr(2))
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c)) << nonce;
    // Fields are read in base 16, so December appears as 0c and the highest millisecond, 999, as
    // 03e7.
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

}  // namespace
}  // namespace nv
