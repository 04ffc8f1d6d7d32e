#include "norvane/transfer/nvWinInetHandles.h"

#include <fnmatch.h>

#include <algorithm>

#include "norvane/http/nvSafeFileName.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/StringList.h"
#include "norvane/transfer/nvFtpUtils.h"

namespace nv {

namespace internet {

namespace {

std::string FtpUrl(const ConnectionHandle& connection, const std::string& path) {
    // A path from the server's root is written with an escaped first slash.
    std::string escaped = EscapeUnsafe(path);
    if (!escaped.empty() && escaped.front() == '/') escaped = "%2F" + escaped.substr(1);
    return Format("ftp://%s:%u/%s", HostForUrl(connection.server).c_str(), connection.port, escaped.c_str());
}

}  // namespace

TInternetTransferSettings FtpSettings(const ConnectionHandle& connection, const std::string& path) {
    TInternetTransferSettings settings;
    settings.url = FtpUrl(connection, path);
    settings.userName = connection.userName.empty() ? "anonymous" : connection.userName;
    settings.password = connection.password;
    settings.ftpPassive = (connection.flags & INTERNET_FLAG_PASSIVE) != 0;
    ChooseProxy(*connection.root, "ftp", connection.server, settings);
    return settings;
}

}  // namespace internet

using namespace internet;

namespace {

// A search path names a folder listing when it is empty, ends with "/" or its last component
// holds a wildcard.
bool IsListingSearch(const std::string& searchFile) {
    const auto slash = searchFile.rfind('/');
    const std::string last = slash == std::string::npos ? searchFile : searchFile.substr(slash + 1);
    return last.empty() || last.find_first_of("*?") != std::string::npos;
}

WIN32_FIND_DATA FindDataOf(const TnvFtpFileInfo& info) {
    WIN32_FIND_DATA data;
    if (info.IsDirectory) data.dwFileAttributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (info.IsReadOnly) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (data.dwFileAttributes == 0) data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(info.Size, 0));
    data.nFileSizeHigh = static_cast<std::uint32_t>(size >> 32);
    data.nFileSizeLow = static_cast<std::uint32_t>(size & 0xFFFFFFFF);
    // A listing gives no time zone; its calendar values are taken as the server's UTC, as the
    // modification time of a single file is.
    if (info.ModifiedDate > 0) data.ftLastWriteTime = UtcDateTimeToFileTime(info.ModifiedDate);
    data.cFileName = info.FileName;
    return data;
}

// Each line of the listing goes to the first registered parser that recognises its layout;
// lines none recognises ("total 12") and the "." and ".." entries are left out, and so are names
// that do not match the pattern. A listed name is the server's word: it is handed on as a safe
// file name ("/etc/passwd" as "_etc_passwd"), so that a caller who makes a local path of it stays
// in its folder.
std::vector<WIN32_FIND_DATA> ParseListing(const std::string& listing, const std::string& pattern) {
    std::vector<WIN32_FIND_DATA> entries;
    TStringList lines;
    lines.SetText(listing);
    for (int i = 0; i < lines.Count(); ++i) {
        TnvFtpFileInfoParser* parser = FindFtpFileInfoParser(lines[i]);
        if (parser == nullptr) continue;
        TnvFtpFileInfo info;
        parser->ParseFileInfo(info, lines[i]);
        if (info.FileName.empty() || info.FileName == "." || info.FileName == "..") continue;
        info.FileName = SafeFileName(info.FileName);
        if (fnmatch(pattern.c_str(), info.FileName.c_str(), FNM_PERIOD) != 0) continue;
        entries.push_back(FindDataOf(info));
    }
    return entries;
}

bool ReadToEnd(TInternetTransfer& transfer, std::string& text) {
    char buffer[16384];
    for (;;) {
        std::size_t got = 0;
        int error = 0;
        if (!transfer.Read(buffer, sizeof buffer, got, error)) {
            InternetSetLastResponseInfo(transfer.LastServerReply());
            return Fail(error, false);
        }
        if (got == 0) return true;
        text.append(buffer, got);
    }
}

}  // namespace

HINTERNET FtpOpenFile(HINTERNET connectionHandle, const std::string& fileName, std::uint32_t access,
                      std::uint32_t flags, std::uintptr_t context) {
    auto connection = Lookup<ConnectionHandle>(connectionHandle, {HandleKind::Connection});
    if (!connection) return nullptr;
    if (connection->service != INTERNET_SERVICE_FTP) return Fail<HINTERNET>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, nullptr);
    if (access != GENERIC_READ || fileName.empty() || HasControlCharacter(fileName))
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    auto file = std::make_shared<FtpFileHandle>();
    file->root = connection->root;
    file->connection = connection;
    file->context = context;
    file->path = fileName;
    HINTERNET id = Register(file, connection);
    TInternetTransferSettings settings = FtpSettings(*connection, fileName);
    settings.ftpAscii = (flags & 3) == FTP_TRANSFER_TYPE_ASCII;
    settings.onStatus = StatusSink(file);
    if (!StartOn(file, std::make_shared<TInternetTransfer>(std::move(settings)))) return CloseFailed(file);
    return id;
}

std::uint32_t FtpGetFileSize(HINTERNET fileHandle, std::uint32_t* sizeHigh) {
    auto file = Lookup<FtpFileHandle>(fileHandle, {HandleKind::FtpFile});
    if (sizeHigh) *sizeHigh = 0;
    if (!file) return 0;
    // The size is asked for on a connection of its own: the file's data may be flowing on the other.
    TInternetTransferSettings settings = FtpSettings(*file->connection, file->path);
    settings.headersOnly = true;
    auto query = std::make_shared<TInternetTransfer>(std::move(settings));
    std::shared_ptr<TInternetTransfer> reading = file->Transfer();
    file->SetTransfer(query);
    int error = 0;
    const bool ok = query->Start(error);
    file->SetTransfer(reading);
    const std::int64_t size = ok ? query->ContentLength() : -1;
    if (size < 0) {
        InternetSetLastResponseInfo(query->LastServerReply());
        return Fail<std::uint32_t>(ok ? ERROR_INTERNET_EXTENDED_ERROR : error, 0);
    }
    if (sizeHigh) *sizeHigh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32);
    SetLastError(0);
    return static_cast<std::uint32_t>(size & 0xFFFFFFFF);
}

HINTERNET FtpFindFirstFile(HINTERNET connectionHandle, const std::string& searchFile, WIN32_FIND_DATA* data,
                           std::uint32_t, std::uintptr_t context) {
    auto connection = Lookup<ConnectionHandle>(connectionHandle, {HandleKind::Connection});
    if (!connection) return nullptr;
    if (connection->service != INTERNET_SERVICE_FTP) return Fail<HINTERNET>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, nullptr);
    if (!data || HasControlCharacter(searchFile)) return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    const bool listing = IsListingSearch(searchFile);
    const auto slash = searchFile.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : searchFile.substr(0, slash + 1);
    // Wildcards belong to the last component only: the folder is asked for as it is named.
    if (folder.find_first_of("*?") != std::string::npos)
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    auto find = std::make_shared<FtpFindHandle>();
    find->root = connection->root;
    find->context = context;
    HINTERNET id = Register(find, connection);
    // A URL that ends with "/" asks for the folder's listing.
    TInternetTransferSettings settings = FtpSettings(*connection, listing ? folder : searchFile);
    settings.headersOnly = !listing;
    if (listing && settings.url.back() != '/') settings.url += '/';
    auto transfer = std::make_shared<TInternetTransfer>(std::move(settings));
    std::string text;
    if (!StartOn(find, transfer) || (listing && !ReadToEnd(*transfer, text))) return CloseFailed(find);
    if (listing) {
        std::string pattern = slash == std::string::npos ? searchFile : searchFile.substr(slash + 1);
        find->entries = ParseListing(text, pattern.empty() ? "*" : pattern);
        if (find->entries.empty()) {
            CloseTree(find);
            return Fail<HINTERNET>(ERROR_NO_MORE_FILES, nullptr);
        }
        *data = find->entries[find->next++];
        return id;
    }
    *data = WIN32_FIND_DATA{};
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    const std::int64_t size = std::max<std::int64_t>(transfer->ContentLength(), 0);
    data->nFileSizeHigh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32);
    data->nFileSizeLow = static_cast<std::uint32_t>(size & 0xFFFFFFFF);
    const std::int64_t seconds = transfer->FileTime();
    if (seconds >= 0) data->ftLastWriteTime = UtcDateTimeToFileTime(UnixToDateTime(seconds));
    data->cFileName = slash == std::string::npos ? searchFile : searchFile.substr(slash + 1);
    return id;
}

bool InternetFindNextFile(HINTERNET findHandle, WIN32_FIND_DATA* data) {
    auto find = Lookup<FtpFindHandle>(findHandle, {HandleKind::FtpFind});
    if (!find) return false;
    if (!data) return Fail(ERROR_INVALID_PARAMETER, false);
    if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES, false);
    *data = find->entries[find->next++];
    return true;
}

}  // namespace nv
