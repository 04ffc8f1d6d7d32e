#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "norvane/platform/DateTime.h"
#include "norvane/transfer/nvWinInetErrors.h"
#include "norvane/transfer/nvWinInetUrl.h"
#include "norvane/platform/nvExport.h"

struct x509_st;
struct evp_pkey_st;

namespace nv {

// The internet service: sessions (root handles), connections, HTTP requests and FTP files over
// opaque handles. Every call may be made from any thread; a failing call returns 0 or false and
// leaves its error code as the calling thread's last error (nv::GetLastError), with the server's
// reply text for ERROR_INTERNET_EXTENDED_ERROR (InternetGetLastResponseInfo). Closing a handle
// from another thread makes a call blocked on it, or on a handle made from it, return at once
// with ERROR_INTERNET_OPERATION_CANCELLED; closing a root closes everything made from it.
using HINTERNET = void*;

// Called on the thread that runs the operation, with the handle the step concerns, the context
// given when that handle was made, the status number and its information (valid for the call).
using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET handle, std::uintptr_t context, std::uint32_t status,
                                          const void* information, std::uint32_t length);

// Access types of InternetOpen.
constexpr std::uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0;  // the environment's proxy settings
constexpr std::uint32_t INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr std::uint32_t INTERNET_OPEN_TYPE_PROXY = 3;

constexpr std::uint32_t INTERNET_SERVICE_FTP = 1;
constexpr std::uint32_t INTERNET_SERVICE_HTTP = 3;

constexpr std::uint32_t INTERNET_FLAG_RELOAD = 0x80000000;
constexpr std::uint32_t INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
constexpr std::uint32_t INTERNET_FLAG_SECURE = 0x00800000;
constexpr std::uint32_t INTERNET_FLAG_PASSIVE = 0x08000000;
constexpr std::uint32_t FTP_TRANSFER_TYPE_ASCII = 0x00000001;
constexpr std::uint32_t FTP_TRANSFER_TYPE_BINARY = 0x00000002;
constexpr std::uint32_t GENERIC_READ = 0x80000000;

constexpr std::uint32_t HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
constexpr std::uint32_t HTTP_ADDREQ_FLAG_ADD = 0x20000000;
constexpr std::uint32_t HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

// Header queries: a level, optionally with one of the flags.
constexpr std::uint32_t HTTP_QUERY_CONTENT_TYPE = 1;
constexpr std::uint32_t HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr std::uint32_t HTTP_QUERY_DATE = 9;
constexpr std::uint32_t HTTP_QUERY_EXPIRES = 10;
constexpr std::uint32_t HTTP_QUERY_LAST_MODIFIED = 11;
constexpr std::uint32_t HTTP_QUERY_VERSION = 18;
constexpr std::uint32_t HTTP_QUERY_STATUS_CODE = 19;
constexpr std::uint32_t HTTP_QUERY_STATUS_TEXT = 20;
constexpr std::uint32_t HTTP_QUERY_RAW_HEADERS = 21;
constexpr std::uint32_t HTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr std::uint32_t HTTP_QUERY_CONNECTION = 23;
constexpr std::uint32_t HTTP_QUERY_CONTENT_ENCODING = 29;
constexpr std::uint32_t HTTP_QUERY_LOCATION = 33;
constexpr std::uint32_t HTTP_QUERY_SERVER = 37;
constexpr std::uint32_t HTTP_QUERY_WWW_AUTHENTICATE = 40;
constexpr std::uint32_t HTTP_QUERY_PROXY_AUTHENTICATE = 41;
constexpr std::uint32_t HTTP_QUERY_ACCEPT_RANGES = 42;
constexpr std::uint32_t HTTP_QUERY_SET_COOKIE = 43;
constexpr std::uint32_t HTTP_QUERY_CONTENT_DISPOSITION = 47;
constexpr std::uint32_t HTTP_QUERY_CONTENT_RANGE = 53;
constexpr std::uint32_t HTTP_QUERY_ETAG = 54;
constexpr std::uint32_t HTTP_QUERY_TRANSFER_ENCODING = 63;
constexpr std::uint32_t HTTP_QUERY_CUSTOM = 65535;
constexpr std::uint32_t HTTP_QUERY_FLAG_REQUEST_HEADERS = 0x80000000;
constexpr std::uint32_t HTTP_QUERY_FLAG_SYSTEMTIME = 0x40000000;
constexpr std::uint32_t HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// Options.
constexpr std::uint32_t INTERNET_OPTION_USERNAME = 28;
constexpr std::uint32_t INTERNET_OPTION_PASSWORD = 29;
constexpr std::uint32_t INTERNET_OPTION_SECURITY_FLAGS = 31;
constexpr std::uint32_t INTERNET_OPTION_PROXY_USERNAME = 43;
constexpr std::uint32_t INTERNET_OPTION_PROXY_PASSWORD = 44;
constexpr std::uint32_t INTERNET_OPTION_MAX_CONNS_PER_SERVER = 73;
constexpr std::uint32_t INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER = 74;
constexpr std::uint32_t INTERNET_OPTION_CLIENT_CERT_CONTEXT = 84;

// Security flags (option 31): the certificate problems a request accepts.
constexpr std::uint32_t SECURITY_FLAG_IGNORE_REVOCATION = 0x00000080;
constexpr std::uint32_t SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100;
constexpr std::uint32_t SECURITY_FLAG_IGNORE_WRONG_USAGE = 0x00000200;
constexpr std::uint32_t SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
constexpr std::uint32_t SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;

// Status numbers of the status callback.
constexpr std::uint32_t INTERNET_STATUS_RESOLVING_NAME = 10;
constexpr std::uint32_t INTERNET_STATUS_NAME_RESOLVED = 11;
constexpr std::uint32_t INTERNET_STATUS_CONNECTING_TO_SERVER = 20;
constexpr std::uint32_t INTERNET_STATUS_CONNECTED_TO_SERVER = 21;
constexpr std::uint32_t INTERNET_STATUS_SENDING_REQUEST = 30;
constexpr std::uint32_t INTERNET_STATUS_REQUEST_SENT = 31;
constexpr std::uint32_t INTERNET_STATUS_RECEIVING_RESPONSE = 40;
constexpr std::uint32_t INTERNET_STATUS_RESPONSE_RECEIVED = 41;
constexpr std::uint32_t INTERNET_STATUS_HANDLE_CREATED = 60;
constexpr std::uint32_t INTERNET_STATUS_HANDLE_CLOSING = 70;

constexpr std::uint32_t FILE_BEGIN = 0;
constexpr std::uint32_t FILE_CURRENT = 1;
constexpr std::uint32_t FILE_END = 2;

// A date of a header query with HTTP_QUERY_FLAG_SYSTEMTIME, in UTC.
struct NV_EXPORT SYSTEMTIME {
    std::uint16_t wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds;
};

// The client certificate option's value: a certificate with its private key, both kept alive
// by the caller until the request has been sent.
struct NV_EXPORT INTERNET_CLIENT_CERT_CONTEXT {
    x509_st* certificate;
    evp_pkey_st* privateKey;
};

// A directory entry of FtpFindFirstFile; times are UTC file times (0 when unknown).
struct NV_EXPORT WIN32_FIND_DATA {
    std::uint32_t dwFileAttributes = 0;
    TFileTime ftCreationTime = 0;
    TFileTime ftLastAccessTime = 0;
    TFileTime ftLastWriteTime = 0;
    std::uint32_t nFileSizeHigh = 0;
    std::uint32_t nFileSizeLow = 0;
    std::string cFileName;
};
constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// Empty texts stand for absent arguments. A result that tells of a failure, or a handle that
// must be closed, is never to be dropped: the calls are [[nodiscard]].
[[nodiscard]] NV_EXPORT HINTERNET InternetOpen(const std::string& agent, std::uint32_t accessType, const std::string& proxy,
                       const std::string& proxyBypass, std::uint32_t flags);
// For FTP this logs in (and so can block); for HTTP it only records the server.
[[nodiscard]] NV_EXPORT HINTERNET InternetConnect(HINTERNET root, const std::string& serverName, std::uint16_t port,
                          const std::string& userName, const std::string& password,
                          std::uint32_t service, std::uint32_t flags, std::uintptr_t context);
[[nodiscard]] NV_EXPORT HINTERNET HttpOpenRequest(HINTERNET connection, const std::string& verb, const std::string& objectName,
                          const std::string& version, const std::string& referrer,
                          const std::vector<std::string>& acceptTypes, std::uint32_t flags,
                          std::uintptr_t context);
// Header lines separated by CR LF; modifiers HTTP_ADDREQ_FLAG_*.
[[nodiscard]] NV_EXPORT bool HttpAddRequestHeaders(HINTERNET request, const std::string& headers, std::uint32_t modifiers);
// Sends the request with these extra header lines and body, and returns once the response's
// headers are in. May be called again on the same handle to send the request anew.
[[nodiscard]] NV_EXPORT bool HttpSendRequest(HINTERNET request, const std::string& headers, const void* body, std::uint32_t length);
// The same, failing with ERROR_INTERNET_TIMEOUT once `timeoutMs` (-1: none) have passed without
// the response's headers.
[[nodiscard]] NV_EXPORT bool HttpSendRequestWithin(HINTERNET request, const std::string& headers, const void* body,
                                         std::uint32_t length, int timeoutMs);
// Text results are written with a terminating NUL; `length` is the buffer's size in and the text's
// length out, or the size needed (ERROR_INSUFFICIENT_BUFFER). `index` (may be null) picks the
// occurrence of a repeated header and is advanced past it.
[[nodiscard]] NV_EXPORT bool HttpQueryInfo(HINTERNET request, std::uint32_t infoLevel, void* buffer, std::uint32_t* length,
                   std::uint32_t* index);
// Reads up to `count` bytes; fewer only at the end of the data, where 0 bytes means the end.
[[nodiscard]] NV_EXPORT bool InternetReadFile(HINTERNET file, void* buffer, std::uint32_t count, std::uint32_t* read);
// The same, except that once `patienceMs` have passed with at least one byte in hand it returns
// those bytes instead of waiting for the rest (-1: wait as InternetReadFile does): a slow server
// makes progress in smaller reads rather than running into the caller's time-out. With
// `timeoutMs` (-1: none) passed and no byte in hand it fails with ERROR_INTERNET_TIMEOUT.
[[nodiscard]] NV_EXPORT bool InternetReadFileWithin(HINTERNET file, void* buffer, std::uint32_t count, std::uint32_t* read, int patienceMs,
                            int timeoutMs = -1);
// How many bytes of `file` a read takes at once, without waiting for the network; 0 for a
// handle that is not being read.
NV_EXPORT std::uint32_t InternetBytesInHand(HINTERNET file);
// Only positioning at the end is offered: the resource's length when the server accepts byte
// ranges and told the length; -1 otherwise.
[[nodiscard]] NV_EXPORT std::int64_t InternetSetFilePointer(HINTERNET file, std::int64_t distance, std::uint32_t moveMethod);
[[nodiscard]] NV_EXPORT bool InternetQueryOption(HINTERNET handle, std::uint32_t option, void* buffer, std::uint32_t* length);
[[nodiscard]] NV_EXPORT bool InternetSetOption(HINTERNET handle, std::uint32_t option, const void* buffer, std::uint32_t length);
// No interactive resolution exists here: the answer is always ERROR_CANCELLED.
NV_EXPORT std::uint32_t InternetErrorDlg(void* window, HINTERNET request, std::uint32_t error, std::uint32_t flags,
                               void** data);
[[nodiscard]] NV_EXPORT HINTERNET FtpOpenFile(HINTERNET connection, const std::string& fileName, std::uint32_t access,
                      std::uint32_t flags, std::uintptr_t context);
// The low 32 bits of the size, the high ones in *sizeHigh; 0 with an error when unknown.
[[nodiscard]] NV_EXPORT std::uint32_t FtpGetFileSize(HINTERNET file, std::uint32_t* sizeHigh);
// A file's path gives that one entry (its size and time from the server). A folder path ending
// with "/", an empty path (the login folder) or a last component with "*" or "?" lists the
// folder: the entries whose names match, read from the listing by the registered listing
// parsers; the first comes here and the others from InternetFindNextFile. No match fails with
// ERROR_NO_MORE_FILES.
[[nodiscard]] NV_EXPORT HINTERNET FtpFindFirstFile(HINTERNET connection, const std::string& searchFile, WIN32_FIND_DATA* data,
                           std::uint32_t flags, std::uintptr_t context);
// The next entry of a folder listing; ERROR_NO_MORE_FILES after the last.
[[nodiscard]] NV_EXPORT bool InternetFindNextFile(HINTERNET find, WIN32_FIND_DATA* data);
NV_EXPORT bool InternetCloseHandle(HINTERNET handle);
// Sets the callback of a root handle (and everything made from it); returns the previous one.
NV_EXPORT INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET root, INTERNET_STATUS_CALLBACK callback);

}  // namespace nv
