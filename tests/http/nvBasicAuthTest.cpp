/*
 * Checks how Basic credentials follow from a user name, a password and the server's list of
 * challenges. Each test authorizes against the URL parsed in SetUp, then reads the credentials and
 * the new-connection flag, which can differ: the flag may be set while the credentials are empty.
 */
#include "norvane/http/nvBasicAuth.h"

#include <gtest/gtest.h>

#include <string>

#include "norvane/platform/StringList.h"
#include "norvane/transfer/nvUrlParser.h"

namespace nv {
namespace {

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
        // A new object for each case, so neither credentials nor a flag set by an earlier row can
        // satisfy the checks. The upper-case scheme in the challenge must match too.
        TnvHttpBasicAuthorization fresh;
        fresh.Authorize(url, "GET", c.userName, c.password, {"BASIC realm=\"x\""}, 0);
        EXPECT_EQ(fresh.Credentials(), c.credentials) << c.userName << "/" << c.password;
        EXPECT_TRUE(fresh.NeedsNewConnection()) << c.userName << "/" << c.password;
    }
}

TEST_F(BasicAuthorizationTest, WithoutBasicChallengeGivesNothing) {
    basic.Authorize(url, "GET", "Aladdin", "open sesame", {"Basic realm=\"x\""}, 0);
    // Without credentials here, the empty result after the Digest challenge would not show that
    // they were cleared.
    ASSERT_FALSE(basic.Credentials().empty());
    basic.Authorize(url, "GET", "Aladdin", "open sesame", {"Digest realm=\"x\""}, 0);
    EXPECT_EQ(basic.Credentials(), "");
    EXPECT_TRUE(basic.NeedsNewConnection());  // left as it was

    TnvHttpBasicAuthorization fresh;
    fresh.Authorize(url, "GET", "Aladdin", "open sesame", {}, 0);
    EXPECT_EQ(fresh.Credentials(), "");
    EXPECT_FALSE(fresh.NeedsNewConnection());
}

}  // namespace
}  // namespace nv
