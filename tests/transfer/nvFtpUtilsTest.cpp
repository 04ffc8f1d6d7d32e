#include "transfer/nvFtpUtils.h"

#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "transfer/nvHttpUtils.h"

namespace nv {
namespace {

// Settings with every property away from its default.
class FtpProxySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        filled.SetProxyType(ptUserSite);
        filled.SetUserName("proxyuser");
        filled.SetPassword("proxypass");
        filled.SetServer("ftpproxy.local");
        filled.SetPort(2121);
    }
    TnvFtpProxySettings filled;
};

TEST_F(FtpProxySettingsTest, StartsWithTheDefaults) {
    const TnvFtpProxySettings settings;
    EXPECT_EQ(ptNone, settings.ProxyType());
    EXPECT_EQ(21, settings.Port());
    EXPECT_EQ("", settings.UserName());
    EXPECT_EQ("", settings.Password());
    EXPECT_EQ("", settings.Server());
}

TEST_F(FtpProxySettingsTest, ClearRestoresTheDefaults) {
    filled.Clear();
    EXPECT_EQ(ptNone, filled.ProxyType());
    EXPECT_EQ(21, filled.Port());
    EXPECT_EQ("", filled.UserName());
    EXPECT_EQ("", filled.Password());
    EXPECT_EQ("", filled.Server());
}

TEST_F(FtpProxySettingsTest, AssignCopiesEveryProperty) {
    TnvFtpProxySettings copy;
    copy.Assign(&filled);
    EXPECT_EQ(ptUserSite, copy.ProxyType());
    EXPECT_EQ("proxyuser", copy.UserName());
    EXPECT_EQ("proxypass", copy.Password());
    EXPECT_EQ("ftpproxy.local", copy.Server());
    EXPECT_EQ(2121, copy.Port());
}

TEST_F(FtpProxySettingsTest, AssignRefusesOtherClasses) {
    TnvHttpProxySettings http;
    try {
        filled.Assign(&http);
        FAIL() << "assignment accepted";
    } catch (const EConvertError& error) {
        EXPECT_EQ("Cannot assign a TnvHttpProxySettings to a TnvFtpProxySettings", error.Message());
    }
    EXPECT_EQ("ftpproxy.local", filled.Server());
    EXPECT_EQ(ptUserSite, filled.ProxyType());
}

TEST_F(FtpProxySettingsTest, SettersIgnoreInvalidValues) {
    filled.SetPort(0);
    filled.SetPort(70000);
    EXPECT_EQ(2121, filled.Port());
    filled.SetServer("ftp proxy");
    filled.SetServer("a;b");
    EXPECT_EQ("ftpproxy.local", filled.Server());
    filled.SetProxyType(static_cast<TnvFtpProxyType>(8));
    EXPECT_EQ(ptUserSite, filled.ProxyType());
    filled.SetProxyType(ptAccount);
    EXPECT_EQ(ptAccount, filled.ProxyType());
}

}  // namespace
}  // namespace nv
