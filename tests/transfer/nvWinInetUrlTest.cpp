#include "norvane/transfer/nvWinInetUrl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "norvane/platform/LastError.h"
#include "norvane/transfer/nvWinInetErrors.h"

namespace nv {
namespace {

// Buffers of the URL parser's sizes, with a record pointing at them.
struct CrackedUrl : TUrlComponentBuffers {
    // Its text pointers lead into the buffers of this same object. A memberwise copy would still
    // point into the source's buffers, so the tests build a new object for each URL.
    URL_COMPONENTS Components;

    // Base and member are both constructed before this body runs, so the pointers can be set here.
    CrackedUrl() { PointAt(Components); }

    bool Crack(const std::string& url) { return InternetCrackUrl(url, Components); }
};

// Puts the error number into the returned text, so a test can expect "<error 12005>" in the same
// way as a URL.
std::string Create(const URL_COMPONENTS& components) {
    char buffer[URL_BUFFER_SIZE] = {};
    std::uint32_t length = sizeof buffer;
    if (!InternetCreateUrl(components, buffer, length)) return "<error " + std::to_string(GetLastError()) + ">";
    // Catches a reported length that counts the NUL or disagrees with the text. It has to be an
    // EXPECT, as the ASSERT macros need a function that returns void.
    EXPECT_EQ(std::string(buffer).size(), length);
    return std::string(buffer, length);
}

// The result is built from the reported length, so a length that is one too large would add a NUL
// to the string and fail the caller's comparison.
std::string Combine(const std::string& base, const std::string& relative) {
    char buffer[URL_BUFFER_SIZE] = {};
    std::uint32_t length = sizeof buffer;
    if (!InternetCombineUrl(base, relative, buffer, length))
        return "<error " + std::to_string(GetLastError()) + ">";
    return std::string(buffer, length);
}

// One URL and the parts expected from it, spelled exactly as in the URL: case, blanks and escapes
// such as "%20" are kept. An empty text stands for a part the URL doesn't have.
struct CrackCase {
    const char* Url;
    // Literal numbers instead of the named constants, so renumbering the schemes makes the rows
    // fail.
    int Scheme;
    const char* SchemeText;
    const char* Host;
    int Port;
    const char* UserName;
    const char* Password;
    const char* UrlPath;
    const char* Extra;
};

TEST(nvWinInetUrlTest, CrackSplitsEveryComponent) {
    const CrackCase cases[] = {
        {"http://example.com", 3, "http", "example.com", 80, "", "", "", ""},
        {"HTTP://Example.com/A", 3, "HTTP", "Example.com", 80, "", "", "/A", ""},
        {"https://h/p?q=1#f", 4, "https", "h", 443, "", "", "/p", "?q=1#f"},
        {"http://h#f?x", 3, "http", "h", 80, "", "", "", "#f?x"},
        {"http://h?q", 3, "http", "h", 80, "", "", "", "?q"},
        {"ftp://u:p@ftp.x.org/dir/file.zip", 1, "ftp", "ftp.x.org", 21, "u", "p", "/dir/file.zip", ""},
        {"ftp://u@h/", 1, "ftp", "h", 21, "u", "", "/", ""},
        {"ftp://u:p@ss@h/", 1, "ftp", "h", 21, "u", "p@ss", "/", ""},
        {"ftp://:p@h/", 1, "ftp", "h", 21, "", "p", "/", ""},
        {"gopher://h/", 2, "gopher", "h", 70, "", "", "/", ""},
        {"http://h:8080/a%20b", 3, "http", "h", 8080, "", "", "/a%20b", ""},
        {"http://h:/a", 3, "http", "h", 80, "", "", "/a", ""},
        {"http://h:80/a b", 3, "http", "h", 80, "", "", "/a b", ""},
        {"http://[::1]:81/", 3, "http", "[::1]", 81, "", "", "/", ""},
        {"http://[::1]/", 3, "http", "[::1]", 80, "", "", "/", ""},
        {"file:///tmp/x", 5, "file", "", 0, "", "", "/tmp/x", ""},
        {"file:/tmp/x", 5, "file", "", 0, "", "", "/tmp/x", ""},
        {"mailto:someone@example.com", 7, "mailto", "", 0, "", "", "someone@example.com", ""},
        {"mailto:a@b.c?subject=hi", 7, "mailto", "", 0, "", "", "a@b.c", "?subject=hi"},
        {"news:comp.lang.c", 6, "news", "", 0, "", "", "comp.lang.c", ""},
        {"news://server/group", 6, "news", "server", 0, "", "", "/group", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        CrackedUrl url;
        // Ends the whole test on failure, because the parts checked below would mean nothing.
        ASSERT_TRUE(url.Crack(c.Url)) << GetLastError();
        EXPECT_EQ(c.Scheme, url.Components.nScheme);
        // Wrapping the buffer in a string makes this compare text; two plain character pointers
        // would be compared by address.
        EXPECT_EQ(c.SchemeText, std::string(url.Scheme));
        EXPECT_EQ(c.Host, std::string(url.Host));
        EXPECT_EQ(c.Port, url.Components.nPort);
        EXPECT_EQ(c.UserName, std::string(url.UserName));
        EXPECT_EQ(c.Password, std::string(url.Password));
        EXPECT_EQ(c.UrlPath, std::string(url.UrlPath));
        EXPECT_EQ(c.Extra, std::string(url.Extra));
        EXPECT_EQ(std::string(c.Host).size(), url.Components.dwHostNameLength);
        EXPECT_EQ(std::string(c.UrlPath).size(), url.Components.dwUrlPathLength);
        EXPECT_EQ(std::string(c.Extra).size(), url.Components.dwExtraInfoLength);
    }
}

// Two codes are told apart. Text that doesn't start with a known scheme is unrecognized, which
// includes "localhost:8080/path" although it has a colon. A known scheme followed by something
// malformed is an invalid URL, such as "http:h/p" without its slashes. Ports 0 and 65536 lie just
// outside the valid range, and "000080" is refused although its value is 80.
TEST(nvWinInetUrlTest, CrackRefusesBadUrls) {
    const struct {
        std::string Url;
        int Error;
    } cases[] = {
        {"", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"example.com/path", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"localhost:8080/path", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"javascript:alert(1)", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"1http://h/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"http:h/p", ERROR_INTERNET_INVALID_URL},
        {"http:///p", ERROR_INTERNET_INVALID_URL},
        {"http://u:p@/p", ERROR_INTERNET_INVALID_URL},
        {"http://h:x/", ERROR_INTERNET_INVALID_URL},
        {"http://h:0/", ERROR_INTERNET_INVALID_URL},
        {"http://h:65536/", ERROR_INTERNET_INVALID_URL},
        {"http://h:000080/", ERROR_INTERNET_INVALID_URL},
        {"http://[::1/", ERROR_INTERNET_INVALID_URL},
        {"http://[::1]x/", ERROR_INTERNET_INVALID_URL},
        {"http://[zz]/", ERROR_INTERNET_INVALID_URL},
        // Control characters and blanks in the host could split a request line or a header.
        {"http://h/a\r\nHost: evil", ERROR_INTERNET_INVALID_URL},
        {"http://h/a\nb", ERROR_INTERNET_INVALID_URL},
        {std::string("http://h/a\0b", 12), ERROR_INTERNET_INVALID_URL},
        {"http://h/a\tb", ERROR_INTERNET_INVALID_URL},
        {"http://h/a\x7f", ERROR_INTERNET_INVALID_URL},
        {"http://u\r\n:p@h/", ERROR_INTERNET_INVALID_URL},
        {"http://evil host/", ERROR_INTERNET_INVALID_URL},
        {"http://h<x>/", ERROR_INTERNET_INVALID_URL},
        {"http://h\\x/", ERROR_INTERNET_INVALID_URL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        CrackedUrl url;
        SetLastError(0);
        EXPECT_FALSE(url.Crack(c.Url));
        EXPECT_EQ(c.Error, GetLastError());
    }
}

// Each component fits with one character less than its buffer and fails with its buffer's size,
// reporting the size it needs; nothing is written past the buffer.
TEST(nvWinInetUrlTest, CrackFailsWhenAComponentDoesNotFitItsBuffer) {
    const struct {
        const char* Name;
        std::uint32_t Size;
        // Builds a URL around the text under test. The leading '/' or '?' counts as part of the
        // path or extra component, so those two rows drop one character of the text to keep the
        // component at the intended size.
        std::string (*Url)(const std::string& text);
        // Selects the length field that belongs to the row's component, so one loop serves all
        // rows.
        std::uint32_t URL_COMPONENTS::*Length;
    } cases[] = {
        {"host", URL_HOST_BUFFER_SIZE, [](const std::string& t) { return "http://" + t + "/"; },
         &URL_COMPONENTS::dwHostNameLength},
        {"user", URL_USER_NAME_BUFFER_SIZE, [](const std::string& t) { return "ftp://" + t + "@h/"; },
         &URL_COMPONENTS::dwUserNameLength},
        {"password", URL_PASSWORD_BUFFER_SIZE,
         [](const std::string& t) { return "ftp://u:" + t + "@h/"; }, &URL_COMPONENTS::dwPasswordLength},
        {"path", URL_PATH_BUFFER_SIZE, [](const std::string& t) { return "http://h/" + t.substr(1); },
         &URL_COMPONENTS::dwUrlPathLength},
        {"extra", URL_EXTRA_BUFFER_SIZE, [](const std::string& t) { return "http://h/?" + t.substr(1); },
         &URL_COMPONENTS::dwExtraInfoLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CrackedUrl fits;
        // Size - 1 characters and the NUL fill the buffer exactly.
        ASSERT_TRUE(fits.Crack(c.Url(std::string(c.Size - 1, 'a'))));
        EXPECT_EQ(c.Size - 1, fits.Components.*c.Length);

        CrackedUrl tooLong;
        SetLastError(0);
        EXPECT_FALSE(tooLong.Crack(c.Url(std::string(c.Size, 'a'))));
        EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
        // Size characters and a NUL need Size + 1. On failure the field holds this needed
        // capacity, while on success it holds the count without the NUL.
        EXPECT_EQ(c.Size + 1, tooLong.Components.*c.Length);
    }
}

// Only the host gets a buffer; the other pointers stay as the record's constructor leaves them.
// Scheme and port are numbers in the record itself and are filled in without being asked for.
TEST(nvWinInetUrlTest, CrackFillsOnlyTheComponentsAskedFor) {
    char host[8] = {};
    URL_COMPONENTS components;
    components.lpszHostName = host;
    components.dwHostNameLength = sizeof host;
    components.dwUrlPathLength = 99;  // no buffer: not returned
    ASSERT_TRUE(InternetCrackUrl("https://abc:99/x?y", components));
    EXPECT_STREQ("abc", host);
    EXPECT_EQ(INTERNET_SCHEME_HTTPS, components.nScheme);
    EXPECT_EQ(99, components.nPort);
    // The stale 99 must be cleared, or a caller could take it for the length of a path that was
    // never returned.
    EXPECT_EQ(0u, components.dwUrlPathLength);
}

// One record is changed step by step, so each expectation depends on the fields set before it and
// the order matters. As long as a length is left at its default, the text is read up to its NUL.
TEST(nvWinInetUrlTest, CreateComposesTheRecord) {
    char host[] = "h";
    char user[] = "u";
    char password[] = "p";
    char path[] = "/a b";
    char extra[] = "?q";
    // Matches no scheme, so it would be visible in the result if the text were used in place of
    // the number.
    char scheme[] = "whatever";

    URL_COMPONENTS c;
    c.nScheme = INTERNET_SCHEME_HTTP;
    c.lpszHostName = host;
    c.nPort = 80;
    // 80 is the default port of http and is left out; 8080 below is written.
    EXPECT_EQ("http://h", Create(c));

    c.lpszUrlPath = path;
    c.lpszExtraInfo = extra;
    c.nPort = 8080;
    EXPECT_EQ("http://h:8080/a b?q", Create(c));

    c.lpszUserName = user;
    c.nPort = 0;  // the scheme's default
    // Without a password the user name is written without a colon. The blank in the path is passed
    // through and not escaped.
    EXPECT_EQ("http://u@h/a b?q", Create(c));
    c.lpszPassword = password;
    EXPECT_EQ("http://u:p@h/a b?q", Create(c));

    // A password without a user name is not written.
    c.lpszUserName = nullptr;
    EXPECT_EQ("http://h/a b?q", Create(c));

    // The scheme number wins over the scheme text; its default port is left out.
    c.lpszScheme = scheme;
    c.nScheme = INTERNET_SCHEME_HTTPS;
    c.nPort = 443;
    EXPECT_EQ("https://h/a b?q", Create(c));
    c.nPort = 80;
    // 80 is the default of http but not of https, so here it has to be written.
    EXPECT_EQ("https://h:80/a b?q", Create(c));

    // Lengths bound the texts.
    c.dwUrlPathLength = 2;
    c.dwHostNameLength = 1;
    // Two characters of "/a b" leave "/a". The host's bound equals its whole text, and the extra
    // part has no bound and stays complete.
    EXPECT_EQ("https://h:80/a?q", Create(c));
}

// Missing separators are supplied: "file.zip" gets its '/' and "a=1" its '?'. A mailto address has
// no host part, so its path follows the colon unchanged.
TEST(nvWinInetUrlTest, CreateKeepsTheUrlShapeWhateverTheRecordHolds) {
    char host[] = "h";
    char path[] = "file.zip";
    char extra[] = "a=1";
    char mail[] = "someone@example.com";
    char scheme[] = "svn";

    URL_COMPONENTS c;
    c.nScheme = INTERNET_SCHEME_FTP;
    c.lpszHostName = host;
    c.lpszUrlPath = path;
    c.lpszExtraInfo = extra;
    EXPECT_EQ("ftp://h/file.zip?a=1", Create(c));

    URL_COMPONENTS mailto;
    mailto.nScheme = INTERNET_SCHEME_MAILTO;
    mailto.lpszUrlPath = mail;
    EXPECT_EQ("mailto:someone@example.com", Create(mailto));

    // An unnumbered scheme is written from its text.
    URL_COMPONENTS other;
    other.lpszScheme = scheme;
    other.lpszHostName = host;
    // A scheme without a number has no default port to compare with, so the port is written.
    other.nPort = 3690;
    EXPECT_EQ("svn://h:3690", Create(other));
    other.lpszScheme = nullptr;
    // With neither a numbered scheme nor a scheme text there is nothing to start the URL with,
    // which gives the unrecognized scheme error.
    EXPECT_EQ("<error 12006>", Create(other));
}

// A '/' or ':' inside the host would move the boundary to the path or add a port, and a line break
// would start a new header line. Such a record is refused as an invalid URL, not escaped.
TEST(nvWinInetUrlTest, CreateRefusesComponentsThatWouldSplitARequest) {
    const struct {
        const char* Host;
        const char* Path;
    } cases[] = {
        {"evil host", "/"},
        {"h\r\nX-Injected: 1", "/"},
        {"h/x", "/"},
        {"h:81", "/"},
        {"h", "/a\r\nX-Injected: 1"},
        {"h", "/a\tb"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Host);
        // The record takes writable pointers, so the literals are copied. Both copies must outlive
        // the call to Create.
        std::string host = item.Host;
        std::string path = item.Path;
        URL_COMPONENTS c;
        c.nScheme = INTERNET_SCHEME_HTTP;
        c.lpszHostName = host.data();
        c.dwHostNameLength = static_cast<std::uint32_t>(host.size());
        c.lpszUrlPath = path.data();
        c.dwUrlPathLength = static_cast<std::uint32_t>(path.size());
        EXPECT_EQ("<error 12005>", Create(c));
    }
}

TEST(nvWinInetUrlTest, CreateReportsTheSizeItNeeds) {
    char host[] = "example.com";
    URL_COMPONENTS c;
    c.nScheme = INTERNET_SCHEME_HTTP;
    c.lpszHostName = host;
    // Not initialised, so the string comparison below depends on the call writing the NUL itself.
    char buffer[19];
    std::uint32_t length = sizeof buffer;  // "http://example.com" and its NUL need 19
    ASSERT_TRUE(InternetCreateUrl(c, buffer, length));
    EXPECT_EQ(18u, length);
    EXPECT_STREQ("http://example.com", buffer);

    // One byte too small: the 18 characters would fit but their NUL would not.
    char small[18] = {};
    length = sizeof small;
    SetLastError(0);
    EXPECT_FALSE(InternetCreateUrl(c, small, length));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(19u, length);
    // The buffer was zeroed, so this shows that no shortened URL was left at its start.
    EXPECT_EQ('\0', small[0]);
}

// RFC 3986, section 5.4, against its base; "http:g" resolves as browsers do.
TEST(nvWinInetUrlTest, CombineResolvesTheReferenceExamples) {
    // A relative path replaces the part after the base's last '/', so "../g" becomes "/b/c/../g"
    // and then "/b/g". Steps above the root are dropped: "../../../g" gives "/g".
    const char* const base = "http://a/b/c/d;p?q";
    // An empty reference or a bare fragment keeps the base's query; a reference with a path or a
    // query of its own does not. Dot segments are removed from the path only, so "g?y/../x" keeps
    // them in its query.
    const struct {
        const char* Relative;
        const char* Expected;
    } cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http://a/b/c/g"},
        // Beyond the RFC's list.
        {"https://x/y/../z", "https://x/z"},
        {"g?a b#c d", "http://a/b/c/g?a b#c d"},
        {"g?%41", "http://a/b/c/g?%41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Relative);
        EXPECT_EQ(c.Expected, Combine(base, c.Relative));
    }
}

// With a host but no path in the base, the merge has to insert the '/', or "g" would run into the
// host name. An empty reference adds no slash.
TEST(nvWinInetUrlTest, CombineMergesWithAnEmptyBasePath) {
    EXPECT_EQ("http://a/g", Combine("http://a", "g"));
    EXPECT_EQ("http://a?q", Combine("http://a?q", ""));
}

// A base without a scheme is refused even when it looks like a host name.
TEST(nvWinInetUrlTest, CombineNeedsAnAbsoluteBaseAndRoom) {
    EXPECT_EQ("<error 12006>", Combine("www.x.com/a/", "g"));
    EXPECT_EQ("<error 12006>", Combine("", "g"));

    char buffer[10] = {};
    std::uint32_t length = sizeof buffer;
    SetLastError(0);
    EXPECT_FALSE(InternetCombineUrl("http://a/b", "cdef", buffer, length));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // "cdef" replaces "b", giving 13 characters; with the NUL that is 14, more than the 10
    // available.
    EXPECT_EQ(std::string("http://a/cdef").size() + 1, length);
    EXPECT_EQ('\0', buffer[0]);
}

TEST(nvWinInetUrlTest, SetUrlComponentTextReplacesTheTextOrChangesNothing) {
    char buffer[8];
    // Filled with a visible character, so bytes the call leaves untouched would show up.
    std::memset(buffer, 'x', sizeof buffer);
    // Only an output here, as the capacity is passed separately; the 99 must be overwritten.
    std::uint32_t length = 99;
    ASSERT_TRUE(SetUrlComponentText(buffer, sizeof buffer, length, "abc"));
    EXPECT_EQ(3u, length);
    // The whole rest of the buffer is zeroed, so nothing of an earlier, longer text remains behind
    // the new one.
    EXPECT_EQ(std::string("abc\0\0\0\0\0", 8), std::string(buffer, 8));

    SetLastError(0);
    EXPECT_FALSE(SetUrlComponentText(buffer, sizeof buffer, length, "12345678"));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // Unlike cracking and composing, a failure here does not report the needed size; the length
    // still describes the old text.
    EXPECT_EQ(3u, length);
    EXPECT_STREQ("abc", buffer);
    // Seven characters and the NUL fill the eight bytes exactly.
    ASSERT_TRUE(SetUrlComponentText(buffer, sizeof buffer, length, "1234567"));
    EXPECT_STREQ("1234567", buffer);
}

// A port of 0 means that the scheme has no default, and an empty name that the number alone cannot
// name a scheme.
TEST(nvWinInetUrlTest, SchemeNamesAndDefaultPorts) {
    EXPECT_EQ(21, DefaultPortOfScheme(INTERNET_SCHEME_FTP));
    EXPECT_EQ(70, DefaultPortOfScheme(INTERNET_SCHEME_GOPHER));
    EXPECT_EQ(80, DefaultPortOfScheme(INTERNET_SCHEME_HTTP));
    EXPECT_EQ(443, DefaultPortOfScheme(INTERNET_SCHEME_HTTPS));
    EXPECT_EQ(0, DefaultPortOfScheme(INTERNET_SCHEME_MAILTO));
    EXPECT_EQ(0, DefaultPortOfScheme(INTERNET_SCHEME_UNKNOWN));
    EXPECT_EQ("https", SchemeName(INTERNET_SCHEME_HTTPS));
    EXPECT_EQ("", SchemeName(INTERNET_SCHEME_DEFAULT));
}

}  // namespace
}  // namespace nv
