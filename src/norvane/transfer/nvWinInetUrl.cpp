#include "norvane/transfer/nvWinInetUrl.h"

#include <cctype>
#include <cstring>
#include <string>

#include "norvane/platform/Format.h"
#include "norvane/platform/LastError.h"
#include "norvane/transfer/nvWinInetErrors.h"

namespace nv {

namespace {

struct TSchemeInfo {
    std::string_view Name;
    int Number;
    std::uint16_t DefaultPort;
    bool NeedsHost;  // "//" and a host are required
    bool Opaque;     // written without "//" when there is no host
};

constexpr TSchemeInfo kSchemes[] = {
    {"ftp", INTERNET_SCHEME_FTP, INTERNET_DEFAULT_FTP_PORT, true, false},
    {"gopher", INTERNET_SCHEME_GOPHER, INTERNET_DEFAULT_GOPHER_PORT, true, false},
    {"http", INTERNET_SCHEME_HTTP, INTERNET_DEFAULT_HTTP_PORT, true, false},
    {"https", INTERNET_SCHEME_HTTPS, INTERNET_DEFAULT_HTTPS_PORT, true, false},
    {"file", INTERNET_SCHEME_FILE, 0, false, false},
    {"news", INTERNET_SCHEME_NEWS, 0, false, true},
    {"mailto", INTERNET_SCHEME_MAILTO, 0, false, true},
};

const TSchemeInfo* FindScheme(int number) {
    for (const auto& scheme : kSchemes)
        if (scheme.Number == number) return &scheme;
    return nullptr;
}

const TSchemeInfo* FindScheme(std::string_view name) {
    for (const auto& scheme : kSchemes)
        if (SameText(std::string(scheme.Name), std::string(name))) return &scheme;
    return nullptr;
}

bool Fail(int code) {
    SetLastError(code);
    return false;
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool HasControl(std::string_view text) {
    for (char c : text)
        if (IsControl(c)) return true;
    return false;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool IsSchemeText(std::string_view text) {
    if (text.empty() || !IsAlpha(text[0])) return false;
    for (char c : text)
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

// A host name, an IPv4 address or a bracketed IPv6 literal. Characters that end or split an
// authority, blanks and control characters would let the host change what a request says.
bool IsValidHost(std::string_view host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        for (char c : host.substr(1, host.size() - 2))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        return true;
    }
    constexpr std::string_view forbidden = " \"#/:<>?@[\\]^`{|}";
    for (char c : host)
        if (IsControl(c) || forbidden.find(c) != std::string_view::npos) return false;
    return true;
}

// Digits only, 1..65535; an empty text is the scheme's default.
bool ParsePort(std::string_view text, std::uint16_t defaultPort, std::uint16_t& port) {
    if (text.empty()) {
        port = defaultPort;
        return true;
    }
    if (text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Copies `text` into a component's buffer; a null buffer means the component is not wanted.
bool PutComponent(char* buffer, std::uint32_t& length, std::string_view text) {
    if (buffer == nullptr) {
        length = 0;
        return true;
    }
    if (text.size() >= length) {
        length = static_cast<std::uint32_t>(text.size() + 1);
        return false;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    length = static_cast<std::uint32_t>(text.size());
    return true;
}

std::string_view ComponentText(const char* text, std::uint32_t length) {
    if (text == nullptr) return {};
    return {text, length == 0 ? std::strlen(text) : strnlen(text, length)};
}

bool CopyResult(const std::string& url, char* buffer, std::uint32_t& length) {
    if (buffer == nullptr || url.size() >= length) {
        length = static_cast<std::uint32_t>(url.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    url.copy(buffer, url.size());
    buffer[url.size()] = '\0';
    length = static_cast<std::uint32_t>(url.size());
    return true;
}

// A URI reference split by RFC 3986, appendix B; "defined" and "empty" differ.
struct TReference {
    std::string_view Scheme, Authority, Path, Query, Fragment;
    bool HasScheme = false, HasAuthority = false, HasQuery = false, HasFragment = false;
};

TReference SplitReference(std::string_view text) {
    TReference ref;
    const auto colon = text.find_first_of(":/?#");
    if (colon != std::string_view::npos && text[colon] == ':' && IsSchemeText(text.substr(0, colon))) {
        ref.Scheme = text.substr(0, colon);
        ref.HasScheme = true;
        text.remove_prefix(colon + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto end = std::min(text.find_first_of("/?#"), text.size());
        ref.Authority = text.substr(0, end);
        ref.HasAuthority = true;
        text.remove_prefix(end);
    }
    const auto pathEnd = std::min(text.find_first_of("?#"), text.size());
    ref.Path = text.substr(0, pathEnd);
    text.remove_prefix(pathEnd);
    if (text.starts_with('?')) {
        const auto end = std::min(text.find('#'), text.size());
        ref.Query = text.substr(1, end - 1);
        ref.HasQuery = true;
        text.remove_prefix(end);
    }
    if (text.starts_with('#')) {
        ref.Fragment = text.substr(1);
        ref.HasFragment = true;
    }
    return ref;
}

void RemoveLastSegment(std::string& output) {
    const auto slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            RemoveLastSegment(output);
        } else if (input == "/..") {
            input = "/";
            RemoveLastSegment(output);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            const auto end = std::min(input.find('/', input[0] == '/' ? 1 : 0), input.size());
            output.append(input.substr(0, end));
            input.remove_prefix(end);
        }
    }
    return output;
}

// RFC 3986, section 5.2.3.
std::string MergePaths(const TReference& base, std::string_view path) {
    if (base.HasAuthority && base.Path.empty()) return "/" + std::string(path);
    const auto slash = base.Path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    return std::string(base.Path.substr(0, slash + 1)) + std::string(path);
}

}  // namespace

std::uint16_t DefaultPortOfScheme(int scheme) {
    const auto* info = FindScheme(scheme);
    return info ? info->DefaultPort : INTERNET_INVALID_PORT_NUMBER;
}

std::string_view SchemeName(int scheme) {
    const auto* info = FindScheme(scheme);
    return info ? info->Name : std::string_view();
}

bool InternetCrackUrl(std::string_view url, URL_COMPONENTS& components) {
    if (HasControl(url)) return Fail(ERROR_INTERNET_INVALID_URL);

    const auto colon = url.find(':');
    if (colon == std::string_view::npos || !IsSchemeText(url.substr(0, colon)))
        return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    const std::string_view schemeText = url.substr(0, colon);
    const TSchemeInfo* scheme = FindScheme(schemeText);
    if (scheme == nullptr) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);

    std::string_view rest = url.substr(colon + 1);
    std::string_view userName, password, host, portText;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
        std::string_view authority = rest.substr(0, authorityEnd);
        rest.remove_prefix(authorityEnd);

        // The last "@" ends the credentials: a password may hold an "@" of its own.
        const auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            const std::string_view credentials = authority.substr(0, at);
            const auto separator = credentials.find(':');
            userName = credentials.substr(0, separator);
            if (separator != std::string_view::npos) password = credentials.substr(separator + 1);
            authority.remove_prefix(at + 1);
        }
        auto portStart = std::string_view::npos;
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return Fail(ERROR_INTERNET_INVALID_URL);
            host = authority.substr(0, close + 1);
            if (close + 1 < authority.size()) {
                if (authority[close + 1] != ':') return Fail(ERROR_INTERNET_INVALID_URL);
                portStart = close + 1;
            }
        } else {
            portStart = authority.find(':');
            host = authority.substr(0, portStart);
        }
        if (portStart != std::string_view::npos) portText = authority.substr(portStart + 1);
    } else if (scheme->NeedsHost) {
        return Fail(ERROR_INTERNET_INVALID_URL);
    }
    if ((scheme->NeedsHost && host.empty()) || !IsValidHost(host))
        return Fail(ERROR_INTERNET_INVALID_URL);
    std::uint16_t port = 0;
    if (!ParsePort(portText, scheme->DefaultPort, port)) return Fail(ERROR_INTERNET_INVALID_URL);

    const auto extraStart = std::min(rest.find_first_of("?#"), rest.size());
    const std::string_view path = rest.substr(0, extraStart);
    const std::string_view extra = rest.substr(extraStart);

    components.nScheme = scheme->Number;
    components.nPort = port;
    bool fits = PutComponent(components.lpszScheme, components.dwSchemeLength, schemeText);
    fits = PutComponent(components.lpszHostName, components.dwHostNameLength, host) && fits;
    fits = PutComponent(components.lpszUserName, components.dwUserNameLength, userName) && fits;
    fits = PutComponent(components.lpszPassword, components.dwPasswordLength, password) && fits;
    fits = PutComponent(components.lpszUrlPath, components.dwUrlPathLength, path) && fits;
    fits = PutComponent(components.lpszExtraInfo, components.dwExtraInfoLength, extra) && fits;
    if (!fits) return Fail(ERROR_INSUFFICIENT_BUFFER);
    return true;
}

bool InternetCreateUrl(const URL_COMPONENTS& components, char* buffer, std::uint32_t& length) {
    const std::string_view schemeText = ComponentText(components.lpszScheme, components.dwSchemeLength);
    const std::string_view host = ComponentText(components.lpszHostName, components.dwHostNameLength);
    const std::string_view userName = ComponentText(components.lpszUserName, components.dwUserNameLength);
    const std::string_view password = ComponentText(components.lpszPassword, components.dwPasswordLength);
    const std::string_view path = ComponentText(components.lpszUrlPath, components.dwUrlPathLength);
    const std::string_view extra = ComponentText(components.lpszExtraInfo, components.dwExtraInfoLength);

    const TSchemeInfo* scheme = FindScheme(components.nScheme);
    if (scheme == nullptr) scheme = FindScheme(schemeText);
    const std::string_view schemeName = scheme ? scheme->Name : schemeText;
    if (!IsSchemeText(schemeName)) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);

    if (HasControl(userName) || HasControl(password) || HasControl(path) || HasControl(extra) ||
        !IsValidHost(host))
        return Fail(ERROR_INTERNET_INVALID_URL);

    std::string url;
    url.reserve(schemeName.size() + userName.size() + password.size() + host.size() + path.size() + extra.size() + 16);
    url += schemeName;
    url += ':';
    // A path that starts with "//" keeps the empty authority before it: written without one, its
    // first segment would read as a host.
    const bool opaque = scheme && scheme->Opaque && host.empty() && !path.starts_with("//");
    if (!opaque) url += "//";
    if (!userName.empty()) {
        url += userName;
        if (!password.empty()) {
            url += ':';
            url += password;
        }
        url += '@';
    }
    url += host;
    const std::uint16_t defaultPort = scheme ? scheme->DefaultPort : INTERNET_INVALID_PORT_NUMBER;
    if (components.nPort != INTERNET_INVALID_PORT_NUMBER && components.nPort != defaultPort)
        url += ':' + std::to_string(components.nPort);
    // Without its "/" a path would run into the host, and extra text into the path.
    if (!opaque && !path.empty() && path[0] != '/') url += '/';
    url += path;
    if (!extra.empty() && extra[0] != '?' && extra[0] != '#') url += '?';
    url += extra;
    return CopyResult(url, buffer, length);
}

bool InternetCombineUrl(std::string_view base, std::string_view relative, char* buffer,
                        std::uint32_t& length) {
    const TReference b = SplitReference(base);
    if (!b.HasScheme) return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    TReference r = SplitReference(relative);
    // As browsers do, "http:g" against an http base is a relative reference.
    if (r.HasScheme && !r.HasAuthority && SameText(std::string(r.Scheme), std::string(b.Scheme)))
        r.HasScheme = false;

    TReference t;
    std::string path;
    if (r.HasScheme) {
        t = r;
        path = RemoveDotSegments(r.Path);
    } else {
        if (r.HasAuthority) {
            t.Authority = r.Authority;
            t.HasAuthority = true;
            path = RemoveDotSegments(r.Path);
            t.Query = r.Query;
            t.HasQuery = r.HasQuery;
        } else {
            if (r.Path.empty()) {
                path = b.Path;
                t.Query = r.HasQuery ? r.Query : b.Query;
                t.HasQuery = r.HasQuery || b.HasQuery;
            } else {
                path = RemoveDotSegments(r.Path.starts_with('/') ? std::string(r.Path)
                                                                 : MergePaths(b, r.Path));
                t.Query = r.Query;
                t.HasQuery = r.HasQuery;
            }
            t.Authority = b.Authority;
            t.HasAuthority = b.HasAuthority;
        }
        t.Scheme = b.Scheme;
    }
    t.Fragment = r.Fragment;
    t.HasFragment = r.HasFragment;

    // RFC 3986, section 5.3.
    std::string url(t.Scheme);
    url += ':';
    if (t.HasAuthority) {
        url += "//";
        url += t.Authority;
    }
    url += path;
    if (t.HasQuery) {
        url += '?';
        url += t.Query;
    }
    if (t.HasFragment) {
        url += '#';
        url += t.Fragment;
    }
    return CopyResult(url, buffer, length);
}

bool SetUrlComponentText(char* buffer, std::uint32_t bufferSize, std::uint32_t& length,
                         std::string_view text) {
    if (buffer == nullptr || text.size() >= bufferSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memset(buffer, 0, bufferSize);
    text.copy(buffer, text.size());
    length = static_cast<std::uint32_t>(text.size());
    return true;
}

bool IsValidProxyServer(std::string_view server) {
    for (char c : server)
        if (IsControl(c) || c == ' ' || c == ';') return false;
    return true;
}

}  // namespace nv
