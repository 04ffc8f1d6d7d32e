#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "norvane/platform/DateTime.h"
#include "norvane/transfer/nvProxySettings.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The kind of login an FTP proxy expects. Stored with the configuration; the transfer threads
// leave FTP proxy logins to the internet layer's handling of the proxy entry.
enum TnvFtpProxyType : std::uint8_t {
    ptNone,
    ptUserSite,
    ptSite,
    ptOpen,
    ptUserPass,
    ptTransparent,
    ptCustomProxy,
    ptAccount
};

// The proxy for ftp transfers, with the kind of login it expects.
class NV_EXPORT TnvFtpProxySettings : public TnvProxySettings {
public:
    static constexpr TnvFtpProxyType DefaultProxyType = ptNone;
    static constexpr int DefaultPort = 21;

    TnvFtpProxySettings() : TnvProxySettings(DefaultPort) {}

    // Back to the defaults, with no server and no credentials.
    void Clear();
    // Copies another TnvFtpProxySettings; any other source is refused (EConvertError).
    void Assign(const TPersistent* source) override;

    TnvFtpProxyType ProxyType() const { return proxyType_; }
    void SetProxyType(TnvFtpProxyType value);

private:
    TnvFtpProxyType proxyType_ = DefaultProxyType;
};

// Rights of one Unix permission group, as a set of these bits.
enum TnvFtpPermission : std::uint8_t { fpRead = 1, fpWrite = 2, fpExecute = 4 };
using TnvFtpPermissions = std::uint8_t;

// One entry of an FTP directory listing.
class NV_EXPORT TnvFtpFileInfo {
public:
    virtual ~TnvFtpFileInfo() = default;

    // Copies every field of `source`; a null source resets every field to its initial value.
    virtual void Assign(const TnvFtpFileInfo* source);

    bool IsReadOnly = false;  // Unix: the permission text holds no "w"
    bool IsDirectory = false;
    std::int64_t Size = 0;
    std::string FileName;
    TDateTime ModifiedDate = 0;  // the calendar values as listed
    bool IsLink = false;  // Unix symbolic link
    TnvFtpPermissions OwnerPermissions = 0;
    TnvFtpPermissions OtherPermissions = 0;
    TnvFtpPermissions GroupPermissions = 0;
};

// Reads and writes the listing lines of one server layout. Parsing never throws: a line that is
// not in the layout leaves the record as it was, or partly filled.
class NV_EXPORT TnvFtpFileInfoParser {
public:
    virtual ~TnvFtpFileInfoParser() = default;

    // Fills `info` from `line`; fields the line does not give keep their values.
    virtual void ParseFileInfo(TnvFtpFileInfo& info, const std::string& line) = 0;
    virtual std::string BuildFileInfo(const TnvFtpFileInfo& info) = 0;
    virtual bool CheckFormat(const std::string& line) = 0;
};

// "12-15-26  10:30PM       <DIR>          Name"
class NV_EXPORT TnvMsDosFileInfoParser : public TnvFtpFileInfoParser {
public:
    void ParseFileInfo(TnvFtpFileInfo& info, const std::string& line) override;
    std::string BuildFileInfo(const TnvFtpFileInfo& info) override;
    bool CheckFormat(const std::string& line) override;
};

// "-rw-r--r--   1 owner    group        1234 Dec 15 14:55 name"; lines without the group or
// owner column are read too.
class NV_EXPORT TnvUnixFileInfoParser : public TnvFtpFileInfoParser {
public:
    void ParseFileInfo(TnvFtpFileInfo& info, const std::string& line) override;
    std::string BuildFileInfo(const TnvFtpFileInfo& info) override;
    bool CheckFormat(const std::string& line) override;
};

// "OWNER 77824 02/23/00 15:09:55 *DIR NAME", or the short "OWNER *FILE NAME".
class NV_EXPORT TnvAs400FileInfoParser : public TnvFtpFileInfoParser {
public:
    void ParseFileInfo(TnvFtpFileInfo& info, const std::string& line) override;
    // Not supported: raises EAssertionFailed ("Not implemented").
    std::string BuildFileInfo(const TnvFtpFileInfo& info) override;
    bool CheckFormat(const std::string& line) override;
};

// The process-wide parsers, first use creating them with an MS-DOS, a Unix and an AS/400
// parser in that order. Registering while another thread reads the list is not safe.
NV_EXPORT std::vector<std::unique_ptr<TnvFtpFileInfoParser>>& FtpFileInfoParsers();
NV_EXPORT void RegisterFtpFileInfoParser(std::unique_ptr<TnvFtpFileInfoParser> parser);
// The first registered parser whose CheckFormat accepts the line, or null.
NV_EXPORT TnvFtpFileInfoParser* FindFtpFileInfoParser(const std::string& line);

// Date and time texts of the listings; 0 for text they cannot read.
NV_EXPORT TDateTime ParseFtpTime(const std::string& text);
NV_EXPORT TDateTime ParseMsDosDate(const std::string& date, const std::string& time);
NV_EXPORT TDateTime ParseAs400Date(const std::string& date);

}  // namespace nv
