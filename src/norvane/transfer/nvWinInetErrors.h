#pragma once

#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// Error codes of the internet layer, in the WinInet numbering that callers test and users see.
// A failing internet call leaves one of them as the calling thread's last error
// (nv::SetLastError); the few system codes below are those the layer also reports.

// System codes.
constexpr int ERROR_SUCCESS = 0;
constexpr int ERROR_FILE_NOT_FOUND = 2;
constexpr int ERROR_ACCESS_DENIED = 5;
constexpr int ERROR_INVALID_HANDLE = 6;
constexpr int ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr int ERROR_NO_MORE_FILES = 18;
constexpr int ERROR_INVALID_PARAMETER = 87;
constexpr int ERROR_INSUFFICIENT_BUFFER = 122;
constexpr int WAIT_TIMEOUT = 258;
constexpr int ERROR_CANCELLED = 1223;

// Internet codes.
constexpr int INTERNET_ERROR_BASE = 12000;
constexpr int ERROR_INTERNET_OUT_OF_HANDLES = 12001;
constexpr int ERROR_INTERNET_TIMEOUT = 12002;
constexpr int ERROR_INTERNET_EXTENDED_ERROR = 12003;
constexpr int ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr int ERROR_INTERNET_INVALID_URL = 12005;
constexpr int ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr int ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr int ERROR_INTERNET_PROTOCOL_NOT_FOUND = 12008;
constexpr int ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr int ERROR_INTERNET_BAD_OPTION_LENGTH = 12010;
constexpr int ERROR_INTERNET_OPTION_NOT_SETTABLE = 12011;
constexpr int ERROR_INTERNET_SHUTDOWN = 12012;
constexpr int ERROR_INTERNET_INCORRECT_USER_NAME = 12013;
constexpr int ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
constexpr int ERROR_INTERNET_LOGIN_FAILURE = 12015;
constexpr int ERROR_INTERNET_INVALID_OPERATION = 12016;
constexpr int ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr int ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr int ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr int ERROR_INTERNET_NOT_PROXY_REQUEST = 12020;
constexpr int ERROR_INTERNET_NO_DIRECT_ACCESS = 12023;
constexpr int ERROR_INTERNET_NO_CONTEXT = 12024;
constexpr int ERROR_INTERNET_NO_CALLBACK = 12025;
constexpr int ERROR_INTERNET_REQUEST_PENDING = 12026;
constexpr int ERROR_INTERNET_INCORRECT_FORMAT = 12027;
constexpr int ERROR_INTERNET_ITEM_NOT_FOUND = 12028;
constexpr int ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr int ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr int ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr int ERROR_INTERNET_FORCE_RETRY = 12032;
constexpr int ERROR_INTERNET_INVALID_PROXY_REQUEST = 12033;
constexpr int ERROR_INTERNET_HANDLE_EXISTS = 12036;
constexpr int ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr int ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr int ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR = 12039;
constexpr int ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
constexpr int ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED = 12044;
constexpr int ERROR_INTERNET_INVALID_CA = 12045;
constexpr int ERROR_INTERNET_CLIENT_AUTH_NOT_SETUP = 12046;
constexpr int ERROR_INTERNET_REDIRECT_SCHEME_CHANGE = 12048;
constexpr int ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
constexpr int ERROR_INTERNET_SEC_CERT_NO_REV = 12056;
constexpr int ERROR_INTERNET_SEC_CERT_REV_FAILED = 12057;
constexpr int ERROR_FTP_TRANSFER_IN_PROGRESS = 12110;
constexpr int ERROR_FTP_DROPPED = 12111;
constexpr int ERROR_FTP_NO_PASSIVE_MODE = 12112;
constexpr int ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr int ERROR_HTTP_DOWNLEVEL_SERVER = 12151;
constexpr int ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr int ERROR_HTTP_INVALID_HEADER = 12153;
constexpr int ERROR_HTTP_INVALID_QUERY_REQUEST = 12154;
constexpr int ERROR_HTTP_HEADER_ALREADY_EXISTS = 12155;
constexpr int ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr int ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
constexpr int ERROR_INTERNET_UNABLE_TO_CACHE_FILE = 12158;
constexpr int ERROR_HTTP_NOT_REDIRECTED = 12160;
constexpr int ERROR_INTERNET_DISCONNECTED = 12163;
constexpr int ERROR_INTERNET_SERVER_UNREACHABLE = 12164;
constexpr int ERROR_INTERNET_PROXY_SERVER_UNREACHABLE = 12165;
constexpr int ERROR_INTERNET_SEC_INVALID_CERT = 12169;
constexpr int ERROR_INTERNET_SEC_CERT_REVOKED = 12170;
constexpr int ERROR_INTERNET_NOT_INITIALIZED = 12172;
constexpr int ERROR_INTERNET_DECODING_FAILED = 12175;

// Codes of this suite, above the WinInet numbers: answers that the transfer refuses to trust.
constexpr int ERROR_HTTP_RANGE_IGNORED = 12501;     // a byte range was answered from another offset
constexpr int ERROR_HTTP_RESOURCE_CHANGED = 12502;  // the resource differs from the one being fetched
constexpr int ERROR_HTTP_HEADER_TOO_LARGE = 12503;  // the response's headers exceed what is accepted
constexpr int ERROR_HTTP_ENCODING_REFUSED =
    12504;  // data came encoded where it was to come as it is

// The message table: a readable sentence for each code above, ending in a period as system
// message texts do; empty for a code the table does not know.
NV_EXPORT std::string InternetErrorMessage(int code);

// The server's last response text on the calling thread (an FTP reply line, for example), which
// goes with ERROR_INTERNET_EXTENDED_ERROR. Each thread has its own; it must be read on the thread
// that made the failing call.
NV_EXPORT void InternetSetLastResponseInfo(const std::string& text);
NV_EXPORT std::string InternetGetLastResponseInfo();

}  // namespace nv
