#include "norvane/transfer/nvWinInetHandles.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "norvane/platform/Format.h"
#include "norvane/platform/StringList.h"

namespace nv {

namespace internet {

namespace {

const std::unordered_map<std::uint32_t, const char*>& HeaderNames() {
    static const std::unordered_map<std::uint32_t, const char*> names = {
        {HTTP_QUERY_CONTENT_TYPE, "Content-Type"},
        {HTTP_QUERY_CONTENT_LENGTH, "Content-Length"},
        {HTTP_QUERY_DATE, "Date"},
        {HTTP_QUERY_EXPIRES, "Expires"},
        {HTTP_QUERY_LAST_MODIFIED, "Last-Modified"},
        {HTTP_QUERY_CONNECTION, "Connection"},
        {HTTP_QUERY_CONTENT_ENCODING, "Content-Encoding"},
        {HTTP_QUERY_LOCATION, "Location"},
        {HTTP_QUERY_SERVER, "Server"},
        {HTTP_QUERY_WWW_AUTHENTICATE, "WWW-Authenticate"},
        {HTTP_QUERY_PROXY_AUTHENTICATE, "Proxy-Authenticate"},
        {HTTP_QUERY_ACCEPT_RANGES, "Accept-Ranges"},
        {HTTP_QUERY_SET_COOKIE, "Set-Cookie"},
        {HTTP_QUERY_CONTENT_DISPOSITION, "Content-Disposition"},
        {HTTP_QUERY_CONTENT_RANGE, "Content-Range"},
        {HTTP_QUERY_ETAG, "ETag"},
        {HTTP_QUERY_TRANSFER_ENCODING, "Transfer-Encoding"},
    };
    return names;
}

bool ToSystemTime(const std::string& text, SYSTEMTIME& time) {
    const time_t seconds = curl_getdate(text.c_str(), nullptr);
    if (seconds < 0) return false;
    std::tm parts{};
    if (!gmtime_r(&seconds, &parts)) return false;
    time = SYSTEMTIME{static_cast<std::uint16_t>(parts.tm_year + 1900), static_cast<std::uint16_t>(parts.tm_mon + 1),
                      static_cast<std::uint16_t>(parts.tm_wday), static_cast<std::uint16_t>(parts.tm_mday),
                      static_cast<std::uint16_t>(parts.tm_hour), static_cast<std::uint16_t>(parts.tm_min),
                      static_cast<std::uint16_t>(parts.tm_sec), 0};
    return true;
}

}  // namespace

std::vector<std::string_view> HeaderValues(std::span<const std::string> lines, std::string_view name) {
    std::vector<std::string_view> values;
    for (const auto& line : lines) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view field = TrimmedView(std::string_view(line.data(), colon));
        if (field.size() == name.size() && strncasecmp(field.data(), name.data(), name.size()) == 0)
            values.push_back(TrimmedView(std::string_view(line).substr(colon + 1)));
    }
    return values;
}

bool WriteText(std::string_view text, void* buffer, std::uint32_t* length) {
    if (!length) return Fail(ERROR_INVALID_PARAMETER, false);
    if (!buffer || *length < text.size() + 1) {
        *length = static_cast<std::uint32_t>(text.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER, false);
    }
    std::memcpy(buffer, text.data(), text.size());
    static_cast<char*>(buffer)[text.size()] = '\0';
    *length = static_cast<std::uint32_t>(text.size());
    return true;
}

bool WriteValue(const void* value, std::uint32_t size, void* buffer, std::uint32_t* length) {
    if (!length) return Fail(ERROR_INVALID_PARAMETER, false);
    if (!buffer || *length < size) {
        *length = size;
        return Fail(ERROR_INSUFFICIENT_BUFFER, false);
    }
    std::memcpy(buffer, value, size);
    *length = size;
    return true;
}

}  // namespace internet

using namespace internet;

bool HttpAddRequestHeaders(HINTERNET requestHandle, const std::string& headers, std::uint32_t modifiers) {
    auto request = Lookup<RequestHandle>(requestHandle, {HandleKind::Request});
    if (!request) return false;
    TStringList lines;
    lines.SetText(headers);
    // A line that starts with a blank or a tab continues the one before (a folded value); it
    // joins that line with one space, as a recipient reads a folded field.
    std::vector<std::string> fields;
    for (int i = 0; i < lines.Count(); ++i) {
        const std::string& line = lines[i];
        if (!fields.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
            fields.back() += " " + Trim(line);
        else
            fields.push_back(line);
    }
    for (const std::string& field : fields) {
        const std::string line = Trim(field);
        if (line.empty()) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0 || HasControlCharacter(line))
            return Fail(ERROR_HTTP_INVALID_HEADER, false);
        const std::string name = Trim(line.substr(0, colon));
        auto& list = request->headers;
        const auto existing = std::find_if(list.begin(), list.end(), [&](const std::string& header) {
            const auto c = header.find(':');
            return SameText(Trim(header.substr(0, c)), name);
        });
        if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
            if (existing != list.end()) list.erase(existing);
            if (!Trim(line.substr(colon + 1)).empty()) list.push_back(line);
        } else if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
            if (existing != list.end()) return Fail(ERROR_HTTP_HEADER_ALREADY_EXISTS, false);
            list.push_back(line);
        } else {
            list.push_back(line);
        }
    }
    return true;
}

bool HttpQueryInfo(HINTERNET requestHandle, std::uint32_t infoLevel, void* buffer, std::uint32_t* length,
                   std::uint32_t* index) {
    auto request = Lookup<RequestHandle>(requestHandle, {HandleKind::Request});
    if (!request) return false;
    const std::uint32_t level = infoLevel & 0xFFFF;
    const bool asNumber = infoLevel & HTTP_QUERY_FLAG_NUMBER;
    const bool asTime = infoLevel & HTTP_QUERY_FLAG_SYSTEMTIME;

    // The transfer, kept here, keeps its lines.
    std::shared_ptr<TInternetTransfer> transfer;
    const std::vector<std::string>* source = &request->headers;
    if (!(infoLevel & HTTP_QUERY_FLAG_REQUEST_HEADERS)) {
        transfer = request->Transfer();
        if (!transfer || transfer->ResponseLines().empty()) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE, false);
        source = &transfer->ResponseLines();
    }
    const std::vector<std::string>& lines = *source;

    const bool statusLine = !lines.empty() && lines.front().rfind("HTTP/", 0) == 0;
    if (level == HTTP_QUERY_RAW_HEADERS_CRLF || level == HTTP_QUERY_RAW_HEADERS) {
        // CR LF after each line and an empty line at the end, or a NUL after each line.
        const std::string separator = level == HTTP_QUERY_RAW_HEADERS_CRLF ? "\r\n" : std::string(1, '\0');
        std::string text;
        for (const auto& line : lines) text += line + separator;
        if (level == HTTP_QUERY_RAW_HEADERS_CRLF) text += separator;
        if (asNumber || asTime) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST, false);
        return WriteText(text, buffer, length);
    }
    // A view into the lines, which the transfer kept here keeps.
    std::string_view text;
    if (level == HTTP_QUERY_STATUS_CODE || level == HTTP_QUERY_STATUS_TEXT || level == HTTP_QUERY_VERSION) {
        if (!statusLine) return Fail(ERROR_HTTP_HEADER_NOT_FOUND, false);
        const std::string_view line = lines.front();
        const auto first = line.find(' ');
        const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (level == HTTP_QUERY_VERSION) text = line.substr(0, first);
        if (level == HTTP_QUERY_STATUS_CODE) text = first == std::string::npos ? "" : line.substr(first + 1, second - first - 1);
        if (level == HTTP_QUERY_STATUS_TEXT) text = second == std::string::npos ? "" : line.substr(second + 1);
    } else {
        std::string_view name;
        if (level == HTTP_QUERY_CUSTOM) {
            if (!buffer || !length) return Fail(ERROR_INVALID_PARAMETER, false);
            name = std::string_view(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), *length));
        } else {
            const auto known = HeaderNames().find(level);
            if (known == HeaderNames().end()) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST, false);
            name = known->second;
        }
        const auto values = HeaderValues(std::span<const std::string>(lines).subspan(statusLine ? 1 : 0), name);
        const std::uint32_t occurrence = index ? *index : 0;
        if (occurrence >= values.size()) return Fail(ERROR_HTTP_HEADER_NOT_FOUND, false);
        text = values[occurrence];
    }

    bool ok = false;
    if (asNumber) {
        const std::string digits(text);
        char* end = nullptr;
        const unsigned long long value = std::strtoull(digits.c_str(), &end, 10);
        if (digits.empty() || *end != '\0') return Fail(ERROR_HTTP_INVALID_HEADER, false);
        const std::uint32_t number = static_cast<std::uint32_t>(std::min<unsigned long long>(value, 0xFFFFFFFFu));
        ok = WriteValue(&number, sizeof number, buffer, length);
    } else if (asTime) {
        SYSTEMTIME time{};
        if (!ToSystemTime(std::string(text), time)) return Fail(ERROR_HTTP_INVALID_HEADER, false);
        ok = WriteValue(&time, sizeof time, buffer, length);
    } else {
        ok = WriteText(text, buffer, length);
    }
    if (ok && index) ++*index;
    return ok;
}

}  // namespace nv
