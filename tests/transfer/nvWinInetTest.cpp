/*
 * Drives the WinINet-style HTTP and FTP calls against servers on the loopback address and checks
 * what comes back through the same calls. A typical test scripts an answer, opens a root, a
 * connection and a request in that order, sends, then queries headers, reads the body and compares
 * the last error. Closing a root also closes what was made from it, so handle lifetimes shape much
 * of the code: Handle closes on scope exit, and the fixture keeps the three handles of OpenGet in
 * members. The last error is checked straight after the call that set it, before another call can
 * replace it. Tests that depend on the FTP server or the proxy first check that it is available.
 */
#include "norvane/transfer/nvWinInet.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "norvane/platform/LastError.h"
#include "norvane/platform/StringList.h"
#include "norvane/transfer/nvFtpUtils.h"
#include "support/BlockedThread.h"
#include "support/FtpServer.h"
#include "support/NginxServer.h"
#include "support/RequireServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/SilentServer.h"
#include "support/TestCertificates.h"
#include "support/TinyProxy.h"

namespace nv {
namespace {

using test::ScriptedAnswer;
using test::ScriptedHttpServer;

// Closes a handle when the test leaves its scope.
struct Handle {
    // Null means there is nothing to close. A test sets it to null once the handle has been closed
    // some other way.
    HINTERNET value = nullptr;
    explicit Handle(HINTERNET h = nullptr) : value(h) {}
    ~Handle() {
        if (value) InternetCloseHandle(value);
    }
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    // Lets a Handle be passed straight to the calls. Ownership stays here, so the returned value
    // must not outlive this object.
    operator HINTERNET() const { return value; }
};

// Fixture that owns one chain of root, connection and request handles, with helpers that turn
// header queries and body reads into plain values to compare.
class WinInetTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The variable has to be in place before the
    // first TLS connection, because the trusted certificates are read once and then kept for the
    // whole process.
    static void SetUpTestSuite() {
        // The test CA is the only one these tests trust.
        setenv("SSL_CERT_FILE", test::TestCertificates::Shared().CaFile().c_str(), 1);
    }

    // Root, connection and an open GET request for `path` on 127.0.0.1:port.
    HINTERNET OpenGet(int port, const std::string& path, std::uint32_t flags = INTERNET_FLAG_RELOAD) {
        // A second call within a test replaces the whole chain: the earlier root is closed as the
        // new one takes its place, so a request returned by an earlier call must not be used any
        // more.
        root_ = std::make_unique<Handle>(InternetOpen("nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
        connection_ = std::make_unique<Handle>(
            InternetConnect(*root_, "127.0.0.1", static_cast<std::uint16_t>(port), "", "", INTERNET_SERVICE_HTTP, 0, 7));
        request_ = std::make_unique<Handle>(HttpOpenRequest(*connection_, "GET", path, "", "", {}, flags, 9));
        // The fixture still owns this handle. A test that closes it itself must set
        // request_->value to null afterwards.
        return *request_;
    }

    // Queries a header as text. A failure comes back as text too, such as "<error 12150>", so a
    // test can compare it like a value. A value that does not fit the 1024 bytes also ends up as
    // an error text.
    static std::string Text(HINTERNET request, std::uint32_t level, std::uint32_t* index = nullptr) {
        char buffer[1024];
        std::uint32_t length = sizeof buffer;
        if (!HttpQueryInfo(request, level, buffer, &length, index)) return "<error " + std::to_string(GetLastError()) + ">";
        // On success the length is that of the text alone, without a terminator.
        return std::string(buffer, length);
    }

    // The added flag makes the query write a 32-bit integer instead of text. If the query fails,
    // the test is marked as failed and 0 is returned.
    static std::uint32_t Number(HINTERNET request, std::uint32_t level) {
        std::uint32_t value = 0;
        std::uint32_t length = sizeof value;
        EXPECT_TRUE(HttpQueryInfo(request, level | HTTP_QUERY_FLAG_NUMBER, &value, &length, nullptr));
        return value;
    }

    // Reads until a call fails or delivers no bytes. The two endings look alike to the caller: a
    // read that breaks off shows up only as a shorter body, which the comparison in the test then
    // catches.
    static std::string ReadAll(HINTERNET file, std::uint32_t piece = 4096) {
        std::string data;
        std::string buffer(piece, '\0');
        std::uint32_t read = 0;
        while (InternetReadFile(file, buffer.data(), piece, &read) && read > 0) data.append(buffer.data(), read);
        return data;
    }

    // Members are destroyed in reverse order, so the request is closed first, then the connection,
    // and the root last.
    std::unique_ptr<Handle> root_, connection_, request_;
};

// Sends one request with added headers, then checks both sides: what the server received and what
// the queries return in text, number, time and raw form.
TEST_F(WinInetTest, RequestAndHeaderQueries) {
    ScriptedHttpServer server;
    // The repeated X-Twice header is there for the index walk below.
    server.Script("/page", ScriptedAnswer{200,
                                          {{"Content-Type", "text/plain"},
                                           {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"},
                                           {"X-Twice", "one"},
                                           {"X-Twice", "two"}},
                                          "hello world"});
    HINTERNET request = OpenGet(server.Port(), "/page");
    ASSERT_NE(request, nullptr);
    // One call can add several headers, separated by CR LF. The last line needs no line ending.
    ASSERT_TRUE(HttpAddRequestHeaders(request, "Accept-Encoding: gzip, deflate\r\nX-Extra: 1", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    // The name is already present, so ADD_IF_NEW refuses it. The check of X-Extra further down
    // shows that the first value, 1, was kept.
    EXPECT_FALSE(HttpAddRequestHeaders(request, "X-Extra: 2", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    // A folded value goes out unfolded, and the lines after it still go.
    ASSERT_TRUE(HttpAddRequestHeaders(request, "X-Folded: one\r\n\ttwo\r\n  three\r\nX-After: 3", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0)) << GetLastError();
    ASSERT_EQ(server.Requests().size(), 1u);
    // Each line break, together with the tab or blanks after it, has become a single blank.
    EXPECT_EQ(server.Requests()[0].Header("X-Folded"), "one two three");
    EXPECT_EQ(server.Requests()[0].Header("X-After"), "3");

    EXPECT_EQ(Number(request, HTTP_QUERY_STATUS_CODE), 200u);
    // The body "hello world" has 11 bytes.
    EXPECT_EQ(Number(request, HTTP_QUERY_CONTENT_LENGTH), 11u);
    EXPECT_EQ(Text(request, HTTP_QUERY_CONTENT_TYPE), "text/plain");
    // Selects which of several headers with the same name is returned, and is advanced by each
    // successful query: "one" first, "two" next, and the third query finds nothing.
    std::uint32_t index = 0;
    // For a custom query the buffer carries the header name in and the value out. Both the name
    // and the length therefore have to be set again before each call; otherwise the second query
    // would look for a header called "one" in a buffer of 3 bytes.
    char name[64] = "X-Twice";
    std::uint32_t length = sizeof name;
    ASSERT_TRUE(HttpQueryInfo(request, HTTP_QUERY_CUSTOM, name, &length, &index));
    EXPECT_EQ(std::string(name, length), "one");
    // The lower-case spelling shows that names are matched without regard to case.
    std::strcpy(name, "x-twice");
    length = sizeof name;
    ASSERT_TRUE(HttpQueryInfo(request, HTTP_QUERY_CUSTOM, name, &length, &index));
    EXPECT_EQ(std::string(name, length), "two");
    std::strcpy(name, "X-Twice");
    length = sizeof name;
    EXPECT_FALSE(HttpQueryInfo(request, HTTP_QUERY_CUSTOM, name, &length, &index));
    EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
    // 12150 is the number of ERROR_HTTP_HEADER_NOT_FOUND; the scripted answer has no Location
    // header.
    EXPECT_EQ(Text(request, HTTP_QUERY_LOCATION), "<error 12150>");

    SYSTEMTIME time{};
    length = sizeof time;
    ASSERT_TRUE(HttpQueryInfo(request, HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &time, &length, nullptr));
    // Packs the date into one number, so a single comparison covers all three parts: 1994 * 10000
    // + 11 * 100 + 6 = 19941106. The time 08:49 becomes 849 in the same way.
    EXPECT_EQ(time.wYear * 10000 + time.wMonth * 100 + time.wDay, 19941106);
    EXPECT_EQ(time.wHour * 100 + time.wMinute, 849);

    // The raw headers: the size first, then the text, every line ending in CR LF.
    length = 0;
    // With no buffer and a length of 0 the call has to fail, but it stores the size needed in
    // length.
    EXPECT_FALSE(HttpQueryInfo(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &length, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::string raw(length, '\0');
    ASSERT_TRUE(HttpQueryInfo(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &length, nullptr));
    // The size asked for may include room for a terminator, so the string is cut to the length
    // that the second call reports.
    raw.resize(length);
    // rfind with position 0 looks only at the start, so this tests for a prefix.
    EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_NE(raw.find("\r\nX-Twice: two\r\n"), std::string::npos);
    // The empty line that ends the header block is part of the raw text.
    EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");

    // At most 3 bytes per read, so the 11 bytes have to be put together from at least four reads.
    EXPECT_EQ(ReadAll(request, 3), "hello world");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(requests[0].Header("X-Extra"), "1");
    // The user agent is the name given to InternetOpen in OpenGet.
    EXPECT_EQ(requests[0].Header("User-Agent"), "nv test");
}

// Counts the connections the server accepted to see when a request takes up an idle one, first
// over plain HTTP and then over TLS.
TEST_F(WinInetTest, RequestsReuseTheConnectionsLeftIdle) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        test::ScriptedHttpServerOptions options;
        options.Tls = tls;
        ScriptedHttpServer server(options);
        server.Script("/a", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "first"});
        server.Script("/b", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "second"});
        const std::uint32_t secure = tls ? INTERNET_FLAG_SECURE : 0;
        Handle root(InternetOpen("nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
        Handle connection(InternetConnect(root, "127.0.0.1", static_cast<std::uint16_t>(server.Port()), "", "",
                                          INTERNET_SERVICE_HTTP, 0, 0));
        // Makes one complete request on the given connection. The body is read to its end before
        // the request handle closes at the return, which leaves the network connection idle and
        // ready for the next request.
        const auto get = [&](HINTERNET on, const std::string& path, std::uint32_t securityFlags = 0) {
            Handle request(HttpOpenRequest(on, "GET", path, "", "", {}, INTERNET_FLAG_RELOAD | secure, 0));
            // Zero leaves the security options of the request untouched.
            if (securityFlags != 0) {
                EXPECT_TRUE(InternetSetOption(request, INTERNET_OPTION_SECURITY_FLAGS, &securityFlags, sizeof securityFlags));
            }
            EXPECT_TRUE(HttpSendRequest(request, "", nullptr, 0)) << GetLastError();
            return ReadAll(request);
        };
        EXPECT_EQ(get(connection, "/a"), "first");
        EXPECT_EQ(get(connection, "/b"), "second");
        EXPECT_EQ(server.ConnectionCount(), 1u);  // the second request came on the first's connection
        if (tls) {
            // A request that accepts a certificate problem gets a connection checked for it.
            EXPECT_EQ(get(connection, "/a", SECURITY_FLAG_IGNORE_CERT_DATE_INVALID), "first");
            // The idle connection was made with full checks and is not used for the request with
            // relaxed ones, so the server sees a second connection.
            EXPECT_EQ(server.ConnectionCount(), 2u);
        }
        // Another root, as another thread makes it, takes up a connection left idle.
        Handle otherRoot(InternetOpen("nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
        Handle otherConnection(InternetConnect(otherRoot, "127.0.0.1", static_cast<std::uint16_t>(server.Port()), "",
                                               "", INTERNET_SERVICE_HTTP, 0, 0));
        // 1 for plain HTTP, 2 for TLS because of the extra request above. The request from the
        // other root must leave it unchanged.
        const std::size_t before = server.ConnectionCount();
        EXPECT_EQ(get(otherConnection, "/b"), "second");
        EXPECT_EQ(server.ConnectionCount(), before);
    }
}

// A send succeeds as soon as an answer arrives, whatever its status. Callers have to query the
// status code to learn of a 404, and the headers and body stay readable.
TEST_F(WinInetTest, ErrorStatusKeepsItsHeadersAndBody) {
    ScriptedHttpServer server;
    server.Script("/missing", ScriptedAnswer{404, {{"X-Reason", "gone"}}, "not here"});
    HINTERNET request = OpenGet(server.Port(), "/missing");
    ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0));
    EXPECT_EQ(Number(request, HTTP_QUERY_STATUS_CODE), 404u);
    EXPECT_EQ(Text(request, HTTP_QUERY_CUSTOM | 0).substr(0, 6), "<error");  // no name given
    EXPECT_EQ(Text(request, HTTP_QUERY_STATUS_TEXT).empty(), false);
    EXPECT_EQ(ReadAll(request), "not here");
}

// Covers a partial download, then the move to the end of the file that tells whether a position
// can be set at all.
TEST_F(WinInetTest, RangeReadAndPositionAtEnd) {
    ScriptedHttpServer server;
    std::string body;
    // The letters repeat every 26 bytes, so a range read from a wrong offset shows: bytes 10 to 19
    // are "klmnopqrst".
    for (int i = 0; i < 100; ++i) body += static_cast<char>('a' + i % 26);
    ScriptedAnswer ranged{200, {}, body};
    server.Script("/ranged", ranged);
    ScriptedAnswer plain{200, {}, body};
    // This path answers without support for ranges, the counterpart to /ranged.
    plain.Ranges = false;
    server.Script("/plain", plain);

    HINTERNET request = OpenGet(server.Port(), "/ranged");
    ASSERT_TRUE(HttpAddRequestHeaders(request, "Range: bytes=10-19", HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0));
    // 206 is the status for partial content; a server that ignored the header would answer 200
    // with all 100 bytes.
    EXPECT_EQ(Number(request, HTTP_QUERY_STATUS_CODE), 206u);
    // Both ends of a byte range are included, so 10-19 is ten bytes.
    EXPECT_EQ(ReadAll(request), body.substr(10, 10));
    EXPECT_EQ(server.Requests().back().Header("Range"), "bytes=10-19");

    // Replaces the handles of the first request, which is finished by now.
    HINTERNET whole = OpenGet(server.Port(), "/ranged");
    ASSERT_TRUE(HttpSendRequest(whole, "", nullptr, 0));
    // The position at the end equals the size of the body, 100 bytes.
    EXPECT_EQ(InternetSetFilePointer(whole, 0, FILE_END), 100);
    HINTERNET noRanges = OpenGet(server.Port(), "/plain");
    ASSERT_TRUE(HttpSendRequest(noRanges, "", nullptr, 0));
    // Without ranges no position can be set. Both 0 and a negative result count as that failure.
    EXPECT_LE(InternetSetFilePointer(noRanges, 0, FILE_END), 0);
}

// Two blocking calls, a read and a send, are each ended by a close from a second thread. The
// closing thread first waits until this one is really blocked, so the outcome does not depend on
// timing.
TEST_F(WinInetTest, ClosingTheRootEndsABlockedReadAndSend) {
    ScriptedHttpServer server;
    ScriptedAnswer stalled{200, {}, std::string(1000, 'x')};
    stalled.Fault = test::BodyFault::Stall;
    // The server sends 10 of the 1000 bytes and then goes quiet with the connection still open.
    stalled.FaultAfterBytes = 10;
    server.Script("/stall", stalled);
    HINTERNET request = OpenGet(server.Port(), "/stall");
    ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0));
    char buffer[100];
    std::uint32_t read = 0;
    // Takes exactly the bytes sent before the stall, so the next read finds nothing and has to
    // wait.
    ASSERT_TRUE(InternetReadFile(request, buffer, 10, &read));
    EXPECT_EQ(read, 10u);

    ASSERT_TRUE(server.WaitUntilStalled("/stall"));
    // The close comes from another thread while this one is blocked in the read.
    HINTERNET root = root_->value;
    // The other thread closes the root through the copied value. Clearing it here keeps the Handle
    // from closing it again.
    root_->value = nullptr;
    // Has to be taken on this thread, since the closing threads watch it by this id.
    const pid_t reader = test::CurrentThreadId();
    std::thread closer([root, reader] {
        // A close that came before the read had started would give ERROR_INVALID_HANDLE instead of
        // the cancellation this test is about.
        EXPECT_TRUE(test::WaitUntilBlockedInPoll(reader));
        InternetCloseHandle(root);
    });
    EXPECT_FALSE(InternetReadFile(request, buffer, 100, &read));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    // The close must have finished before the next check, which expects the request handle to be
    // gone.
    closer.join();
    // Everything made from the root is closed with it.
    EXPECT_FALSE(InternetReadFile(request, buffer, 1, &read));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Both were closed along with the root, so their Handles have nothing left to close.
    connection_->value = request_->value = nullptr;

    // A server that accepts the connection and never answers: the send blocks until the close.
    test::SilentServer silentServer;
    // Builds a fresh chain. This time only the request is closed by the other thread, so the root
    // and the connection stay with the fixture.
    HINTERNET silent = OpenGet(silentServer.Port(), "/");
    std::thread silentCloser([&] {
        EXPECT_TRUE(test::WaitUntilBlockedInPoll(reader));
        InternetCloseHandle(silent);
    });
    EXPECT_FALSE(HttpSendRequest(silent, "", nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    silentCloser.join();
    // Already closed by the other thread.
    request_->value = nullptr;
}

// No request is sent in this test: the calls have to refuse bad handles, headers and addresses on
// their own, so port 80 needs no server.
TEST_F(WinInetTest, HandlesAreCheckedBeforeUse) {
    char buffer[4];
    std::uint32_t read = 0;
    EXPECT_FALSE(InternetReadFile(reinterpret_cast<HINTERNET>(0x7FFFFFFF), buffer, 4, &read));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    Handle root(InternetOpen("nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
    // A root stands where a connection is needed. That gives a different error from a handle that
    // does not exist.
    EXPECT_EQ(HttpOpenRequest(root, "GET", "/", "", "", {}, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    Handle connection(InternetConnect(root, "127.0.0.1", 80, "", "", INTERNET_SERVICE_HTTP, 0, 0));
    Handle request(HttpOpenRequest(connection, "GET", "/", "", "", {}, 0, 0));
    // A header line with a control character inside, or without a name, is refused.
    const char* bad[] = {"X-A: 1\x01 2", "NoColon", "X-C: a\x7f b", ": no name"};
    // In order: a control character in the value, no colon, the DEL character, and an empty name.
    // The blank after \x7f also ends the escape, since the b behind it would otherwise be read as
    // another hex digit.
    for (const char* header : bad) {
        EXPECT_FALSE(HttpAddRequestHeaders(request, header, 0)) << header;
        EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_HEADER);
    }
    // A line break in the host name would start a header line of its own in the request, so the
    // connection is refused.
    EXPECT_EQ(InternetConnect(root, "host\r\nX: y", 80, "", "", INTERNET_SERVICE_HTTP, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
    // A connection without a host: recorded for HTTP (a mailto: address gets one), but no request
    // can be made on it; FTP would log in at once and refuses it.
    Handle hostless(InternetConnect(root, "", 0, "", "", INTERNET_SERVICE_HTTP, 0, 0));
    ASSERT_NE(hostless.value, nullptr);
    EXPECT_EQ(HttpOpenRequest(hostless, "GET", "/", "", "", {}, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
    EXPECT_EQ(InternetConnect(root, "", 0, "", "", INTERNET_SERVICE_FTP, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
    // The same rule holds for the path, which goes into the request line.
    EXPECT_EQ(HttpOpenRequest(connection, "GET", "/a\r\nX: y", "", "", {}, 0, 0), nullptr);
    // An unknown scheme is refused when the address is split.
    URL_COMPONENTS parts;
    EXPECT_FALSE(InternetCrackUrl("xyz://host/", parts));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME);
}

// Each kind of certificate has one problem with its own error and its own ignore flag. For each,
// the same request is sent three times: without a flag, with the wrong flag and with the right
// one.
TEST_F(WinInetTest, CertificateProblemsAndTheirIgnoreFlags) {
    const struct {
        test::CertificateKind kind;
        int error;
        std::uint32_t ignore;
    } cases[] = {
        {test::CertificateKind::Expired, ERROR_INTERNET_SEC_CERT_DATE_INVALID, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID},
        {test::CertificateKind::OtherName, ERROR_INTERNET_SEC_CERT_CN_INVALID, SECURITY_FLAG_IGNORE_CERT_CN_INVALID},
        {test::CertificateKind::SelfSigned, ERROR_INTERNET_INVALID_CA, SECURITY_FLAG_IGNORE_UNKNOWN_CA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The three options are TLS, the kind of certificate, and whether the server demands a
        // client certificate.
        ScriptedHttpServer server({true, c.kind, false});
        server.Script("/", ScriptedAnswer{200, {}, "secure"});
        HINTERNET request = OpenGet(server.Port(), "/", INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE);
        EXPECT_FALSE(HttpSendRequest(request, "", nullptr, 0));
        EXPECT_EQ(GetLastError(), c.error);
        // Another flag does not help; the right one does.
        std::uint32_t flags = 0;
        std::uint32_t length = sizeof flags;
        // The current flags are read first so that setting one more does not drop those already
        // there.
        ASSERT_TRUE(InternetQueryOption(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, &length));
        // Picks a flag that belongs to another problem: the date flag for the unknown CA, the CA
        // flag for the other two.
        const std::uint32_t wrong = c.ignore == SECURITY_FLAG_IGNORE_UNKNOWN_CA ? SECURITY_FLAG_IGNORE_CERT_DATE_INVALID
                                                                                : SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        std::uint32_t set = flags | wrong;
        ASSERT_TRUE(InternetSetOption(request, INTERNET_OPTION_SECURITY_FLAGS, &set, sizeof set));
        EXPECT_FALSE(HttpSendRequest(request, "", nullptr, 0));
        EXPECT_EQ(GetLastError(), c.error);
        // Starts from the original flags again, so the wrong flag from the second try is gone and
        // only the right one can explain the success.
        set = flags | c.ignore;
        ASSERT_TRUE(InternetSetOption(request, INTERNET_OPTION_SECURITY_FLAGS, &set, sizeof set));
        ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0)) << GetLastError();
        EXPECT_EQ(ReadAll(request), "secure");
    }
    // The counterpart: a valid certificate passes with no ignore flag set.
    ScriptedHttpServer valid({true, test::CertificateKind::Valid, false});
    valid.Script("/", ScriptedAnswer{200, {}, "ok"});
    HINTERNET request = OpenGet(valid.Port(), "/", INTERNET_FLAG_SECURE);
    ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0)) << GetLastError();
    EXPECT_EQ(ReadAll(request), "ok");
}

// Every TLS connection checks its server against the trusted certificates, which are read from
// their file once for all of them: each reading of the usual bundle cost a connection about 20 ms
// and a megabyte.
TEST_F(WinInetTest, TrustedCertificatesAreReadOnceForAllConnections) {
    ScriptedHttpServer server({true, test::CertificateKind::Valid, false});
    // Each answer ends its connection: every request makes a TLS connection of its own.
    server.Script("/", ScriptedAnswer{200, {{"Connection", "close"}}, "ok"});
    // Non-blocking, so that the loop below which empties the queue ends instead of waiting for
    // another event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, test::TestCertificates::Shared().CaFile().c_str(), IN_OPEN),
              0);
    // Whether the file was opened since the last look (the kernel merges repeated events).
    const auto opened = [watch] {
        // The kernel writes inotify_event structures into this buffer, so it needs their
        // alignment.
        alignas(inotify_event) char events[4096];
        bool any = false;
        while (::read(watch, events, sizeof events) > 0) any = true;
        return any;
    };
    constexpr int kConnections = 3;
    int readingConnections = 0;
    for (int i = 0; i < kConnections; ++i) {
        // A root of its own for each request: nothing is shared but what the process keeps.
        Handle root(InternetOpen("nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
        Handle connection(InternetConnect(root, "127.0.0.1",
                                          static_cast<std::uint16_t>(server.Port()), "", "",
                                          INTERNET_SERVICE_HTTP, 0, 0));
        Handle request(HttpOpenRequest(connection, "GET", "/", "", "", {},
                                       INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE, 0));
        ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0)) << GetLastError();
        EXPECT_EQ(ReadAll(request), "ok");
        // Adds 1 if the file was opened during this round, however often that was: it counts
        // connections, not openings.
        readingConnections += opened();
    }
    ::close(watch);
    // Proves that no connection was reused; otherwise the check below would pass without testing
    // anything.
    EXPECT_EQ(server.ConnectionCount(), static_cast<std::size_t>(kConnections));
    // 1 when this test is the first to use TLS in the process, 0 when an earlier test has already
    // caused the reading.
    EXPECT_LE(readingConnections, 1)
        << "the trusted certificates were read again for a later connection";
}

// The first send fails with an error that tells the caller to supply a certificate. The same
// request handle then takes one as an option and is sent again.
TEST_F(WinInetTest, ClientCertificateIsAskedForThenSupplied) {
    ScriptedHttpServer server({true, test::CertificateKind::Valid, true});
    server.Script("/", ScriptedAnswer{200, {}, "welcome"});
    HINTERNET request = OpenGet(server.Port(), "/", INTERNET_FLAG_SECURE);
    EXPECT_FALSE(HttpSendRequest(request, "", nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED);

    const auto& files = test::TestCertificates::Shared().Client();
    FILE* certificateFile = std::fopen(files.Certificate.c_str(), "r");
    FILE* keyFile = std::fopen(files.Key.c_str(), "r");
    ASSERT_TRUE(certificateFile && keyFile);
    // The unique_ptrs own the parsed certificate and key and free them with the OpenSSL functions
    // at the end of the test.
    std::unique_ptr<X509, void (*)(X509*)> certificate(PEM_read_X509(certificateFile, nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr), EVP_PKEY_free);
    // Both files have been parsed into memory by now and are no longer needed.
    std::fclose(certificateFile);
    std::fclose(keyFile);
    // Holds plain pointers without owning them. The certificate and key have to stay alive through
    // the send below.
    INTERNET_CLIENT_CERT_CONTEXT context{certificate.get(), key.get()};
    ASSERT_TRUE(InternetSetOption(request, INTERNET_OPTION_CLIENT_CERT_CONTEXT, &context, sizeof context));
    ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0)) << GetLastError();
    EXPECT_EQ(ReadAll(request), "welcome");
    // The subject recorded by the server shows that the certificate was really presented.
    EXPECT_NE(server.Requests().back().ClientCertificateSubject.find("nv test client"), std::string::npos);
}

// The 401 comes back to the caller as a normal answer. The caller sets a name and password on the
// same request and sends it again, once with Basic and once with Digest.
TEST_F(WinInetTest, ServerCredentialsAnswerTheChallengeOnResend) {
    for (const bool digest : {false, true}) {
        SCOPED_TRACE(digest ? "Digest" : "Basic");
        ScriptedHttpServer server;
        ScriptedAnswer answer{200, {}, "inside"};
        test::AuthRequirement auth;
        if (digest)
            auth.Digest = test::DigestChallenge{};
        else
            auth.BasicRealm = "basic realm";
        answer.ServerAuth = auth;
        server.Script("/private", answer);
        HINTERNET request = OpenGet(server.Port(), "/private");
        ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0));
        EXPECT_EQ(Number(request, HTTP_QUERY_STATUS_CODE), 401u);
        // Nothing is sent unasked: the first request carries no credentials.
        EXPECT_FALSE(server.Requests().back().HasHeader("Authorization"));
        // The last argument is the number of characters without the terminator: 4 for "user", 6
        // for "secret".
        ASSERT_TRUE(InternetSetOption(request, INTERNET_OPTION_USERNAME, "user", 4));
        ASSERT_TRUE(InternetSetOption(request, INTERNET_OPTION_PASSWORD, "secret", 6));
        ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0));
        EXPECT_EQ(Number(request, HTTP_QUERY_STATUS_CODE), 200u);
        EXPECT_EQ(ReadAll(request), "inside");
        // A wrong password ends in the 401 again, not in a loop.
        ASSERT_TRUE(InternetSetOption(request, INTERNET_OPTION_PASSWORD, "wrong", 5));
        // Still succeeds, because an answer arrived; the refusal is only in the status code.
        ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0));
        EXPECT_EQ(Number(request, HTTP_QUERY_STATUS_CODE), 401u);
    }
}

// Records every callback, then keeps the steps that carry the request's own handle and context and
// compares them, in order, with the expected list.
TEST_F(WinInetTest, StatusCallbackReportsTheMainStepsWithTheRequestsContext) {
    struct Step {
        HINTERNET handle;
        std::uintptr_t context;
        std::uint32_t status;
    };
    // Static because the callback is a lambda without captures and can reach only static storage.
    // It therefore keeps its contents between runs and is cleared first.
    static std::vector<Step> steps;
    steps.clear();
    ScriptedHttpServer server;
    server.Script("/", ScriptedAnswer{200, {}, "x"});
    // The handles are made here rather than in OpenGet, because the callback must be set on the
    // root before the request exists. Otherwise its HANDLE_CREATED step would be missed.
    root_ = std::make_unique<Handle>(InternetOpen("nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
    // The call returns the callback that was set before, and a new root has none.
    EXPECT_EQ(InternetSetStatusCallback(*root_, [](HINTERNET h, std::uintptr_t c, std::uint32_t s, const void*, std::uint32_t) {
                  steps.push_back({h, c, s});
              }),
              nullptr);
    // The connection's context, 7, differs from the request's 9, so the filter below can tell
    // their steps apart.
    connection_ = std::make_unique<Handle>(InternetConnect(*root_, "127.0.0.1", static_cast<std::uint16_t>(server.Port()),
                                                           "", "", INTERNET_SERVICE_HTTP, 0, 7));
    request_ = std::make_unique<Handle>(HttpOpenRequest(*connection_, "GET", "/", "", "", {}, 0, 9));
    ASSERT_TRUE(HttpSendRequest(*request_, "", nullptr, 0));
    std::vector<std::uint32_t> sendSteps;
    for (const auto& step : steps)
        if (step.handle == request_->value && step.context == 9) sendSteps.push_back(step.status);
    const std::vector<std::uint32_t> expected = {INTERNET_STATUS_HANDLE_CREATED, INTERNET_STATUS_RESOLVING_NAME,
                                                 INTERNET_STATUS_NAME_RESOLVED, INTERNET_STATUS_CONNECTING_TO_SERVER,
                                                 INTERNET_STATUS_CONNECTED_TO_SERVER, INTERNET_STATUS_SENDING_REQUEST,
                                                 INTERNET_STATUS_REQUEST_SENT, INTERNET_STATUS_RECEIVING_RESPONSE,
                                                 INTERNET_STATUS_RESPONSE_RECEIVED};
    // The whole list is compared, so a missing, extra or reordered step fails the test.
    EXPECT_EQ(sendSteps, expected);
}

// Follows requests through the proxy in plain HTTP and in a tunnel, then past it by the bypass
// list, and checks at each server where the proxy credentials ended up.
TEST_F(WinInetTest, ProxyWithBasicCredentialsAndATunnel) {
    test::TinyProxy proxy({"puser", "ppass"});
    NV_REQUIRE_SERVER(proxy.Available(), proxy.UnavailableReason());
    ScriptedHttpServer server;
    server.Script("/via", ScriptedAnswer{200, {}, "proxied"});
    // One entry for each scheme, separated by a blank, both pointing at the same proxy.
    const std::string entry = "http=127.0.0.1:" + std::to_string(proxy.Port()) +
                              " https=127.0.0.1:" + std::to_string(proxy.Port());
    Handle root(InternetOpen("nv test", INTERNET_OPEN_TYPE_PROXY, entry, "", 0));
    Handle connection(InternetConnect(root, "127.0.0.1", static_cast<std::uint16_t>(server.Port()), "", "", INTERNET_SERVICE_HTTP, 0, 0));
    Handle request(HttpOpenRequest(connection, "GET", "/via", "", "", {}, 0, 0));
    ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0)) << GetLastError();
    // The 407 comes from the proxy and is handed to the caller like a 401. The credentials are
    // then set as options and the same request is sent again.
    EXPECT_EQ(Number(request, HTTP_QUERY_STATUS_CODE), 407u);
    EXPECT_FALSE(Text(request, HTTP_QUERY_PROXY_AUTHENTICATE).empty());
    ASSERT_TRUE(InternetSetOption(request, INTERNET_OPTION_PROXY_USERNAME, "puser", 5));
    ASSERT_TRUE(InternetSetOption(request, INTERNET_OPTION_PROXY_PASSWORD, "ppass", 5));
    ASSERT_TRUE(HttpSendRequest(request, "", nullptr, 0)) << GetLastError();
    EXPECT_EQ(Number(request, HTTP_QUERY_STATUS_CODE), 200u);
    EXPECT_EQ(ReadAll(request), "proxied");
    // The path in the proxy's log shows that the request really went through it and not straight
    // to the server.
    EXPECT_NE(proxy.Log().find("/via"), std::string::npos);

    // HTTPS goes through the proxy in a tunnel, certificate checks included.
    ScriptedHttpServer secure({true, test::CertificateKind::Valid, false});
    secure.Script("/tunnel", ScriptedAnswer{200, {}, "tunnelled"});
    Handle secureConnection(InternetConnect(root, "127.0.0.1", static_cast<std::uint16_t>(secure.Port()), "", "", INTERNET_SERVICE_HTTP, 0, 0));
    Handle secureRequest(HttpOpenRequest(secureConnection, "GET", "/tunnel", "", "", {}, INTERNET_FLAG_SECURE, 0));
    // Set before the first send, so this request gets through the proxy without a 407 reaching the
    // caller.
    ASSERT_TRUE(InternetSetOption(secureRequest, INTERNET_OPTION_PROXY_USERNAME, "puser", 5));
    ASSERT_TRUE(InternetSetOption(secureRequest, INTERNET_OPTION_PROXY_PASSWORD, "ppass", 5));
    ASSERT_TRUE(HttpSendRequest(secureRequest, "", nullptr, 0)) << GetLastError();
    EXPECT_EQ(ReadAll(secureRequest), "tunnelled");
    // Inside the tunnel the server sees a plain path, as in a direct request.
    EXPECT_EQ(secure.Requests().back().Target, "/tunnel");

    // A bypassed host is reached directly, and a proxy credential added to the request stays
    // with the proxy: the server never sees it.
    Handle bypassRoot(InternetOpen("nv test", INTERNET_OPEN_TYPE_PROXY, entry, "localhost 127.0.0.*", 0));
    Handle direct(InternetConnect(bypassRoot, "127.0.0.1", static_cast<std::uint16_t>(server.Port()), "", "", INTERNET_SERVICE_HTTP, 0, 0));
    Handle directRequest(HttpOpenRequest(direct, "GET", "/via", "", "", {}, 0, 0));
    ASSERT_TRUE(HttpAddRequestHeaders(directRequest, "Proxy-Authorization: Basic cHVzZXI6cHBhc3M=\r\nX-Other: 1",
                                      HTTP_ADDREQ_FLAG_ADD));
    ASSERT_TRUE(HttpSendRequest(directRequest, "", nullptr, 0));
    EXPECT_EQ(Number(directRequest, HTTP_QUERY_STATUS_CODE), 200u);
    EXPECT_FALSE(server.Requests().back().HasHeader("Proxy-Authorization"));
    // Added in the same call as the proxy credential: only that one header is held back, the
    // others go out.
    EXPECT_EQ(server.Requests().back().Header("X-Other"), "1");

    // A scheme before the proxy's address names the requests it serves: it is still spoken to in
    // plain HTTP, with the credentials on the CONNECT only.
    const std::string schemed = "https=https://127.0.0.1:" + std::to_string(proxy.Port());
    Handle schemedRoot(InternetOpen("nv test", INTERNET_OPEN_TYPE_PROXY, schemed, "", 0));
    Handle schemedConnection(InternetConnect(schemedRoot, "127.0.0.1", static_cast<std::uint16_t>(secure.Port()), "", "",
                                             INTERNET_SERVICE_HTTP, 0, 0));
    Handle schemedRequest(HttpOpenRequest(schemedConnection, "GET", "/tunnel", "", "", {}, INTERNET_FLAG_SECURE, 0));
    // Here the credential comes as a header instead of options. It has to reach the proxy to open
    // the tunnel, yet must not show up in the request sent inside it.
    ASSERT_TRUE(HttpAddRequestHeaders(schemedRequest, "Proxy-Authorization: Basic cHVzZXI6cHBhc3M=", HTTP_ADDREQ_FLAG_ADD));
    ASSERT_TRUE(HttpSendRequest(schemedRequest, "", nullptr, 0)) << GetLastError();
    EXPECT_EQ(ReadAll(schemedRequest), "tunnelled");
    EXPECT_FALSE(secure.Requests().back().HasHeader("Proxy-Authorization"));
}

// Runs the same download, lookup and failing open in active and in passive mode, then tries a
// login with a wrong password.
TEST_F(WinInetTest, FtpFilesInBothModes) {
    test::FtpServer ftp;
    NV_REQUIRE_SERVER(ftp.Available(), ftp.UnavailableReason());
    std::string content;
    // Since 7 is odd, the bytes run through all 256 values, zero, CR and LF included. A transfer
    // that treated them as text would not return the same content.
    for (int i = 0; i < 70000; ++i) content += static_cast<char>(i * 7);
    ftp.WriteFile("pub/data.bin", content);
    // Without the flag the connection uses active mode.
    for (const std::uint32_t mode : {0u, INTERNET_FLAG_PASSIVE}) {
        SCOPED_TRACE(mode ? "passive" : "active");
        Handle root(InternetOpen("nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
        Handle connection(InternetConnect(root, "127.0.0.1", static_cast<std::uint16_t>(ftp.Port()), "user", "secret",
                                          INTERNET_SERVICE_FTP, mode, 0));
        // An FTP connection logs in while it is being made, so a refused login shows here and not
        // at the first file.
        ASSERT_NE(connection.value, nullptr) << GetLastError() << " " << InternetGetLastResponseInfo();
        Handle file(FtpOpenFile(connection, "/pub/data.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
        ASSERT_NE(file.value, nullptr) << GetLastError();
        // Starts at 1 to show that the call really writes the high half: 70000 fits into the low
        // 32 bits, so it has to become 0.
        std::uint32_t high = 1;
        EXPECT_EQ(FtpGetFileSize(file, &high), content.size());
        EXPECT_EQ(high, 0u);
        // The 70000 bytes need at least nine reads of 8192.
        EXPECT_EQ(ReadAll(file, 8192), content);

        WIN32_FIND_DATA entry;
        Handle find(FtpFindFirstFile(connection, "/pub/data.bin", &entry, INTERNET_FLAG_RELOAD, 0));
        ASSERT_NE(find.value, nullptr) << GetLastError();
        EXPECT_EQ(entry.cFileName, "data.bin");
        EXPECT_EQ(entry.nFileSizeLow, content.size());
        const TDateTime written = FileTimeToUtcDateTime(entry.ftLastWriteTime);
        // TDateTime counts in days, so the tolerance of 1.0 / 24 is one hour.
        EXPECT_NEAR(written, UnixToDateTime(std::time(nullptr)), 1.0 / 24);  // written just now

        EXPECT_EQ(FtpOpenFile(connection, "/pub/missing.bin", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0), nullptr);
        // A refusal by the server gives this general error; the reply itself, starting with its
        // code 550, is fetched separately.
        EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
        EXPECT_EQ(InternetGetLastResponseInfo().substr(0, 3), "550");
    }
    Handle root(InternetOpen("nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
    EXPECT_EQ(InternetConnect(root, "127.0.0.1", static_cast<std::uint16_t>(ftp.Port()), "user", "wrong",
                              INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_LOGIN_FAILURE);
}

// First reads the raw listing and checks which parser recognises its lines, then walks the same
// folder through the find calls, and ends with patterns and paths that give no result.
TEST_F(WinInetTest, FtpFolderListingsAreEnumeratedThroughTheListingParsers) {
    test::FtpServer ftp;
    NV_REQUIRE_SERVER(ftp.Available(), ftp.UnavailableReason());
    ftp.WriteFile("pub/a.txt", "hello");
    ftp.WriteFile("pub/name with blanks.txt", std::string(70000, 'x'));
    ftp.WriteFile("pub/b.bin", "12");
    // Makes the folder sub, which is listed as the fourth entry. The file inside it must not
    // appear.
    ftp.WriteFile("pub/sub/inner.txt", "inner");
    Handle root(InternetOpen("nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
    Handle connection(InternetConnect(root, "127.0.0.1", static_cast<std::uint16_t>(ftp.Port()), "user", "secret",
                                      INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
    ASSERT_NE(connection.value, nullptr) << GetLastError() << " " << InternetGetLastResponseInfo();

    // The lines the server really sends are in a layout the registered parsers know.
    Handle raw(FtpOpenFile(connection, "/pub/", GENERIC_READ, FTP_TRANSFER_TYPE_ASCII, 0));
    ASSERT_NE(raw.value, nullptr) << GetLastError();
    TStringList lines;
    lines.SetText(ReadAll(raw));
    ASSERT_EQ(lines.Count(), 4) << lines.Text();
    for (int i = 0; i < lines.Count(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(FindFtpFileInfoParser(lines[i]), FtpFileInfoParsers()[1].get());  // the Unix layout
    }

    const TDateTime now = UnixToDateTime(std::time(nullptr));
    WIN32_FIND_DATA entry;
    std::map<std::string, WIN32_FIND_DATA> found;
    Handle find(FtpFindFirstFile(connection, "/pub/", &entry, INTERNET_FLAG_RELOAD, 0));
    ASSERT_NE(find.value, nullptr) << GetLastError();
    // The first entry was already delivered by FtpFindFirstFile, so it is stored before the next
    // one is asked for.
    do found[entry.cFileName] = entry;
    while (InternetFindNextFile(find, &entry));
    // This error marks the normal end of the listing, as opposed to a failure on the way. Asking
    // again after the end fails as well.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_FALSE(InternetFindNextFile(find, &entry));
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found["a.txt"].nFileSizeLow, 5u);
    EXPECT_EQ(found["b.bin"].nFileSizeLow, 2u);
    EXPECT_EQ(found["name with blanks.txt"].nFileSizeLow, 70000u);
    EXPECT_EQ(found["a.txt"].dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_NE(found["sub"].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // The tolerance of 3.0 / (24 * 60) days is three minutes, enough for the seconds the listing
    // leaves out.
    for (const auto& [name, data] : found) {
        SCOPED_TRACE(name);
        // Listed to the minute, in the server's UTC: written just now.
        EXPECT_NEAR(FileTimeToUtcDateTime(data.ftLastWriteTime), now, 3.0 / (24 * 60));
    }

    Handle texts(FtpFindFirstFile(connection, "/pub/*.txt", &entry, 0, 0));
    ASSERT_NE(texts.value, nullptr) << GetLastError();
    // Starts with the entry that the first call delivered; the loop adds the rest.
    std::vector<std::string> names{entry.cFileName};
    while (InternetFindNextFile(texts, &entry)) names.push_back(entry.cFileName);
    // Sorted so that the check does not depend on the order in which the server lists the files.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "name with blanks.txt"}));

    // A pattern that matches nothing gives no handle at all, with the same error as the end of a
    // listing.
    EXPECT_EQ(FtpFindFirstFile(connection, "/pub/*.none", &entry, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    // Wildcards are accepted in the last part of the path only.
    EXPECT_EQ(FtpFindFirstFile(connection, "/p*/a.txt", &entry, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A missing folder is reported as a refusal by the server, so it can be told apart from a
    // pattern without matches.
    EXPECT_EQ(FtpFindFirstFile(connection, "/missing/", &entry, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
}

// Whatever names the server lists, the enumeration hands on names that stay in a local folder.
TEST_F(WinInetTest, FtpFolderListingsGiveSafeNames) {
    test::FtpServer ftp;
    NV_REQUIRE_SERVER(ftp.Available(), ftp.UnavailableReason());
    // A backslash is an ordinary character in a Unix file name but separates folders in a Windows
    // path.
    ftp.WriteFile("pub/back\\slash.txt", "1");
    ftp.WriteFile("pub/ctl\x01name.txt", "2");
    // A name made only of dots; it has to come out as a single underscore.
    ftp.WriteFile("pub/...", "3");
    ftp.WriteFile("pub/fine.txt", "4");
    Handle root(InternetOpen("nv test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0));
    Handle connection(InternetConnect(root, "127.0.0.1", static_cast<std::uint16_t>(ftp.Port()), "user", "secret",
                                      INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
    ASSERT_NE(connection.value, nullptr) << GetLastError() << " " << InternetGetLastResponseInfo();
    WIN32_FIND_DATA entry;
    Handle find(FtpFindFirstFile(connection, "/pub/", &entry, INTERNET_FLAG_RELOAD, 0));
    ASSERT_NE(find.value, nullptr) << GetLastError();
    std::vector<std::string> names{entry.cFileName};
    while (InternetFindNextFile(find, &entry)) names.push_back(entry.cFileName);
    std::sort(names.begin(), names.end());
    // The backslash and the control character each become an underscore, while fine.txt is
    // unchanged. The underscore sorts before the lower-case letters, so the replaced dots come
    // first.
    EXPECT_EQ(names, (std::vector<std::string>{"_", "back_slash.txt", "ctl_name.txt", "fine.txt"}));
}

}  // namespace
}  // namespace nv
