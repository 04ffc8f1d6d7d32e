/*
 * Checks how a downloader's settings travel through the registry store: saved by one control,
 * loaded by another, with passwords kept out of the stored bytes in clear. The first tests go
 * through SaveToRegistry and LoadFromRegistry on whole controls; the last two call
 * EncodeControlSettings and DecodeControlSettings directly on name=value lists. What cannot be
 * read has to leave the control as it was, so these tests set or know a value beforehand and look
 * for it afterwards. The fixture redirects the configuration folder before a test body opens a
 * store.
 */
#include "norvane/download/nvControlRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "norvane/download/nvDownLoader.h"
#include "norvane/platform/RegistryStore.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"

namespace nv {
namespace {

// Every test keeps the user's settings in a folder of its own.
class ControlRegistryTest : public ::testing::Test {
protected:
    // Reads the raw stored bytes, past the control's own decoding. An absent key and an absent
    // value both come back as an empty string, so a caller must rule that out before it searches
    // for text that should not be there.
    std::string StoredData(const std::string& key) {
        TRegistryStore registry;
        if (!registry.OpenKey(key, false)) return "";
        return registry.ReadBinary(kControlSettingsValueName).value_or("");
    }
    test::TempFolder folder_;
    // Must stay below folder_: members are built in the order of declaration and this one needs
    // the folder's path. They are destroyed in reverse, so the folder outlives this setting.
    test::ScopedEnvironment config_{"XDG_CONFIG_HOME", folder_.Path()};
};

TEST_F(ControlRegistryTest, SettingsRoundTripWithPasswordsProtected) {
    TnvDownLoader original;
    // These values differ from the defaults, for example 7 tries instead of 5 and 1234 ms instead
    // of 5000. A setting lost on the way would therefore show as its default in the restored
    // control.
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
    original.SetUserName("ann");
    original.SetPassword("item-secret-password");
    original.SetLocalFolder("/tmp/downloads");
    original.SetPreviewCharCount(10);
    original.SetAllowCompression(false);
    original.SaveToRegistry("Software\\Norvane\\Test");

    const std::string stored = StoredData("Software\\Norvane\\Test");
    // Without this check the three searches below would pass on an empty string.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("http-secret-password"), std::string::npos);
    EXPECT_EQ(stored.find("ftp-secret-password"), std::string::npos);
    EXPECT_EQ(stored.find("item-secret-password"), std::string::npos);

    TnvDownLoader restored;
    int changes = 0;
    // Attached before the load, so the counter sees the notification that loading gives.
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
    EXPECT_EQ(restored.UserName(), "ann");
    EXPECT_EQ(restored.Password(), "item-secret-password");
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
    // Four ways to be unusable: no JSON at all, an array instead of an object, a number where a
    // string is expected, and a string holding a negative count. Each must leave the try count at
    // its default of 5.
    const std::string values[] = {"{not json", "[1,2]", "{\"TryCount\": 9}", "{\"TryCount\": \"-4\"}"};
    for (const auto& value : values) {
        registry.WriteBinary("Data", value);
        control.LoadFromRegistry("Software\\Norvane\\Damaged");
        EXPECT_EQ(control.TryCount(), 5) << value;
    }
    // Passwords written in the clear by hand are accepted.
    registry.WriteBinary("Data", "{\"HttpProxySettings.Password\": \"typed\", \"TryCount\": \"8\"}");
    // The same control takes a good value after four bad ones, so a failed load leaves nothing
    // behind that blocks the next. The count is accepted here because it is written as a string.
    control.LoadFromRegistry("Software\\Norvane\\Damaged");
    EXPECT_EQ(control.HttpProxySettings().Password(), "typed");
    EXPECT_EQ(control.TryCount(), 8);
}

TEST_F(ControlRegistryTest, LoadingKeepsWhatTheValueDoesNotSetAndPasswordsItCannotRead) {
    // The try count changes in both rows, 5 to 8 and 5 to 6. That proves the load went through and
    // did not keep the old settings merely by rejecting the whole value.
    const struct {
        const char* data;
        int tryCount;
    } cases[] = {
        {"{\"TryCount\": \"8\"}", 8},  // names none of the proxy settings or passwords
        // Protected passwords that do not unprotect: damaged, or sealed with another key.
        {"{\"HttpProxySettings.Password\": \"protected:00ff00ff\", \"FtpProxySettings.Password\": \"protected:zz\","
         " \"Password\": \"protected:\", \"TryCount\": \"6\"}",
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        // A new control for each row, so that nothing loaded by the row before can pass for a kept
        // setting.
        TnvDownLoader control;
        control.HttpProxySettings().SetServer("proxy.example");
        control.HttpProxySettings().SetUserName("puser");
        control.HttpProxySettings().SetPassword("http-password");
        control.FtpProxySettings().SetServer("ftp-proxy.example");
        control.FtpProxySettings().SetUserName("fuser");
        control.FtpProxySettings().SetPassword("ftp-password");
        control.SetPassword("item-password");
        TRegistryStore registry;
        ASSERT_TRUE(registry.OpenKey("Software\\Norvane\\Partial", true));
        registry.WriteBinary("Data", c.data);
        control.LoadFromRegistry("Software\\Norvane\\Partial");
        EXPECT_EQ(control.TryCount(), c.tryCount);  // the value was read
        EXPECT_EQ(control.HttpProxySettings().Server(), "proxy.example");
        EXPECT_EQ(control.HttpProxySettings().UserName(), "puser");
        EXPECT_EQ(control.HttpProxySettings().Password(), "http-password");
        EXPECT_EQ(control.FtpProxySettings().Server(), "ftp-proxy.example");
        EXPECT_EQ(control.FtpProxySettings().UserName(), "fuser");
        EXPECT_EQ(control.FtpProxySettings().Password(), "ftp-password");
        EXPECT_EQ(control.Password(), "item-password");
    }
}

TEST_F(ControlRegistryTest, EncodedPasswordsAreProtectedAndDecodeToTheSamePairs) {
    TStringList values;
    values.Add("TryCount=7");
    values.Add("Password=item-secret");
    values.Add("HttpProxySettings.Password=proxy-secret");
    values.Add("FtpProxySettings.Password=");  // empty: nothing to protect
    // Here the word Password is the value and not the name; the pair has to come back as it went
    // in.
    values.Add("HttpProxySettings.UserName=Password");
    const std::string stored = EncodeControlSettings(values);
    EXPECT_EQ(stored.find("item-secret"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("proxy-secret"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"Password\":\"protected:"), std::string::npos) << stored;
    // An empty password is stored as an empty string without the protected prefix, so it still
    // decodes to a pair of its own.
    EXPECT_NE(stored.find("\"FtpProxySettings.Password\":\"\""), std::string::npos) << stored;

    const std::optional<TStringList> decoded = DecodeControlSettings(stored);
    ASSERT_TRUE(decoded);
    // The loop below only looks up the names that went in, so an extra decoded pair would escape
    // it without this comparison.
    ASSERT_EQ(decoded->Count(), values.Count());
    for (int i = 0; i < values.Count(); ++i)
        EXPECT_EQ(decoded->Values(values.Names(i)), values.ValueFromIndex(i)) << values.Names(i);
}

TEST_F(ControlRegistryTest, DecodingSkipsWhatItCannotTake) {
    // A damaged value gives nullopt, while an empty object is valid and gives an empty list. In
    // the row with three members the number 9 is no string and the name A=B contains the list's
    // own separator, so only TimeOut=10 remains. A password that cannot be unprotected loses its
    // pair instead of becoming empty, which lets a load keep the password already set.
    const struct {
        const char* stored;
        std::optional<std::string> pairs;  // the decoded list's Text, nullopt for a damaged value
    } cases[] = {
        {"{not json", std::nullopt},
        {"[1,2]", std::nullopt},
        {"\"text\"", std::nullopt},
        {"{}", ""},
        {"{\"TryCount\": 9, \"A=B\": \"x\", \"TimeOut\": \"10\"}", "TimeOut=10\r\n"},
        {"{\"Password\": \"typed\"}", "Password=typed\r\n"},
        {"{\"Password\": \"protected:zz\"}", ""},
        {"{\"Proxy.Password\": \"protected:0\"}", ""},
        {"{\"Proxy.Password\": \"protected:00ff00ff\"}", ""},
        // Only passwords are unprotected: another name keeps its text.
        {"{\"InternetAgent\": \"protected:zz\"}", "InternetAgent=protected:zz\r\n"},
    };
    for (const auto& c : cases) {
        const std::optional<TStringList> decoded = DecodeControlSettings(c.stored);
        // Stops the test when only one side has a value, so c.pairs can be dereferenced below
        // whenever decoded is set.
        ASSERT_EQ(decoded.has_value(), c.pairs.has_value()) << c.stored;
        if (decoded) {
            EXPECT_EQ(decoded->Text(), *c.pairs) << c.stored;
        }
    }
}

}  // namespace
}  // namespace nv
