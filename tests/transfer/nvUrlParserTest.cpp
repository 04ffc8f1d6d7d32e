#include "norvane/transfer/nvUrlParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "norvane/platform/LastError.h"
#include "norvane/transfer/nvWinInetErrors.h"

namespace nv {
namespace {

struct ParseCase {
    const char* Url;
    const char* Expected;  // the rebuilt URL
    int Scheme;
    const char* Host;
    int Port;
    const char* UserName;
    const char* Password;
    const char* UrlPath;
    const char* Extra;
};

TEST(nvUrlParserTest, ParseSplitsAndRebuilds) {
    const ParseCase cases[] = {
        {"ftp://user:secret@ftp.example.com/dir/file.zip",
         "ftp://user:secret@ftp.example.com/dir/file.zip", 1, "ftp.example.com", 21, "user",
         "secret", "/dir/file.zip", ""},
        {"http://www.example.com:80/my dir/file name.zip",
         "http://www.example.com/my%20dir/file%20name.zip", 3, "www.example.com", 80, "", "",
         "/my dir/file name.zip", ""},
        {"http://www.example.com:8080/a", "http://www.example.com:8080/a", 3, "www.example.com",
         8080, "", "", "/a", ""},
        {"https://h:443/", "https://h/", 4, "h", 443, "", "", "/", ""},
        {"https://h:80/", "https://h:80/", 4, "h", 80, "", "", "/", ""},
        {"gopher://h:70/", "gopher://h/", 2, "h", 70, "", "", "/", ""},
        // No scheme: taken as http.
        {"www.example.com/path/file.zip", "http://www.example.com/path/file.zip", 3,
         "www.example.com", 80, "", "", "/path/file.zip", ""},
        {"localhost:8080/x", "http://localhost:8080/x", 3, "localhost", 8080, "", "", "/x", ""},
        {"http://www.example.com", "http://www.example.com", 3, "www.example.com", 80, "", "", "",
         ""},
        {"HTTPS://Host/P?Q#F", "https://Host/P?Q#F", 4, "Host", 443, "", "", "/P", "?Q#F"},
        {"http://h/p?a b", "http://h/p?a%20b", 3, "h", 80, "", "", "/p", "?a b"},
        {"http://u@h/", "http://u@h/", 3, "h", 80, "u", "", "/", ""},
        {"mailto:someone@example.com", "mailto:someone@example.com", 7, "", 0, "", "",
         "someone@example.com", ""},
        {"news:comp.lang.c", "news:comp.lang.c", 6, "", 0, "", "", "comp.lang.c", ""},
        // An empty authority before a path that starts with "//" stays, or the path's first
        // segment would become the host.
        {"mailto:////x", "mailto:////x", 7, "", 0, "", "", "//x", ""},
        {"news://///a/b", "news://///a/b", 6, "", 0, "", "", "///a/b", ""},
        {"file:///tmp/x", "file:///tmp/x", 5, "", 0, "", "", "/tmp/x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        TnvUrlParser parser;
        EXPECT_EQ(c.Expected, parser.Parse(c.Url));
        EXPECT_EQ(c.Expected, parser.URL());
        EXPECT_EQ(c.Scheme, parser.Scheme());
        EXPECT_EQ(c.Host, parser.Host());
        EXPECT_EQ(c.Port, parser.Port());
        EXPECT_EQ(c.UserName, parser.UserName());
        EXPECT_EQ(c.Password, parser.Password());
        EXPECT_EQ(c.UrlPath, parser.UrlPath());
        EXPECT_EQ(c.Extra, parser.Extra());
    }
}

TEST(nvUrlParserTest, ParseFailsWithAnEmptyResultAndTheReason) {
    const struct {
        std::string Url;
        int Error;
    } cases[] = {
        {"", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"http://", ERROR_INTERNET_INVALID_URL},
        {"http://h:99999/", ERROR_INTERNET_INVALID_URL},
        {"javascript:alert(1)", ERROR_INTERNET_INVALID_URL},  // retried as http: bad port
        {"http://h/a\r\nX-Injected: 1", ERROR_INTERNET_INVALID_URL},
        {"h/a\r\nX-Injected: 1", ERROR_INTERNET_INVALID_URL},
        {std::string("http://h/a\0.zip", 15), ERROR_INTERNET_INVALID_URL},
        {"http://h/a\tb", ERROR_INTERNET_INVALID_URL},
        {"http://a b/", ERROR_INTERNET_INVALID_URL},
        {"ftp://" + std::string(128, 'u') + "@h/", ERROR_INSUFFICIENT_BUFFER},
        {"ftp://u:" + std::string(128, 'p') + "@h/", ERROR_INSUFFICIENT_BUFFER},
        {"http://" + std::string(256, 'h') + "/", ERROR_INSUFFICIENT_BUFFER},
        {"http://h/" + std::string(2047, 'p'), ERROR_INSUFFICIENT_BUFFER},
        {"http://h/?" + std::string(4095, 'e'), ERROR_INSUFFICIENT_BUFFER},
        // Every component fits, but the rebuilt URL is longer than 2054 characters.
        {"http://h/" + std::string(2046, 'p'), ERROR_INSUFFICIENT_BUFFER},
        {"http://h/?" + std::string(2100, 'e'), ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url.substr(0, 40));
        TnvUrlParser parser;
        parser.Parse("ftp://u:p@h:99/x?y");
        SetLastError(0);
        EXPECT_EQ("", parser.Parse(c.Url));
        EXPECT_EQ("", parser.URL());
        EXPECT_EQ(c.Error, GetLastError());
    }
}

TEST(nvUrlParserTest, ComponentsUpToTheirBufferSizesParse) {
    TnvUrlParser parser;
    const std::string user(127, 'u');
    const std::string password(127, 'p');
    EXPECT_EQ("ftp://" + user + ":" + password + "@h/", parser.Parse("ftp://" + user + ":" + password + "@h/"));
    EXPECT_EQ(user, parser.UserName());
    EXPECT_EQ(password, parser.Password());

    const std::string host(255, 'h');
    EXPECT_EQ("http://" + host, parser.Parse("http://" + host));
    EXPECT_EQ(host, parser.Host());

    // "http://h/" and 2045 more characters: 2054, the longest URL that can be rebuilt.
    const std::string longest = "http://h/" + std::string(2045, 'p');
    EXPECT_EQ(longest, parser.Parse(longest));
}

// Records what a handler saw and lets a test change the record.
class ParsingHandlerTest : public ::testing::Test {
protected:
    TnvUrlParser parser;
    int calls = 0;

    void Handle(std::function<void(URL_COMPONENTS&)> change) {
        parser.OnUrlParsing = [this, change](TnvUrlParser& sender, URL_COMPONENTS& components) {
            EXPECT_EQ(&parser, &sender);
            ++calls;
            change(components);
        };
    }
};

TEST_F(ParsingHandlerTest, ClearedCredentialsLeaveTheUrl) {
    Handle([](URL_COMPONENTS& c) {
        EXPECT_STREQ("user", c.lpszUserName);
        c.lpszUserName[0] = '\0';
    });
    EXPECT_EQ("ftp://h/f", parser.Parse("ftp://user:secret@h/f"));
    EXPECT_EQ(1, calls);
    EXPECT_EQ("", parser.UserName());
    // The password stays known, but without a user name it is not written.
    EXPECT_EQ("secret", parser.Password());
}

TEST_F(ParsingHandlerTest, EditedComponentsReachTheFieldsAndTheUrl) {
    Handle([](URL_COMPONENTS& c) {
        ASSERT_TRUE(SetUrlComponentText(c.lpszHostName, URL_HOST_BUFFER_SIZE, c.dwHostNameLength,
                                        "other.example.com"));
        ASSERT_TRUE(SetUrlComponentText(c.lpszUserName, URL_USER_NAME_BUFFER_SIZE,
                                        c.dwUserNameLength, "anna"));
        ASSERT_TRUE(SetUrlComponentText(c.lpszUrlPath, URL_PATH_BUFFER_SIZE, c.dwUrlPathLength, "/p"));
        ASSERT_TRUE(SetUrlComponentText(c.lpszExtraInfo, URL_EXTRA_BUFFER_SIZE,
                                        c.dwExtraInfoLength, "a=1"));
        c.nPort = 8443;
    });
    EXPECT_EQ("https://anna@other.example.com:8443/p?a=1", parser.Parse("https://h/x"));
    EXPECT_EQ("other.example.com", parser.Host());
    EXPECT_EQ("anna", parser.UserName());
    EXPECT_EQ(8443, parser.Port());
    EXPECT_EQ("a=1", parser.Extra());
    EXPECT_EQ("/p?a=1", parser.RequestUri());
}

TEST_F(ParsingHandlerTest, SchemeNumberChangesTheUrlButNotScheme) {
    Handle([](URL_COMPONENTS& c) { c.nScheme = INTERNET_SCHEME_HTTPS; });
    // The record still holds port 80, which is not the new scheme's default.
    EXPECT_EQ("https://h:80/x", parser.Parse("http://h/x"));
    EXPECT_EQ(INTERNET_SCHEME_HTTP, parser.Scheme());
}

TEST_F(ParsingHandlerTest, InjectedControlCharactersFailTheParse) {
    Handle([](URL_COMPONENTS& c) {
        SetUrlComponentText(c.lpszHostName, URL_HOST_BUFFER_SIZE, c.dwHostNameLength, "h\r\nX: 1");
    });
    EXPECT_EQ("", parser.Parse("http://h/x"));
    EXPECT_EQ(ERROR_INTERNET_INVALID_URL, GetLastError());
    EXPECT_EQ("", parser.URL());
}

TEST_F(ParsingHandlerTest, AnUnterminatedBufferFailsTheParse) {
    Handle([](URL_COMPONENTS& c) {
        std::memset(c.lpszUserName, 'u', URL_USER_NAME_BUFFER_SIZE);
        c.dwUserNameLength = 0;
    });
    EXPECT_EQ("", parser.Parse("ftp://a@h/x"));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
}

TEST_F(ParsingHandlerTest, HandlerExceptionsPassOut) {
    Handle([](URL_COMPONENTS&) { throw std::runtime_error("refused"); });
    EXPECT_THROW(parser.Parse("http://h/"), std::runtime_error);
}

TEST_F(ParsingHandlerTest, NoHandlerCallWhenTheSplitFails) {
    Handle([](URL_COMPONENTS&) {});
    EXPECT_EQ("", parser.Parse("http://"));
    EXPECT_EQ(0, calls);
}

TEST(nvUrlParserTest, AssignCopiesTheParsedStateButNotTheEvent) {
    TnvUrlParser source;
    int calls = 0;
    source.OnUrlParsing = [&calls](TnvUrlParser&, URL_COMPONENTS&) { ++calls; };
    source.Parse("ftp://u:p@h:2121/d/f?x");
    ASSERT_EQ(1, calls);

    TnvUrlParser copy;
    copy.Assign(source);
    EXPECT_EQ(source.URL(), copy.URL());
    EXPECT_EQ("h", copy.Host());
    EXPECT_EQ("u", copy.UserName());
    EXPECT_EQ("p", copy.Password());
    EXPECT_EQ("/d/f", copy.UrlPath());
    EXPECT_EQ("?x", copy.Extra());
    EXPECT_EQ(2121, copy.Port());
    EXPECT_EQ(INTERNET_SCHEME_FTP, copy.Scheme());
    EXPECT_FALSE(copy.OnUrlParsing);
}

TEST(nvUrlParserTest, RequestUri) {
    const struct {
        const char* Url;
        const char* Expected;
    } cases[] = {
        {"http://h", "/"},
        {"http://h/", "/"},
        {"http://h/p?a=1", "/p?a=1"},
        {"http://h/a b/c?d e", "/a%20b/c?d%20e"},
        {"http://h?q", "/?q"},
        {"http://h/p#frag", "/p"},
        {"http://h/p?x#frag", "/p?x"},
        {"http://*", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        TnvUrlParser parser;
        ASSERT_NE("", parser.Parse(c.Url));
        EXPECT_EQ(c.Expected, parser.RequestUri());
    }
}

TEST(nvUrlParserTest, RequestUriAddsTheQuestionMarkOnce) {
    const char* const extras[] = {"a=1", "?a=1"};
    for (const char* extra : extras) {
        SCOPED_TRACE(extra);
        TnvUrlParser parser;
        parser.OnUrlParsing = [extra](TnvUrlParser&, URL_COMPONENTS& c) {
            SetUrlComponentText(c.lpszExtraInfo, URL_EXTRA_BUFFER_SIZE, c.dwExtraInfoLength, extra);
        };
        parser.Parse("http://h/p");
        EXPECT_EQ("/p?a=1", parser.RequestUri());
    }
}

TEST(nvUrlParserTest, GetLocalFileName) {
    const struct {
        const char* Url;
        const char* Folder;
        const char* Expected;
    } cases[] = {
        {"http://h/d/f.zip", "/tmp/dl", "/tmp/dl/f.zip"},
        {"http://h/d/f.zip", "/tmp/dl/", "/tmp/dl/f.zip"},
        {"http://h/d/f.zip", "", "f.zip"},
        {"http://h/d/f.zip?x=1", "/tmp/dl", "/tmp/dl/f.zip"},
        {"www.h.com/a b.zip", "dl", "dl/a b.zip"},
        {"http://h/d/", "/tmp/dl", "/tmp/dl/"},
        {"http://h", "/tmp/dl", "/tmp/dl/"},
        {"http://", "/tmp/dl", "/tmp/dl"},
        {"http://h/a\r\n", "/tmp/dl", "/tmp/dl"},
        // Never a name that leaves the folder.
        {"http://h/d/..", "/tmp/dl", "/tmp/dl/"},
        {"http://h/.", "/tmp/dl", "/tmp/dl/"},
        {"http://h/..%2f..%2fetc", "/tmp/dl", "/tmp/dl/..%2f..%2fetc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        TnvUrlCorrector corrector;
        EXPECT_EQ(c.Expected, corrector.GetLocalFileName(c.Url, c.Folder));
    }
}

TEST(nvUrlParserTest, CorrectorPutsTheLocalFileNameInThePath) {
    const struct {
        const char* Url;
        const char* LocalFile;
        const char* Expected;
        const char* UrlPath;
    } cases[] = {
        {"http://h/d/old.zip?x", "/home/u/new name.zip", "http://h/d/new%20name.zip?x",
         "/d/new name.zip"},
        {"http://h/d/", "f.zip", "http://h/d/f.zip", "/d/f.zip"},
        {"http://h", "/x/f.zip", "http://h/f.zip", "/f.zip"},
        {"ftp://u:p@h/a/b/c", "/x/", "ftp://u:p@h/a/b/", "/a/b/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        TnvUrlCorrector corrector;
        corrector.SetCorrectFileName(true);
        corrector.SetLocalFile(c.LocalFile);
        std::string seen;
        corrector.OnUrlParsing = [&seen](TnvUrlParser&, URL_COMPONENTS& components) {
            seen = components.lpszUrlPath;
        };
        EXPECT_EQ(c.Expected, corrector.Parse(c.Url));
        EXPECT_EQ(c.UrlPath, corrector.UrlPath());
        EXPECT_EQ(c.UrlPath, seen);  // the handler sees the corrected path
    }
}

TEST(nvUrlParserTest, CorrectorLeavesThePathAloneWhenOff) {
    TnvUrlCorrector corrector;
    corrector.SetLocalFile("/x/other.zip");
    EXPECT_FALSE(corrector.CorrectFileName());
    EXPECT_EQ("http://h/d/f.zip", corrector.Parse("http://h/d/f.zip"));
}

TEST(nvUrlParserTest, CorrectorFailsWhenTheNewPathDoesNotFit) {
    TnvUrlCorrector corrector;
    corrector.SetCorrectFileName(true);
    corrector.SetLocalFile("/x/" + std::string(100, 'n'));
    SetLastError(0);
    EXPECT_EQ("", corrector.Parse("http://h/" + std::string(1990, 'd') + "/f"));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
}

TEST(nvUrlParserTest, CombineUrl) {
    const char* const base = "http://h/updates/webupdate.xml";
    const struct {
        std::string Relative;
        const char* Base;
        const char* Expected;
    } cases[] = {
        {"file.zip", base, "http://h/updates/file.zip"},
        {"sub dir/f.zip", base, "http://h/updates/sub%20dir/f.zip"},
        {"../other/f.zip?v=1#top", base, "http://h/other/f.zip?v=1#top"},
        {"/root.zip", base, "http://h/root.zip"},
        {"HTTP://Other:80/x/./y/../z.zip", base, "http://Other/x/z.zip"},
        {"ftp://u:p@f/file", base, "ftp://u:p@f/file"},
        {"https://s:8443/a", base, "https://s:8443/a"},
        // Results that do not parse, and a base without a scheme.
        {"g:h", base, ""},
        {"f.zip", "h/updates/webupdate.xml", ""},
        {std::string("f\0.zip", 6), base, ""},
        {"f\r\n.zip", base, ""},
        {std::string(3000, 'a'), base, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Relative.substr(0, 40));
        EXPECT_EQ(c.Expected, CombineUrl(c.Relative, c.Base));
    }
}

}  // namespace
}  // namespace nv
