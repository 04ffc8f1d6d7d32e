#include "norvane/transfer/nvHttpUtils.h"

#include <gtest/gtest.h>

#include "norvane/platform/Exception.h"
#include "norvane/transfer/nvFtpUtils.h"

namespace nv {
namespace {

// Settings with every property away from its default.
class HttpProxySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        filled.SetAuthenticationType(atBasic);
        filled.SetUserName("proxyuser");
        filled.SetPassword("proxypass");
        filled.SetServer("http://proxy.local");
        filled.SetPort(3128);
    }
    TnvHttpProxySettings filled;
};

TEST_F(HttpProxySettingsTest, StartsWithTheDefaults) {
    const TnvHttpProxySettings settings;
    EXPECT_EQ(atAutoDetect, settings.AuthenticationType());
    EXPECT_EQ(8080, settings.Port());
    EXPECT_EQ("", settings.UserName());
    EXPECT_EQ("", settings.Password());
    EXPECT_EQ("", settings.Server());
}

TEST_F(HttpProxySettingsTest, ClearRestoresTheDefaults) {
    filled.Clear();
    EXPECT_EQ(atAutoDetect, filled.AuthenticationType());
    EXPECT_EQ(8080, filled.Port());
    EXPECT_EQ("", filled.UserName());
    EXPECT_EQ("", filled.Password());
    EXPECT_EQ("", filled.Server());
}

TEST_F(HttpProxySettingsTest, AssignCopiesEveryProperty) {
    TnvHttpProxySettings copy;
    copy.Assign(&filled);
    EXPECT_EQ(atBasic, copy.AuthenticationType());
    EXPECT_EQ("proxyuser", copy.UserName());
    EXPECT_EQ("proxypass", copy.Password());
    EXPECT_EQ("http://proxy.local", copy.Server());
    EXPECT_EQ(3128, copy.Port());
}

TEST_F(HttpProxySettingsTest, AssignRefusesOtherClasses) {
    TnvFtpProxySettings ftp;
    ftp.SetServer("ftpproxy");
    try {
        filled.Assign(&ftp);
        FAIL() << "assignment accepted";
    } catch (const EConvertError& error) {
        EXPECT_EQ("Cannot assign a TnvFtpProxySettings to a TnvHttpProxySettings", error.Message());
    }
    EXPECT_THROW(filled.Assign(nullptr), EConvertError);
    EXPECT_EQ("http://proxy.local", filled.Server());
    EXPECT_EQ(3128, filled.Port());
}

TEST_F(HttpProxySettingsTest, SettersIgnoreInvalidValues) {
    for (int port : {0, -1, 65536}) filled.SetPort(port);
    EXPECT_EQ(3128, filled.Port());
    filled.SetPort(65535);
    EXPECT_EQ(65535, filled.Port());

    // Each would end the proxy entry early or add one of its own.
    for (const char* server : {"proxy.local other", "proxy.local;https=evil:1", "proxy\r\n.local",
                               "proxy\t"})
        filled.SetServer(server);
    EXPECT_EQ("http://proxy.local", filled.Server());
    filled.SetServer("");
    EXPECT_EQ("", filled.Server());

    filled.SetAuthenticationType(static_cast<TnvAuthenticationType>(7));
    EXPECT_EQ(atBasic, filled.AuthenticationType());
}

}  // namespace
}  // namespace nv
