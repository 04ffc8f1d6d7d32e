#include "norvane/download/nvControlRegistry.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "norvane/download/nvDownLoader.h"
#include "norvane/download/nvMultiDC.h"
#include "norvane/download/nvSingleDC.h"
#include "norvane/platform/DataProtection.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/Hex.h"
#include "norvane/platform/RegistryStore.h"

namespace nv {

namespace {

const char* const kProtectedPrefix = "protected:";

// The item's Password and those of the proxy settings.
bool IsPasswordName(const std::string& name) {
    return name == "Password" || (name.size() > 9 && name.compare(name.size() - 9, 9, ".Password") == 0);
}

std::int64_t AsInt(const TStringList& values, const char* name, std::int64_t fallback) {
    return StrToInt64Def(values.Values(name), fallback);
}

bool Has(const TStringList& values, const char* name) { return values.IndexOfName(name) >= 0; }

}  // namespace

void TnvCustomInternetControl::WriteProperties(TStringList& values) const {
    auto put = [&](const std::string& name, const std::string& value) { values.Add(name + "=" + value); };
    put("TryCount", IntToStr(tryCount_));
    put("BatchSize", IntToStr(batchSize_));
    put("TimeOut", IntToStr(timeOut_));
    put("MinResourceSize", IntToStr(minResourceSize_));
    put("MaxResourceSize", IntToStr(maxResourceSize_));
    put("ProxyBypass", proxyBypass_.Join(" "));
    put("InternetAgent", internetAgent_);
    put("DefaultChar", IntToStr(static_cast<unsigned char>(defaultChar_)));
    put("PassiveFTPMode", passiveFtpMode_ ? "1" : "0");
    put("ReconnectAfter", IntToStr(reconnectAfter_));
    put("DoNotGetResourceInfo", doNotGetResourceInfo_ ? "1" : "0");
    put("UseInternetErrorDialog", useInternetErrorDialog_ ? "1" : "0");
    put("HttpProxySettings.Server", httpProxySettings_.Server());
    put("HttpProxySettings.Port", IntToStr(httpProxySettings_.Port()));
    put("HttpProxySettings.UserName", httpProxySettings_.UserName());
    put("HttpProxySettings.Password", httpProxySettings_.Password());
    put("HttpProxySettings.AuthenticationType", IntToStr(httpProxySettings_.AuthenticationType()));
    put("FtpProxySettings.Server", ftpProxySettings_.Server());
    put("FtpProxySettings.Port", IntToStr(ftpProxySettings_.Port()));
    put("FtpProxySettings.UserName", ftpProxySettings_.UserName());
    put("FtpProxySettings.Password", ftpProxySettings_.Password());
    put("FtpProxySettings.ProxyType", IntToStr(ftpProxySettings_.ProxyType()));
}

void TnvCustomInternetControl::ReadProperties(const TStringList& values) {
    // Each setter keeps its own checks: a bad stored value leaves the setting as it was.
    if (Has(values, "TryCount")) SetTryCount(static_cast<int>(AsInt(values, "TryCount", 0)));
    if (Has(values, "BatchSize")) SetBatchSize(static_cast<int>(AsInt(values, "BatchSize", 0)));
    if (Has(values, "TimeOut")) SetTimeOut(static_cast<int>(AsInt(values, "TimeOut", 0)));
    if (Has(values, "MinResourceSize")) SetMinResourceSize(AsInt(values, "MinResourceSize", -1));
    if (Has(values, "MaxResourceSize")) SetMaxResourceSize(AsInt(values, "MaxResourceSize", -1));
    if (Has(values, "ProxyBypass")) {
        proxyBypass_.Clear();
        const std::string hosts = values.Values("ProxyBypass");
        for (const char* p = hosts.c_str(); *p;) {
            while (*p == ' ') ++p;
            const char* start = p;
            while (*p && *p != ' ') ++p;
            if (p > start) proxyBypass_.Add(std::string(start, p));
        }
    }
    if (Has(values, "InternetAgent")) SetInternetAgent(values.Values("InternetAgent"));
    if (Has(values, "DefaultChar")) {
        const std::int64_t code = AsInt(values, "DefaultChar", 0);
        if (code >= 32 && code <= 255) SetDefaultChar(static_cast<char>(code));
    }
    if (Has(values, "PassiveFTPMode")) SetPassiveFTPMode(values.Values("PassiveFTPMode") == "1");
    if (Has(values, "ReconnectAfter")) SetReconnectAfter(static_cast<int>(AsInt(values, "ReconnectAfter", 0)));
    if (Has(values, "DoNotGetResourceInfo")) SetDoNotGetResourceInfo(values.Values("DoNotGetResourceInfo") == "1");
    if (Has(values, "UseInternetErrorDialog")) SetUseInternetErrorDialog(values.Values("UseInternetErrorDialog") == "1");
    // A setting the value does not name keeps its current value, as does a password that could not
    // be unprotected (left out of `values`).
    if (Has(values, "HttpProxySettings.Server")) httpProxySettings_.SetServer(values.Values("HttpProxySettings.Server"));
    if (Has(values, "HttpProxySettings.Port")) httpProxySettings_.SetPort(static_cast<int>(AsInt(values, "HttpProxySettings.Port", 0)));
    if (Has(values, "HttpProxySettings.UserName"))
        httpProxySettings_.SetUserName(values.Values("HttpProxySettings.UserName"));
    if (Has(values, "HttpProxySettings.Password"))
        httpProxySettings_.SetPassword(values.Values("HttpProxySettings.Password"));
    if (Has(values, "HttpProxySettings.AuthenticationType"))
        httpProxySettings_.SetAuthenticationType(
            static_cast<TnvAuthenticationType>(AsInt(values, "HttpProxySettings.AuthenticationType", 255)));
    if (Has(values, "FtpProxySettings.Server")) ftpProxySettings_.SetServer(values.Values("FtpProxySettings.Server"));
    if (Has(values, "FtpProxySettings.Port")) ftpProxySettings_.SetPort(static_cast<int>(AsInt(values, "FtpProxySettings.Port", 0)));
    if (Has(values, "FtpProxySettings.UserName")) ftpProxySettings_.SetUserName(values.Values("FtpProxySettings.UserName"));
    if (Has(values, "FtpProxySettings.Password")) ftpProxySettings_.SetPassword(values.Values("FtpProxySettings.Password"));
    if (Has(values, "FtpProxySettings.ProxyType"))
        ftpProxySettings_.SetProxyType(static_cast<TnvFtpProxyType>(AsInt(values, "FtpProxySettings.ProxyType", 255)));
}

void TnvSingleInternetControl::WriteProperties(TStringList& values) const {
    TnvCustomInternetControl::WriteProperties(values);
    values.Add("ThreadCount=" + IntToStr(ThreadCount()));
    values.Add(std::string("KeepConnection=") + (KeepConnection() ? "1" : "0"));
    values.Add("URL=" + URL());
    values.Add("LocalFile=" + LocalFile());
    values.Add("UserName=" + UserName());
    values.Add("Password=" + Password());
    values.Add("Port=" + IntToStr(Port()));
    values.Add("Priority=" + IntToStr(Priority()));
    values.Add("CertificateFlags=" + IntToStr(CertificateFlags().ToByte()));
    values.Add(std::string("UseHttpRequest=") + (UseHttpRequest() ? "1" : "0"));
}

void TnvSingleInternetControl::ReadProperties(const TStringList& values) {
    TnvCustomInternetControl::ReadProperties(values);
    if (Has(values, "ThreadCount")) SetThreadCount(static_cast<int>(AsInt(values, "ThreadCount", 0)));
    if (Has(values, "KeepConnection")) SetKeepConnection(values.Values("KeepConnection") == "1");
    if (Has(values, "URL")) SetURL(values.Values("URL"));
    if (Has(values, "LocalFile")) SetLocalFile(values.Values("LocalFile"));
    if (Has(values, "UserName")) SetUserName(values.Values("UserName"));
    if (Has(values, "Password")) SetPassword(values.Values("Password"));
    if (Has(values, "Port")) SetPort(static_cast<int>(AsInt(values, "Port", -1)));
    if (Has(values, "Priority")) SetPriority(static_cast<TnvProcessPriority>(AsInt(values, "Priority", 255)));
    if (Has(values, "CertificateFlags"))
        SetCertificateFlags(TnvCertificateVerifyFlags::FromByte(static_cast<std::uint8_t>(AsInt(values, "CertificateFlags", 0))));
    if (Has(values, "UseHttpRequest")) SetUseHttpRequest(values.Values("UseHttpRequest") == "1");
}

void TnvDownLoader::WriteProperties(TStringList& values) const {
    TnvSingleInternetControl::WriteProperties(values);
    values.Add("LocalFolder=" + localFolder_);
    values.Add("PreviewCharCount=" + IntToStr(previewCharCount_));
    values.Add(std::string("CorrectResourceTime=") + (correctResourceTime_ ? "1" : "0"));
    values.Add(std::string("AllowCompression=") + (AllowCompression() ? "1" : "0"));
    values.Add("MaxDecodedSize=" + std::to_string(maxDecodedSize_));
}

void TnvDownLoader::ReadProperties(const TStringList& values) {
    TnvSingleInternetControl::ReadProperties(values);
    if (Has(values, "LocalFolder")) SetLocalFolder(values.Values("LocalFolder"));
    if (Has(values, "PreviewCharCount")) SetPreviewCharCount(static_cast<int>(AsInt(values, "PreviewCharCount", -1)));
    if (Has(values, "CorrectResourceTime")) SetCorrectResourceTime(values.Values("CorrectResourceTime") == "1");
    if (Has(values, "AllowCompression")) SetAllowCompression(values.Values("AllowCompression") == "1");
    if (Has(values, "MaxDecodedSize")) SetMaxDecodedSize(AsInt(values, "MaxDecodedSize", -1));
}

std::string EncodeControlSettings(const TStringList& values) {
    nlohmann::json data = nlohmann::json::object();
    for (int i = 0; i < values.Count(); ++i) {
        const std::string name = values.Names(i);
        const std::string value = values.ValueFromIndex(i);
        data[name] = IsPasswordName(name) && !value.empty() ? kProtectedPrefix + HexEncode(ProtectData(value), THexCase::Lower) : value;
    }
    return data.dump();
}

std::optional<TStringList> DecodeControlSettings(const std::string& stored) {
    const nlohmann::json data = nlohmann::json::parse(stored, nullptr, false);
    if (!data.is_object()) return std::nullopt;
    TStringList values;
    for (const auto& [name, entry] : data.items()) {
        if (!entry.is_string() || name.find('=') != std::string::npos) continue;
        std::string value = entry.get<std::string>();
        if (IsPasswordName(name) && value.rfind(kProtectedPrefix, 0) == 0) {
            const auto sealed = HexDecode(value.substr(std::string(kProtectedPrefix).size()));
            const auto clear = sealed ? UnprotectData(*sealed) : std::nullopt;
            if (!clear) continue;  // not ours to read: the password stays as it is
            value = *clear;
        }
        values.Add(name + "=" + value);
    }
    return values;
}

void TnvCustomInternetControl::SaveToRegistry(const std::string& key) {
    TStringList values;
    WriteProperties(values);
    TRegistryStore registry;
    registry.OpenKey(key, true);
    registry.WriteBinary(kControlSettingsValueName, EncodeControlSettings(values));
}

void TnvCustomInternetControl::LoadFromRegistry(const std::string& key) {
    TRegistryStore registry;
    if (!registry.OpenKey(key, false)) return;
    const std::optional<std::string> bytes = registry.ReadBinary(kControlSettingsValueName);
    if (!bytes || bytes->empty()) return;
    const std::optional<TStringList> values = DecodeControlSettings(*bytes);
    if (!values) return;  // damaged: ignored
    BeginLoading();
    try {
        ReadProperties(*values);
    } catch (const Exception&) {
        // A damaged value is ignored, as a damaged key is.
    }
    EndLoading();
}

}  // namespace nv
