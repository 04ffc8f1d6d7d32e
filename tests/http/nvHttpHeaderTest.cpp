/*
 * Sets, assigns and parses header values and compares the lines a header then writes and the
 * change reports it sends. Values go in through setters, Assign or ParseFields and come out
 * through AssignHeader, which Written wraps. Parsing needs an index that BuildFieldIndex has made
 * from the same lines first. HeaderFixture counts reports where their number matters. The last
 * test closes the circle by parsing what a header has written.
 */
#include "norvane/http/nvHttpHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Exception.h"

namespace nv {
namespace {

// Copies the list into a vector, which googletest can compare with == and print whole when a check
// fails.
std::vector<std::string> Lines(const TStringList& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
    return lines;
}

// Starts from a fresh list on each call, so the result holds nothing from an earlier one.
std::vector<std::string> Written(TnvHttpEntityHeader& header) {
    TStringList lines;
    header.AssignHeader(lines);
    return Lines(lines);
}

// Counts the header's change reports.
struct HeaderFixture {
    TnvHttpRequestHeader header;
    int changes = 0;
    // The handler captures this, so a fixture has to stay where it was built: the lambda would go
    // on counting at the old address.
    HeaderFixture() {
        header.OnHeaderChanged = [this](TnvHttpEntityHeader&) { ++changes; };
    }
};

TEST(HttpHeaderTest, ANewRequestHeaderWritesOnlyAccept) {
    TnvHttpRequestHeader header;
    EXPECT_EQ(Written(header), (std::vector<std::string>{"Accept: */*"}));
    TnvHttpEntityHeader entity;
    EXPECT_TRUE(Written(entity).empty());
    // The 22 names of a request header are these 12 plus 10 of its own, which agrees with the ten
    // lines from Accept to Proxy-Authorization in the next test.
    EXPECT_EQ(entity.KnownFields().Count(), 12);
    EXPECT_EQ(header.KnownFields().Count(), 22);  // each name once
}

TEST(HttpHeaderTest, FieldsAreWrittenInTheirOrderWithExtraLinesLast) {
    TnvHttpRequestHeader header;
    // The setters run in the exact reverse of the expected lines, so the order of calls cannot
    // produce the result. Boundary and character set get no lines of their own but end up as
    // parameters of Content-Type.
    header.ExtraFields().Add("X-Trace: 7");
    header.SetProxyConnection("keep-alive");
    header.SetConnection("close");
    header.SetCacheControl("no-cache");
    header.SetTransferEncoding("chunked");
    header.SetLastModified("lm");
    header.SetExpires("ex");
    header.SetDate("d");
    header.SetCharSet("utf-8");
    header.SetBoundary("XYZ");
    header.SetContentType("multipart/form-data");
    header.SetContentVersion("1");
    header.SetContentLength("12");
    header.SetContentLanguage("en");
    header.SetContentEncoding("gzip");
    header.SetProxyAuthorization("Basic cA==");
    header.SetAuthorization("Basic dQ==");
    header.SetUserAgent("agent");
    header.SetHost("example.org");
    header.SetReferer("http://r/");
    header.SetRange("bytes=0-1");
    header.SetAcceptLanguage("de");
    header.SetAcceptEncoding("gzip");
    header.SetAcceptCharSet("utf-8");
    header.SetAccept("text/html");
    const std::vector<std::string> expected = {
        "Accept: text/html", "Accept-Charset: utf-8", "Accept-Encoding: gzip", "Accept-Language: de",
        "Range: bytes=0-1", "Referer: http://r/", "Host: example.org", "User-Agent: agent",
        "Authorization: Basic dQ==", "Proxy-Authorization: Basic cA==", "Content-Encoding: gzip",
        "Content-Language: en", "Content-Length: 12", "Content-Version: 1",
        "Content-Type: multipart/form-data; boundary=XYZ; charset=utf-8", "Date: d", "Expires: ex",
        "Last-Modified: lm", "Transfer-Encoding: chunked", "Cache-Control: no-cache", "Connection: close",
        "Proxy-Connection: keep-alive", "X-Trace: 7"};
    EXPECT_EQ(Written(header), expected);
}

TEST(HttpHeaderTest, ContentTypeParametersNeedAContentType) {
    // In the first row the type is empty, so boundary and character set write no line at all. The
    // other rows each leave one parameter empty, and it is left out together with its name.
    const struct {
        const char* contentType;
        const char* boundary;
        const char* charSet;
        std::vector<std::string> lines;
    } cases[] = {
        {"", "B", "utf-8", {}},
        {"text/plain", "", "utf-8", {"Content-Type: text/plain; charset=utf-8"}},
        {"multipart/form-data", "B", "", {"Content-Type: multipart/form-data; boundary=B"}},
    };
    for (const auto& c : cases) {
        TnvHttpEntityHeader header;
        header.SetContentType(c.contentType);
        header.SetBoundary(c.boundary);
        header.SetCharSet(c.charSet);
        EXPECT_EQ(Written(header), c.lines) << c.contentType;
    }
}

TEST(HttpHeaderTest, AMultiLineValueIsFoldedWithTabs) {
    TnvHttpRequestHeader header;
    header.SetAccept("");
    header.SetUserAgent("first\r\nsecond\r\n");
    EXPECT_EQ(Written(header), (std::vector<std::string>{"User-Agent: first", "\tsecond"}));
}

TEST(HttpHeaderTest, ChangeReportsFollowValuesAndBrackets) {
    HeaderFixture f;
    f.header.SetHost("a");
    f.header.SetHost("a");  // the same value: no report
    f.header.SetHost("A");  // compared case-sensitively
    EXPECT_EQ(f.changes, 2);

    // Brackets nest: the three setters and the inner EndUpdate raise no report, and the outer
    // EndUpdate raises a single one, taking the count from 2 to 3.
    f.header.BeginUpdate();
    f.header.SetHost("b");
    f.header.SetReferer("r");
    f.header.BeginUpdate();
    f.header.SetRange("x");
    f.header.EndUpdate();
    EXPECT_EQ(f.changes, 2);
    f.header.EndUpdate();
    EXPECT_EQ(f.changes, 3);  // one at the outermost end

    f.header.BeginUpdate();
    f.header.EndUpdate();
    EXPECT_EQ(f.changes, 4);  // a bracket reports even when nothing changed

    f.header.Clear();
    EXPECT_EQ(f.changes, 5);
    f.header.Clear();  // already clear: still one report
    EXPECT_EQ(f.changes, 6);
    EXPECT_EQ(f.header.Accept(), "*/*");
    EXPECT_EQ(f.header.Host(), "");

    // Adding straight to the list counts as a change of the header. Replacing the list with two
    // lines counts once, not once per line.
    f.header.ExtraFields().Add("X-A: 1");
    EXPECT_EQ(f.changes, 7);
    f.header.SetExtraFields(TStringList{"X-B: 2", "X-C: 3"});
    EXPECT_EQ(f.changes, 8);
    EXPECT_EQ(Lines(f.header.ExtraFields()), (std::vector<std::string>{"X-B: 2", "X-C: 3"}));
}

TEST(HttpHeaderTest, AssignCopiesWhatTheSourceHasInOneReport) {
    TnvHttpEntityHeader entity;
    entity.SetContentType("text/plain");
    entity.SetCharSet("iso-8859-1");
    entity.SetDate("today");
    entity.ExtraFields().Add("X-E: 1");

    HeaderFixture f;
    f.header.SetHost("kept");
    f.header.SetAccept("text/html");
    // Drops the two reports of the setters above, so the count covers Assign alone.
    f.changes = 0;
    f.header.Assign(&entity);
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(f.header.ContentType(), "text/plain");
    EXPECT_EQ(f.header.CharSet(), "iso-8859-1");
    EXPECT_EQ(f.header.Date(), "today");
    EXPECT_EQ(Lines(f.header.ExtraFields()), (std::vector<std::string>{"X-E: 1"}));
    EXPECT_EQ(f.header.Host(), "kept");  // request fields stay as they were
    EXPECT_EQ(f.header.Accept(), "text/html");

    TnvHttpRequestHeader other;
    other.SetHost("copied");
    other.SetUserAgent("ua");
    // A request header as the source overwrites request and entity fields alike, with empty values
    // too: the text/plain taken from entity is gone, and Accept takes the source's default.
    f.header.Assign(&other);
    EXPECT_EQ(f.header.Host(), "copied");
    EXPECT_EQ(f.header.UserAgent(), "ua");
    EXPECT_EQ(f.header.Accept(), "*/*");
    EXPECT_EQ(f.header.ContentType(), "");

    // A string list is no header, so Assign throws and the values copied before stay.
    TStringList notAHeader;
    EXPECT_THROW(f.header.Assign(&notAHeader), EConvertError);
    EXPECT_EQ(f.header.Host(), "copied");
}

TEST(HttpHeaderTest, ParsingReadsEveryFieldAndEmptiesAbsentOnes) {
    // Names match without regard to case, as BOUNDARY, CHARSET and accept show, and the quotes
    // round the boundary are not part of its value.
    const TStringList lines{"Content-Type: multipart/form-data; BOUNDARY=\"--b c\"; CHARSET=utf-8",
                            "Content-Length: 42",
                            "User-Agent: one",
                            "\ttwo",
                            "accept: text/plain",
                            "Cache-Control: no-store",
                            "Host: h",
                            "",
                            "Referer: after the header"};
    TStringList index;
    BuildFieldIndex(0, lines, index);
    TnvHttpRequestHeader header;
    // Values from before the parse: Range has no line in the input and Referer stands below the
    // empty line, so both must come out empty.
    header.SetRange("bytes=1-");
    header.SetReferer("before");
    header.ParseFields(lines, index);
    EXPECT_EQ(header.ContentType(), "multipart/form-data");
    EXPECT_EQ(header.Boundary(), "--b c");
    EXPECT_EQ(header.CharSet(), "utf-8");
    EXPECT_EQ(header.ContentLength(), "42");
    EXPECT_EQ(header.UserAgent(), "onetwo");  // a folded field joins without a separator
    EXPECT_EQ(header.Accept(), "text/plain");
    EXPECT_EQ(header.CacheControl(), "no-store");
    EXPECT_EQ(header.Host(), "h");
    EXPECT_EQ(header.Range(), "");    // absent
    EXPECT_EQ(header.Referer(), "");  // below the empty line: not a header field

    // What a header writes, another reads back.
    TStringList written;
    // Takes the header through a second write, index and parse. The boundary contains a space, so
    // the written form must be one from which the whole value can be read back.
    header.AssignHeader(written);
    TStringList writtenIndex;
    BuildFieldIndex(0, written, writtenIndex);
    TnvHttpRequestHeader copy;
    copy.ParseFields(written, writtenIndex);
    EXPECT_EQ(copy.Boundary(), "--b c");
    EXPECT_EQ(copy.ContentType(), "multipart/form-data");
    EXPECT_EQ(copy.UserAgent(), "onetwo");
    EXPECT_EQ(copy.ContentLength(), "42");
}

}  // namespace
}  // namespace nv
