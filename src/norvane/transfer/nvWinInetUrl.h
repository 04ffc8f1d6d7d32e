#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <string_view>

#include "norvane/platform/nvExport.h"

namespace nv {

// URL splitting, composing and combining of the internet service. Each call returns false on
// failure and then leaves the code as the calling thread's last error (nv::SetLastError):
// ERROR_INTERNET_UNRECOGNIZED_SCHEME, ERROR_INTERNET_INVALID_URL or ERROR_INSUFFICIENT_BUFFER.

// Scheme numbers.
constexpr int INTERNET_SCHEME_PARTIAL = -2;
constexpr int INTERNET_SCHEME_UNKNOWN = -1;
constexpr int INTERNET_SCHEME_DEFAULT = 0;
constexpr int INTERNET_SCHEME_FTP = 1;
constexpr int INTERNET_SCHEME_GOPHER = 2;
constexpr int INTERNET_SCHEME_HTTP = 3;
constexpr int INTERNET_SCHEME_HTTPS = 4;
constexpr int INTERNET_SCHEME_FILE = 5;
constexpr int INTERNET_SCHEME_NEWS = 6;
constexpr int INTERNET_SCHEME_MAILTO = 7;
constexpr int INTERNET_SCHEME_FIRST = INTERNET_SCHEME_FTP;
constexpr int INTERNET_SCHEME_LAST = INTERNET_SCHEME_MAILTO;

// Ports; 0 stands for "the scheme's default".
constexpr std::uint16_t INTERNET_INVALID_PORT_NUMBER = 0;
constexpr std::uint16_t INTERNET_DEFAULT_FTP_PORT = 21;
constexpr std::uint16_t INTERNET_DEFAULT_GOPHER_PORT = 70;
constexpr std::uint16_t INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr std::uint16_t INTERNET_DEFAULT_HTTPS_PORT = 443;

// Buffer sizes of the URL parser, in characters with the terminating NUL: a component longer
// than its buffer minus one does not fit.
constexpr std::uint32_t URL_SCHEME_BUFFER_SIZE = 32;
constexpr std::uint32_t URL_HOST_BUFFER_SIZE = 256;
constexpr std::uint32_t URL_USER_NAME_BUFFER_SIZE = 128;
constexpr std::uint32_t URL_PASSWORD_BUFFER_SIZE = 128;
constexpr std::uint32_t URL_PATH_BUFFER_SIZE = 2048;
constexpr std::uint32_t URL_EXTRA_BUFFER_SIZE = 4096;
// A composed or combined URL.
constexpr std::uint32_t URL_BUFFER_SIZE = 2055;

// The components of a URL, as texts in caller-owned buffers.
//
// InternetCrackUrl: a component whose pointer is set receives its text there, NUL-terminated;
// its length gives the buffer's size on input and the text's length on output. A component whose
// pointer is null is not returned. nScheme and nPort are always returned.
//
// InternetCreateUrl: a component whose pointer is null is absent; otherwise its text is the
// `length` characters at the pointer, or up to the first NUL when that comes first or when the
// length is 0. A handler that edits a buffer in place therefore stays safe when it shortens
// the text, and sets the length when it lengthens it.
struct NV_EXPORT URL_COMPONENTS {
    std::uint32_t dwStructSize = sizeof(URL_COMPONENTS);
    char* lpszScheme = nullptr;
    std::uint32_t dwSchemeLength = 0;
    int nScheme = INTERNET_SCHEME_DEFAULT;
    char* lpszHostName = nullptr;
    std::uint32_t dwHostNameLength = 0;
    std::uint16_t nPort = INTERNET_INVALID_PORT_NUMBER;
    char* lpszUserName = nullptr;
    std::uint32_t dwUserNameLength = 0;
    char* lpszPassword = nullptr;
    std::uint32_t dwPasswordLength = 0;
    char* lpszUrlPath = nullptr;
    std::uint32_t dwUrlPathLength = 0;
    char* lpszExtraInfo = nullptr;
    std::uint32_t dwExtraInfoLength = 0;
};

// Buffers of the sizes above for every component of one split, zero-filled, and a way to
// point a record at them.
struct NV_EXPORT TUrlComponentBuffers {
    char Scheme[URL_SCHEME_BUFFER_SIZE] = {};
    char Host[URL_HOST_BUFFER_SIZE] = {};
    char UserName[URL_USER_NAME_BUFFER_SIZE] = {};
    char Password[URL_PASSWORD_BUFFER_SIZE] = {};
    char UrlPath[URL_PATH_BUFFER_SIZE] = {};
    char Extra[URL_EXTRA_BUFFER_SIZE] = {};

    void PointAt(URL_COMPONENTS& components) {
        components.lpszScheme = Scheme;
        components.dwSchemeLength = sizeof Scheme;
        components.lpszHostName = Host;
        components.dwHostNameLength = sizeof Host;
        components.lpszUserName = UserName;
        components.dwUserNameLength = sizeof UserName;
        components.lpszPassword = Password;
        components.dwPasswordLength = sizeof Password;
        components.lpszUrlPath = UrlPath;
        components.dwUrlPathLength = sizeof UrlPath;
        components.lpszExtraInfo = Extra;
        components.dwExtraInfoLength = sizeof Extra;
    }

    // A handler that filled a buffer to its end left a text that does not fit.
    bool AllTerminated() const {
        for (const auto& [text, size] : {std::pair<const char*, std::size_t>{Scheme, sizeof Scheme},
                                         {Host, sizeof Host},
                                         {UserName, sizeof UserName},
                                         {Password, sizeof Password},
                                         {UrlPath, sizeof UrlPath},
                                         {Extra, sizeof Extra}})
            if (std::memchr(text, 0, size) == nullptr) return false;
        return true;
    }
};

// The scheme's default port (0 for a scheme without one) and its name ("" for none).
NV_EXPORT std::uint16_t DefaultPortOfScheme(int scheme);
NV_EXPORT std::string_view SchemeName(int scheme);

// Splits `url`: scheme ":", then for all but an opaque mailto or news URL "//", optional user
// name with optional ":" and password before "@", host, optional ":" and port, path (from the
// first "/"), extra information (from the first "?" or "#"). Escapes are not decoded. Fails with
// UNRECOGNIZED_SCHEME for a scheme other than the seven numbered ones, with INVALID_URL for a
// control character anywhere, a blank or a forbidden character in the host, a missing host of
// ftp, gopher, http or https, or a bad port, and with INSUFFICIENT_BUFFER (the component's
// length then holds the size it needs) when a component does not fit its buffer.
NV_EXPORT bool InternetCrackUrl(std::string_view url, URL_COMPONENTS& components);

// Composes scheme ":" ("//" unless an opaque mailto or news URL without host), user name
// (":" password when a password is given) "@" when a user name is given, host, ":" port when
// the port is neither 0 nor the scheme's default, path, extra information. The scheme number
// names the scheme; the scheme text is used only when the number names none. `length` gives the
// buffer's size on input and the URL's length on output; when the URL and its NUL do not fit,
// the call fails with INSUFFICIENT_BUFFER and `length` holds the size needed. A control
// character in any component, or a blank in the host, fails with INVALID_URL.
NV_EXPORT bool InternetCreateUrl(const URL_COMPONENTS& components, char* buffer, std::uint32_t& length);

// Resolves `relative` against the absolute `base` the way a browser resolves a link (RFC 3986,
// section 5, where a reference with the base's scheme and no authority counts as relative) and
// removes "." and ".." segments. Text after "?" or "#" is kept as it stands; nothing is encoded
// or decoded. `length` as for InternetCreateUrl. Fails with UNRECOGNIZED_SCHEME when the base
// has no scheme.
NV_EXPORT bool InternetCombineUrl(std::string_view base, std::string_view relative, char* buffer,
                        std::uint32_t& length);

// Replaces a component's text in its buffer of `bufferSize` characters: zero-fills the buffer,
// copies `text` and sets `length`. Returns false and changes nothing (last error
// INSUFFICIENT_BUFFER) when the text and its NUL do not fit.
NV_EXPORT bool SetUrlComponentText(char* buffer, std::uint32_t bufferSize, std::uint32_t& length,
                         std::string_view text);

// Whether a proxy server text ("host" or "scheme://host") can stand in a proxy list entry: no
// control character, blank or ";", any of which would end the entry or start another.
NV_EXPORT bool IsValidProxyServer(std::string_view server);

}  // namespace nv
