#include "download/nvDownLoader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/RegistryStore.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"

namespace nv {
namespace {

// Every test keeps the user's settings in a folder of its own.
class ControlRegistryTest : public ::testing::Test {
protected:
    std::string StoredData(const std::string& key) {
        TRegistryStore registry;
        if (!registry.OpenKey(key, false)) return "";
        return registry.ReadBinary("Data").value_or("");
    }
    test::TempFolder folder_;
    test::ScopedEnvironment config_{"XDG_CONFIG_HOME", folder_.Path()};
};

TEST_F(ControlRegistryTest, SettingsRoundTripWithPasswordsProtected) {
    TnvDownLoader original;
    original.SetTryCount(7);
    original.SetTimeOut(1234);
    original.SetMaxResourceSize(1 << 20);
    original.ProxyBypass().Add("localhost");
    original.ProxyBypass().Add("*.internal");
    original.HttpProxySettings().SetServer("proxy.example");
    original.HttpProxySettings().SetPort(3128);
    original.HttpProxySettings().SetUserName("puser");
    original.HttpProxySettings().SetPassword("http-secret-password");
    original.FtpProxySettings().SetPassword("ftp-secret-password");
    original.SetThreadCount(3);
    original.SetURL("http://127.0.0.1:1/file.zip");
    original.SetLocalFolder("/tmp/downloads");
    original.SetPreviewCharCount(10);
    original.SetAllowCompression(false);
    original.SaveToRegistry("Software\\Norvane\\Test");

    const std::string stored = StoredData("Software\\Norvane\\Test");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("http-secret-password"), std::string::npos);
    EXPECT_EQ(stored.find("ftp-secret-password"), std::string::npos);

    TnvDownLoader restored;
    int changes = 0;
    restored.OnChanged = [&](TnvSingleInternetControl&) { ++changes; };
    restored.LoadFromRegistry("Software\\Norvane\\Test");
    EXPECT_EQ(restored.TryCount(), 7);
    EXPECT_EQ(restored.TimeOut(), 1234);
    EXPECT_EQ(restored.MaxResourceSize(), 1 << 20);
    EXPECT_EQ(restored.ProxyBypass().Text(), original.ProxyBypass().Text());
    EXPECT_EQ(restored.HttpProxySettings().Server(), "proxy.example");
    EXPECT_EQ(restored.HttpProxySettings().Port(), 3128);
    EXPECT_EQ(restored.HttpProxySettings().Password(), "http-secret-password");
    EXPECT_EQ(restored.FtpProxySettings().Password(), "ftp-secret-password");
    EXPECT_EQ(restored.ThreadCount(), 3);
    EXPECT_EQ(restored.URL(), "http://127.0.0.1:1/file.zip");
    EXPECT_EQ(restored.LocalFolder(), "/tmp/downloads");
    EXPECT_EQ(restored.PreviewCharCount(), 10);
    EXPECT_FALSE(restored.AllowCompression());
    EXPECT_GE(changes, 1);  // the control reports its loading once
}

TEST_F(ControlRegistryTest, MissingDamagedOrClearValuesAreHandled) {
    TnvDownLoader control;
    control.LoadFromRegistry("Software\\Norvane\\Absent");  // nothing there: nothing changes
    EXPECT_EQ(control.TryCount(), 5);

    TRegistryStore registry;
    ASSERT_TRUE(registry.OpenKey("Software\\Norvane\\Damaged", true));
    const std::string values[] = {"{not json", "[1,2]", "{\"TryCount\": 9}", "{\"TryCount\": \"-4\"}"};
    for (const auto& value : values) {
        registry.WriteBinary("Data", value);
        control.LoadFromRegistry("Software\\Norvane\\Damaged");
        EXPECT_EQ(control.TryCount(), 5) << value;
    }
    // Passwords written in the clear by hand are accepted.
    registry.WriteBinary("Data", "{\"HttpProxySettings.Password\": \"typed\", \"TryCount\": \"8\"}");
    control.LoadFromRegistry("Software\\Norvane\\Damaged");
    EXPECT_EQ(control.HttpProxySettings().Password(), "typed");
    EXPECT_EQ(control.TryCount(), 8);
}

}  // namespace
}  // namespace nv
