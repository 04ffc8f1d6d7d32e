// The test servers of tests/support, each checked with libcurl's easy interface on 127.0.0.1.
#include "support/ScriptedHttpServer.h"
#include "support/NginxServer.h"
#include "support/TinyProxy.h"
#include "support/FtpServer.h"
#include "support/TestCertificates.h"
#include "support/RequireServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nv::test {
namespace {

// Tests start local servers, send them real libcurl transfers through Fetch, and compare status,
// headers, body or curl error with what each server was set up to give. FetchOptions says how a
// transfer differs from a plain GET, and Fetched brings back the outcome, filled by two callbacks
// while the transfer runs. Tests of nginx, tinyproxy and the FTP server first check with
// NV_REQUIRE_SERVER that the server is available. Servers are local to a test or to one case of
// its loop, so request counts and logs start afresh there.
struct FetchOptions {
    std::vector<std::string> headers;
    std::string userPassword;
    // Used only when userPassword is not empty. With basic the credentials go out in the first
    // request, while digest needs a challenge from the server first.
    long httpAuth = CURLAUTH_BASIC;
    std::string proxy;
    std::string proxyUserPassword;
    std::string clientCertificate;
    // Used only when clientCertificate is not empty.
    std::string clientKey;
    std::string ftpActiveAddress;  // not empty: active FTP, the server connects back here
    // Asks for gzip and has libcurl unpack the body. A test that wants the packed bytes sends the
    // Accept-Encoding header by hand instead.
    bool decodeGzip = false;
    // Anything but null turns the request into a POST. libcurl does not copy this text, so it must
    // live until Fetch returns.
    const char* postBody = nullptr;
};

// The callbacks write into this object through a raw pointer, so it must stay in place until the
// transfer has ended.
struct Fetched {
    CURLcode result = CURLE_OK;
    // Stays 0 when no response arrived, which the tests of unanswered requests rely on.
    long status = 0;
    HeaderList headers;  // of the last response
    std::string body;
    std::string error;

    // Every value of a header, in order.
    std::vector<std::string> All(std::string_view name) const {
        std::vector<std::string> values;
        for (const auto& [headerName, value] : headers) {
            // Header names are compared without regard to case, as HTTP requires. The name is
            // copied into a string because a string_view need not end in a null byte, which
            // curl_strequal needs.
            if (curl_strequal(headerName.c_str(), std::string(name).c_str())) values.push_back(value);
        }
        return values;
    }
    // The first value of a header, or "".
    std::string Header(std::string_view name) const {
        // A missing header and one with an empty value both give "", so a test cannot tell them
        // apart here.
        const std::vector<std::string> values = All(name);
        return values.empty() ? "" : values.front();
    }
};

// libcurl may deliver a body in many pieces, so each is appended. Returning anything but the full
// size would make libcurl abort the transfer.
size_t CollectBody(char* data, size_t size, size_t count, void* fetched) {
    static_cast<Fetched*>(fetched)->body.append(data, size * count);
    return size * count;
}

// libcurl calls this once for each header line, including the status line and the blank line at
// the end. The line is not null-terminated, so its length comes from the arguments.
size_t CollectHeader(char* data, size_t size, size_t count, void* fetched) {
    auto& headers = static_cast<Fetched*>(fetched)->headers;
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A digest login brings a 401 and then a 200 in one transfer; clearing here keeps the
    // challenge headers of the first out of the final result.
    if (line.rfind("HTTP/", 0) == 0) headers.clear();  // a new response begins
    const std::size_t colon = line.find(':');
    // Lines without a colon, such as the closing blank line, are not stored.
    if (colon != std::string::npos) {
        // For "Content-Range: bytes 7-9/10" the colon is at 13 and the value starts at 15, after
        // the space. A value of nothing but spaces gives npos and is stored as "".
        const std::size_t value = line.find_first_not_of(' ', colon + 1);
        headers.emplace_back(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
    }
    // The count must be of the bytes received, not of the shortened line, or libcurl would take it
    // as a failure.
    return size * count;
}

// One transfer with libcurl's easy interface; proxies from the environment are never used.
Fetched Fetch(const std::string& url, const FetchOptions& options = {}) {
    // A static local is initialised once even when threads arrive together, and some tests do call
    // Fetch from a second thread. The result is kept, so later calls report the same failure.
    static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
    Fetched fetched;
    if (initialized != CURLE_OK) {
        fetched.result = initialized;
        return fetched;
    }
    // libcurl writes here only on an error, so an empty text means there was none. The buffer has
    // to exist as long as the handle uses it.
    char error[CURL_ERROR_SIZE] = "";
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    // Each append copies the text and returns the head of the list; with no headers the list stays
    // null, which adds none.
    for (const std::string& header : options.headers) headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for timeouts, which would be unsuitable in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);  // a safety net against a hung server
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &fetched);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Servers are checked against the tests' own authority, so a certificate failure is about the
    // certificate and not about an unknown issuer on the machine.
    curl_easy_setopt(curl, CURLOPT_CAINFO, TestCertificates::Shared().CaFile().c_str());
    if (options.proxy.empty()) {
        // The star matches every host, so proxy variables in the environment have no effect.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");  // the given proxy for every host
    }
    if (!options.proxyUserPassword.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, options.proxyUserPassword.c_str());
    }
    if (!options.userPassword.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERPWD, options.userPassword.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, options.httpAuth);
    }
    if (!options.clientCertificate.empty()) {
        curl_easy_setopt(curl, CURLOPT_SSLCERT, options.clientCertificate.c_str());
        curl_easy_setopt(curl, CURLOPT_SSLKEY, options.clientKey.c_str());
    }
    if (!options.ftpActiveAddress.empty()) {
        curl_easy_setopt(curl, CURLOPT_FTPPORT, options.ftpActiveAddress.c_str());
    }
    if (options.decodeGzip) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (options.postBody) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.postBody);
    // Blocks until the transfer ends, and both callbacks run inside this call on the same thread.
    fetched.result = curl_easy_perform(curl);
    // The status has to be read before the cleanup below destroys the handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
    fetched.error = error;
    // The handle only refers to the header list, so it is freed after the transfer and not before.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return fetched;
}

std::string Sample(std::size_t size) {
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + "\n";
    text.resize(size);
    return text;
}

// ---------------------------------------------------------------------------------------------
// A missing server fails under CI only when CI is exactly "true".

TEST(RequireServer, CiIsRecognisedOnlyByTheValueTrue) {
    const char* saved = std::getenv("CI");
    // The text is copied because setenv may invalidate the pointer from getenv. An optional keeps
    // a variable that was unset apart from one that was empty.
    const std::optional<std::string> original = saved ? std::optional<std::string>(saved) : std::nullopt;
    const struct {
        const char* value;  // nullptr: unset
        bool underCi;
    } cases[] = {{nullptr, false}, {"true", true}, {"1", false}, {"TRUE", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) {
            ::setenv("CI", c.value, 1);
        } else {
            ::unsetenv("CI");
        }
        // EXPECT lets the loop go on after a failure; leaving the test here would skip the
        // restoring below and change CI for later tests.
        EXPECT_EQ(RunningUnderCi(), c.underCi);
    }
    if (original) {
        ::setenv("CI", original->c_str(), 1);
    } else {
        ::unsetenv("CI");
    }
}

// ---------------------------------------------------------------------------------------------
// nginx

TEST(NginxServer, ServesByteRangesAndLogsTheRangeHeader) {
    NginxServer nginx;
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    const std::string content = Sample(5000);
    nginx.WriteFile("data/file.bin", content);

    const Fetched whole = Fetch(nginx.Url("/data/file.bin"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
    EXPECT_EQ(whole.Header("Accept-Ranges"), "bytes");

    // Both ends of a byte range are included, so 100-199 is 100 bytes, and the 5000 in
    // Content-Range is the size of the whole file.
    const Fetched part = Fetch(nginx.Url("/data/file.bin"), {.headers = {"Range: bytes=100-199"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, content.substr(100, 100));
    EXPECT_EQ(part.Header("Content-Range"), "bytes 100-199/5000");
    const std::string log = nginx.AccessLog(2);
    // The log line holds the status, the body bytes sent and the Range header as received, so a
    // test can prove what a client asked for.
    EXPECT_NE(log.find("GET /data/file.bin 206 100 range=\"bytes=100-199\""), std::string::npos) << log;
}

TEST(NginxServer, GzipLocationCompressesOnlyForClientsThatAcceptIt) {
    NginxServer nginx;
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    const std::string content = Sample(4000);
    nginx.WriteFile("gzip/page.txt", content);

    // Because the header is set by hand, libcurl does not unpack the body and the compressed bytes
    // can be examined.
    const Fetched raw = Fetch(nginx.Url("/gzip/page.txt"), {.headers = {"Accept-Encoding: gzip"}});
    EXPECT_EQ(raw.status, 200);
    EXPECT_EQ(raw.Header("Content-Encoding"), "gzip");
    ASSERT_GE(raw.body.size(), 2u);
    EXPECT_EQ(raw.body.substr(0, 2), "\x1f\x8b");  // the gzip magic
    EXPECT_LT(raw.body.size(), content.size());

    const Fetched decoded = Fetch(nginx.Url("/gzip/page.txt"), {.decodeGzip = true});
    EXPECT_EQ(decoded.body, content);

    // Without an Accept-Encoding header the same location must send the plain text.
    const Fetched plain = Fetch(nginx.Url("/gzip/page.txt"));
    EXPECT_EQ(plain.Header("Content-Encoding"), "");
    EXPECT_EQ(plain.body, content);
}

TEST(NginxServer, ProtectedLocationNeedsTheBasicCredentials) {
    // The space in the password checks that the credentials reach nginx's configuration unharmed.
    NginxServer nginx({.User = "alice", .Password = "s3cret pass"});
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    nginx.WriteFile("protected/secret.txt", "behind basic");
    // The cases are no credentials, a wrong password, a wrong user with the right password, and
    // the right pair.
    const struct {
        const char* userPassword;
        long status;
    } cases[] = {{"", 401}, {"alice:wrong", 401}, {"bob:s3cret pass", 401}, {"alice:s3cret pass", 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.userPassword);
        const Fetched fetched = Fetch(nginx.Url("/protected/secret.txt"), {.userPassword = c.userPassword});
        EXPECT_EQ(fetched.status, c.status);
        if (c.status == 401) {
            // A refusal has to name the scheme and realm, or a client would not know how to log
            // in.
            EXPECT_EQ(fetched.Header("WWW-Authenticate"), "Basic realm=\"protected\"");
        }
        if (c.status == 200) {
            EXPECT_EQ(fetched.body, "behind basic");
        }
    }
}

TEST(NginxServer, RangesCanBeTurnedOff) {
    NginxServer nginx({.AcceptRanges = false});
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    nginx.WriteFile("file.bin", Sample(1000));
    const Fetched fetched = Fetch(nginx.Url("/file.bin"), {.headers = {"Range: bytes=0-9"}});
    // A server may ignore a Range header, and then it answers 200 with all 1000 bytes instead of
    // 206 with 10.
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body.size(), 1000u);
    EXPECT_FALSE(fetched.Header("Accept-Ranges") == "bytes");
}

TEST(NginxServer, AttachmentLocationSendsContentDisposition) {
    // The file name holds a parent folder and a space on purpose; the server must hand it to the
    // client unchanged.
    NginxServer nginx({.ContentDisposition = "attachment; filename=\"../evil name.txt\""});
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    nginx.WriteFile("attachment/download", "payload");
    const Fetched fetched = Fetch(nginx.Url("/attachment/download"));
    EXPECT_EQ(fetched.body, "payload");
    EXPECT_EQ(fetched.Header("Content-Disposition"), "attachment; filename=\"../evil name.txt\"");
    // Outside the attachment location the header must not appear.
    EXPECT_EQ(Fetch(nginx.Url("/missing")).Header("Content-Disposition"), "");
}

TEST(NginxServer, RateLimitedServerStillServesWholeFiles) {
    // The limit is 1 MiB per second, so 10000 bytes take about a hundredth of a second. The test
    // is about complete content, not about speed.
    NginxServer nginx({.LimitRateBytesPerSecond = 1 << 20});
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    const std::string content = Sample(10000);
    nginx.WriteFile("file.bin", content);
    EXPECT_EQ(Fetch(nginx.Url("/file.bin")).body, content);
}

TEST(NginxServer, TlsCertificatesVerifyOnlyWhenValid) {
    const struct {
        CertificateKind kind;
        CURLcode result;
        const char* errorPart;  // of libcurl's message: proves which check failed
    } cases[] = {
        {CertificateKind::Valid, CURLE_OK, ""},
        {CertificateKind::Expired, CURLE_PEER_FAILED_VERIFICATION, "expired"},
        {CertificateKind::OtherName, CURLE_PEER_FAILED_VERIFICATION, "127.0.0.1"},
        {CertificateKind::SelfSigned, CURLE_PEER_FAILED_VERIFICATION, "self-signed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // The certificate is fixed when the server is built, so each case starts its own.
        NginxServer nginx({.Tls = true, .Certificate = c.kind});
        NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
        nginx.WriteFile("index.html", "over tls");
        const Fetched fetched = Fetch(nginx.HttpsUrl("/index.html"));
        EXPECT_EQ(fetched.result, c.result) << fetched.error;
        // An empty errorPart is found in any text, so the valid case passes here without an error
        // message.
        EXPECT_NE(fetched.error.find(c.errorPart), std::string::npos) << fetched.error;
        if (c.result == CURLE_OK) {
            EXPECT_EQ(fetched.body, "over tls");
        }
        EXPECT_EQ(Fetch(nginx.Url("/index.html")).body, "over tls");  // plain HTTP stays
    }
}

TEST(NginxServer, ClientCertificateCanBeRequired) {
    NginxServer nginx({.Tls = true, .RequireClientCertificate = true});
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    nginx.WriteFile("index.html", "for clients with a certificate");
    // nginx completes the TLS handshake without a client certificate and refuses with an HTTP 400,
    // so this is a status and not a curl error.
    EXPECT_EQ(Fetch(nginx.HttpsUrl("/index.html")).status, 400);
    const CertificateFiles& client = TestCertificates::Shared().Client();
    const Fetched fetched = Fetch(nginx.HttpsUrl("/index.html"),
                                  {.clientCertificate = client.Certificate, .clientKey = client.Key});
    EXPECT_EQ(fetched.status, 200) << fetched.error;
    EXPECT_EQ(fetched.body, "for clients with a certificate");
}

// ---------------------------------------------------------------------------------------------
// tinyproxy

TEST(TinyProxy, ForwardsRequestsAndTunnelsToAnyPort) {
    TinyProxy proxy;
    NV_REQUIRE_SERVER(proxy.Available(), proxy.UnavailableReason());
    ScriptedHttpServer origin;
    origin.Script("/through", {.Body = "forwarded"});
    // Through a proxy libcurl sends the full URL in the request line; what the origin received is
    // checked below.
    const Fetched plain = Fetch(origin.Url("/through?x=1"), {.proxy = proxy.Url()});
    EXPECT_EQ(plain.status, 200) << plain.error;
    EXPECT_EQ(plain.body, "forwarded");
    // The count goes by path, without the ?x=1. ASSERT guards the index below, which would be
    // invalid on an empty list.
    ASSERT_EQ(origin.RequestCount("/through"), 1u);
    EXPECT_EQ(origin.Requests()[0].Target, "/through?x=1");  // the proxy sent the origin form

    // For an https URL libcurl asks the proxy for a CONNECT tunnel and does TLS with the origin
    // through it, so the origin's certificate is still verified.
    ScriptedHttpServer tlsOrigin({.Tls = true});
    tlsOrigin.Script("/secure", {.Body = "tunnelled"});
    const Fetched tunnelled = Fetch(tlsOrigin.Url("/secure"), {.proxy = proxy.Url()});
    EXPECT_EQ(tunnelled.result, CURLE_OK) << tunnelled.error;
    EXPECT_EQ(tunnelled.body, "tunnelled");
    EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos) << proxy.Log();
}

TEST(TinyProxy, WithAuthenticationRefusesRequestsUntilTheCredentialsAreRight) {
    TinyProxy proxy({.User = "proxyuser", .Password = "proxypass"});
    NV_REQUIRE_SERVER(proxy.Available(), proxy.UnavailableReason());
    ScriptedHttpServer origin;
    origin.Script("/page", {.Body = "through an authenticating proxy"});
    const struct {
        const char* proxyUserPassword;
        long status;
        const char* challengeHeader;
    } cases[] = {
        {"", 407, "Proxy-Authenticate"},
        {"proxyuser:wrong", 401, "WWW-Authenticate"},  // tinyproxy's answer to wrong credentials
        {"proxyuser:proxypass", 200, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxyUserPassword);
        const Fetched fetched =
            Fetch(origin.Url("/page"), {.proxy = proxy.Url(), .proxyUserPassword = c.proxyUserPassword});
        EXPECT_EQ(fetched.status, c.status);
        // The successful case has a null challengeHeader, as there is no challenge to look for.
        if (c.challengeHeader) {
            EXPECT_NE(fetched.Header(c.challengeHeader).find("Basic"), std::string::npos);
        }
    }
    // Three requests were made but only the one with the right credentials may reach the origin.
    EXPECT_EQ(origin.RequestCount("/page"), 1u);
    // The right password was sent to the proxy, yet it must not turn up in the log.
    EXPECT_EQ(proxy.Log().find("proxypass"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// FTP

TEST(FtpServer, ListsAndServesFilesInPassiveAndActiveMode) {
    FtpServer ftp;
    NV_REQUIRE_SERVER(ftp.Available(), ftp.UnavailableReason());
    const std::string content = Sample(20000);
    ftp.WriteFile("pub/file.bin", content);
    const struct {
        const char* activeAddress;
        const char* command;  // that the server logs for the data connection
    } cases[] = {{"", "PASV"}, {"127.0.0.1", "PORT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Both cases share one server, so the log's length is noted to examine only the lines this
        // case adds.
        const std::string logBefore = ftp.Log();
        const FetchOptions options{.userPassword = "user:secret", .ftpActiveAddress = c.activeAddress};
        // The trailing slash makes libcurl list the directory instead of fetching a file.
        const Fetched listing = Fetch(ftp.Url("/pub/"), options);
        EXPECT_EQ(listing.result, CURLE_OK) << listing.error;
        EXPECT_NE(listing.body.find("file.bin"), std::string::npos) << listing.body;
        const Fetched file = Fetch(ftp.Url("/pub/file.bin"), options);
        EXPECT_EQ(file.result, CURLE_OK) << file.error;
        EXPECT_EQ(file.body, content);
        // libcurl tries the extended command first (EPSV, EPRT): either name counts.
        const std::string added = ftp.Log().substr(logBefore.size());
        // Comparing with a std::string compares the text; two char pointers would only compare
        // addresses.
        const std::string extended = c.command == std::string("PASV") ? "EPSV" : "EPRT";
        EXPECT_TRUE(added.find(c.command) != std::string::npos ||
                    added.find(extended) != std::string::npos)
            << added;
    }
    EXPECT_EQ(ftp.Log().find("secret"), std::string::npos);
}

TEST(FtpServer, LetsInOnlyItsUserAndOptionallyAnonymous) {
    const struct {
        bool anonymous;
        const char* userPassword;
        CURLcode result;
    } cases[] = {
        {false, "user:secret", CURLE_OK},
        {false, "user:wrong", CURLE_LOGIN_DENIED},
        {false, "", CURLE_LOGIN_DENIED},  // libcurl logs in as anonymous
        {true, "", CURLE_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.userPassword) + (c.anonymous ? " anonymous allowed" : ""));
        // Whether anonymous logins are allowed is set at construction, so each case has its own
        // server.
        FtpServer ftp({.Anonymous = c.anonymous});
        NV_REQUIRE_SERVER(ftp.Available(), ftp.UnavailableReason());
        ftp.WriteFile("readme.txt", "hello");
        const Fetched fetched = Fetch(ftp.Url("/readme.txt"), {.userPassword = c.userPassword});
        // FTP refusals are judged by the curl result, since libcurl reports a failed login as an
        // error of the transfer.
        EXPECT_EQ(fetched.result, c.result) << fetched.error;
        if (c.result == CURLE_OK) {
            EXPECT_EQ(fetched.body, "hello");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The scripted server

TEST(ScriptedHttpServer, RecordsEveryRequestInOrder) {
    ScriptedHttpServer server;
    server.Script("/record", {.Status = 201, .Headers = {{"X-Answer", "yes"}}, .Body = "created"});
    const Fetched posted = Fetch(server.Url("/record?q=1"),
                                 {.headers = {"X-First: 1", "X-Second: two"}, .postBody = "payload"});
    EXPECT_EQ(posted.status, 201);
    EXPECT_EQ(posted.body, "created");
    EXPECT_EQ(posted.Header("X-Answer"), "yes");
    // A path without a script is answered with 404 but still recorded, as the second entry below
    // shows.
    EXPECT_EQ(Fetch(server.Url("/unscripted")).status, 404);

    const std::vector<RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Target, "/record?q=1");
    EXPECT_EQ(requests[0].Path, "/record");
    EXPECT_EQ(requests[0].Body, "payload");
    // The lower-case name finds X-Second, so lookups by name ignore case while the stored list
    // keeps the spelling sent.
    EXPECT_EQ(requests[0].Header("x-second"), "two");
    std::vector<std::string> custom;
    for (const auto& [name, value] : requests[0].Headers) {
        // libcurl adds headers of its own, such as Host, so only the names that begin with X- are
        // compared for order.
        if (name.rfind("X-", 0) == 0) custom.push_back(name);
    }
    EXPECT_EQ(custom, (std::vector<std::string>{"X-First", "X-Second"}));
    EXPECT_EQ(requests[1].Path, "/unscripted");
    EXPECT_EQ(server.RequestCount("/record"), 1u);
    EXPECT_EQ(server.RequestCount("/unscripted"), 1u);
}

TEST(ScriptedHttpServer, FailsTheFirstRequestsThenAnswers) {
    const struct {
        int failStatus;
        std::vector<long> statuses;  // of three requests in a row; 0: no answer at all
    } cases[] = {{503, {503, 503, 200}}, {0, {0, 0, 200}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failStatus);
        ScriptedHttpServer server;
        // The first two requests get failStatus and the third the real answer; a failStatus of 0
        // closes the connection without a reply.
        server.Script("/flaky", {.Body = "finally", .FailFirst = 2, .FailStatus = c.failStatus});
        for (const long expected : c.statuses) {
            // Each Fetch opens a new connection. On a reused one libcurl may quietly repeat a
            // request that got no reply, which would upset the count of 3.
            const Fetched fetched = Fetch(server.Url("/flaky"));
            EXPECT_EQ(fetched.status, expected);
            EXPECT_EQ(fetched.result, expected == 0 ? CURLE_GOT_NOTHING : CURLE_OK) << fetched.error;
            EXPECT_EQ(fetched.body, expected == 200 ? "finally" : "");
        }
        EXPECT_EQ(server.RequestCount("/flaky"), 3u);
    }
}

TEST(ScriptedHttpServer, StalledBodyGoesOnWhenReleased) {
    ScriptedHttpServer server;
    const std::string body = Sample(3000);
    // The answer stops after 1000 of its 3000 bytes and waits for Release.
    server.Script("/slow", {.Body = body, .Fault = BodyFault::Stall, .FaultAfterBytes = 1000});
    Fetched fetched;
    // Fetch blocks until the whole body has come, so it needs a thread of its own while this one
    // controls the server. The result is read only after the join, which makes that free of races.
    std::thread client([&] { fetched = Fetch(server.Url("/slow")); });
    // Waiting makes sure that the answer has really stopped midway before it is released.
    EXPECT_TRUE(server.WaitUntilStalled("/slow"));
    server.Release("/slow");
    client.join();
    EXPECT_EQ(fetched.result, CURLE_OK) << fetched.error;
    EXPECT_EQ(fetched.body, body);
    // Released: later requests do not stall; scripting again arms it anew.
    EXPECT_EQ(Fetch(server.Url("/slow")).body, body);
    server.Script("/slow", {.Body = body, .Fault = BodyFault::Stall});
    std::thread again([&] { fetched = Fetch(server.Url("/slow")); });
    EXPECT_TRUE(server.WaitUntilStalled("/slow"));
    server.Release("/slow");
    again.join();
    EXPECT_EQ(fetched.body, body);
}

TEST(ScriptedHttpServer, StopEndsAStalledAnswer) {
    ScriptedHttpServer server;
    server.Script("/held", {.Body = Sample(3000), .Fault = BodyFault::Stall, .FaultAfterBytes = 100});
    Fetched fetched;
    std::thread client([&] { fetched = Fetch(server.Url("/held")); });
    ASSERT_TRUE(server.WaitUntilStalled("/held"));
    // The answer is not released, so only Stop can end it; otherwise the join would wait for the
    // 60-second limit in Fetch.
    server.Stop();
    client.join();
    // The client was promised 3000 bytes and got 100 before the connection closed, which libcurl
    // reports as a partial file.
    EXPECT_EQ(fetched.result, CURLE_PARTIAL_FILE) << fetched.error;
    EXPECT_EQ(fetched.body.size(), 100u);
}

TEST(ScriptedHttpServer, DropClosesAfterTheGivenBodyBytes) {
    ScriptedHttpServer server;
    server.Script("/cut", {.Body = Sample(5000), .Fault = BodyFault::Drop, .FaultAfterBytes = 1234});
    const Fetched fetched = Fetch(server.Url("/cut"));
    // The full length of 5000 is announced but only 1234 bytes arrive, so the client can tell that
    // the body was cut.
    EXPECT_EQ(fetched.result, CURLE_PARTIAL_FILE) << fetched.error;
    EXPECT_EQ(fetched.body, Sample(5000).substr(0, 1234));
}

TEST(ScriptedHttpServer, SendsAMalformedStatusLine) {
    ScriptedHttpServer server;
    server.Script("/broken", {.Body = "ignored", .RawStatusLine = "HTTP/1.1 2x0 Broken"});
    server.Script("/fine", {.Body = "fine"});
    const Fetched broken = Fetch(server.Url("/broken"));
    // Only failure is required, as the exact error for a bad status line is libcurl's choice.
    EXPECT_NE(broken.result, CURLE_OK);
    EXPECT_EQ(server.RequestCount("/broken"), 1u);  // it was answered, not refused
    // One broken answer must not keep the server from serving the next request.
    EXPECT_EQ(Fetch(server.Url("/fine")).body, "fine");
}

TEST(ScriptedHttpServer, AsksForServerCredentials) {
    const DigestChallenge withQop;
    DigestChallenge withoutQop;
    withoutQop.Qop = "";
    withoutQop.Opaque = "";
    const struct {
        const char* name;
        AuthRequirement auth;
        long curlAuth;
        const char* userPassword;
        long status;
        // Basic needs one request because the credentials are sent at once. Digest needs two: the
        // first fetches the nonce with a 401 and the second answers it, and after a wrong password
        // libcurl does not try again.
        std::size_t requests;
    } cases[] = {
        {"basic, none", {.BasicRealm = "files"}, CURLAUTH_BASIC, "", 401, 1},
        {"basic, right", {.BasicRealm = "files"}, CURLAUTH_BASIC, "user:secret", 200, 1},
        {"basic, wrong", {.BasicRealm = "files"}, CURLAUTH_BASIC, "user:wrong", 401, 1},
        {"digest, right", {.Digest = withQop}, CURLAUTH_DIGEST, "user:secret", 200, 2},
        {"digest, wrong", {.Digest = withQop}, CURLAUTH_DIGEST, "user:wrong", 401, 2},
        {"digest without qop", {.Digest = withoutQop}, CURLAUTH_DIGEST, "user:secret", 200, 2},
        {"digest offered too", {.BasicRealm = "files", .Digest = withQop}, CURLAUTH_DIGEST, "user:secret", 200, 2},
        {"callback", {.BasicRealm = "files", .Accept = [](const std::string& credentials, const RecordedRequest&) {
                          // The callback receives the header value with its scheme, and here it
                          // lets in a pair other than the user:secret of the cases above.
                          return credentials == "Basic " + std::string("b3RoZXI6Ng==");  // other:6
                      }},
         CURLAUTH_BASIC, "other:6", 200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        server.Script("/private", {.Body = "welcome", .ServerAuth = c.auth});
        const Fetched fetched =
            Fetch(server.Url("/private"), {.userPassword = c.userPassword, .httpAuth = c.curlAuth});
        EXPECT_EQ(fetched.status, c.status);
        EXPECT_EQ(fetched.body, c.status == 200 ? "welcome" : "");
        // The count includes the challenge round, so it shows the number of exchanges and not just
        // the outcome.
        EXPECT_EQ(server.RequestCount("/private"), c.requests);
    }
}

TEST(ScriptedHttpServer, ChallengesAreListedInOrder) {
    ScriptedHttpServer server;
    server.Script("/private", {.ServerAuth = AuthRequirement{.BasicRealm = "files",
                                                              .Digest = DigestChallenge{},
                                                              .OtherChallenges = {"Negotiate"}}});
    const Fetched fetched = Fetch(server.Url("/private"));
    EXPECT_EQ(fetched.status, 401);
    // Each challenge must come as a header of its own, with basic first, then digest, then the
    // others; joining them would change this list.
    EXPECT_EQ(fetched.All("WWW-Authenticate"),
              (std::vector<std::string>{
                  "Basic realm=\"files\"",
                  "Digest realm=\"digest realm\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                  "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=\"auth\", algorithm=MD5",
                  "Negotiate"}));
}

TEST(ScriptedHttpServer, ActsAsAProxyThatAsksForCredentials) {
    // The scripted server plays the proxy by answering the request itself instead of forwarding
    // it.
    ScriptedHttpServer proxy;
    proxy.Script("/file", {.Body = "via the fake proxy", .ProxyAuth = AuthRequirement{.BasicRealm = "proxy"}});
    // The target is never contacted: the request goes to the proxy on 127.0.0.1.
    const std::string target = "http://127.0.0.1:9/file?x=1";

    const Fetched refused = Fetch(target, {.proxy = proxy.Url("")});
    EXPECT_EQ(refused.status, 407);
    EXPECT_EQ(refused.Header("Proxy-Authenticate"), "Basic realm=\"proxy\"");

    const Fetched accepted = Fetch(target, {.proxy = proxy.Url(""), .proxyUserPassword = "user:secret"});
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.body, "via the fake proxy");
    const std::vector<RecordedRequest> requests = proxy.Requests();
    // One request for each fetch: with basic as the default, libcurl sends the proxy credentials
    // without waiting for a 407.
    ASSERT_EQ(requests.size(), 2u);
    // A proxy gets the full URL as the target, while the path used to find the script leaves out
    // scheme, host and query.
    EXPECT_EQ(requests[1].Target, target);
    EXPECT_EQ(requests[1].Path, "/file");
    EXPECT_FALSE(requests[0].HasHeader("Proxy-Authorization"));
    // Basic credentials are the base64 form of user:secret, sent in the proxy's own header and not
    // in Authorization.
    EXPECT_EQ(requests[1].Header("Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

TEST(ScriptedHttpServer, HonoursRanges) {
    const std::string body = "0123456789";
    const struct {
        // The body has bytes 0 to 9. An open end runs to 9, "-3" means the last three, and an end
        // of 100 is cut back to 9. A start of 10 lies past the end and gives 416, while a request
        // for two ranges is answered with the whole body.
        const char* range;
        long status;
        const char* body;
        const char* contentRange;
    } cases[] = {
        {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
        {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},
        {"bytes=8-100", 206, "89", "bytes 8-9/10"},
        {"bytes=10-", 416, "", "bytes */10"},
        {"bytes=0-1,4-5", 200, "0123456789", ""},
    };
    ScriptedHttpServer server;
    server.Script("/digits", {.Body = body});
    server.Script("/whole", {.Body = body, .Ranges = false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const Fetched fetched = Fetch(server.Url("/digits"), {.headers = {std::string("Range: ") + c.range}});
        EXPECT_EQ(fetched.status, c.status);
        EXPECT_EQ(fetched.body, c.body);
        EXPECT_EQ(fetched.Header("Content-Range"), c.contentRange);
        EXPECT_EQ(fetched.Header("Accept-Ranges"), "bytes");

        // With ranges off, the same headers must have no effect, not even a 416 for the start past
        // the end.
        const Fetched whole = Fetch(server.Url("/whole"), {.headers = {std::string("Range: ") + c.range}});
        EXPECT_EQ(whole.status, 200);
        EXPECT_EQ(whole.body, body);
        EXPECT_EQ(whole.Header("Accept-Ranges"), "");
    }
}

TEST(ScriptedHttpServer, HttpsWithAClientCertificate) {
    ScriptedHttpServer server({.Tls = true, .RequireClientCertificate = true});
    server.Script("/", {.Body = "certified"});
    const Fetched without = Fetch(server.Url("/"));
    // Unlike nginx, this server ends the connection when the client certificate is missing, so
    // there is no status and no recorded request.
    EXPECT_NE(without.result, CURLE_OK);
    EXPECT_EQ(server.RequestCount("/"), 0u);

    const CertificateFiles& client = TestCertificates::Shared().Client();
    const Fetched with = Fetch(server.Url("/"), {.clientCertificate = client.Certificate, .clientKey = client.Key});
    EXPECT_EQ(with.result, CURLE_OK) << with.error;
    EXPECT_EQ(with.body, "certified");
    // The refused attempt is not counted, so the first record belongs to the client with the
    // certificate.
    ASSERT_EQ(server.RequestCount("/"), 1u);
    // The subject comes from the certificate that the client presented, so a test can tell which
    // one was used.
    EXPECT_NE(server.Requests()[0].ClientCertificateSubject.find("CN=nv test client"), std::string::npos);
}

TEST(ScriptedHttpServer, HttpsCertificateKindsVerifyAsExpected) {
    const struct {
        CertificateKind kind;
        CURLcode result;
    } cases[] = {{CertificateKind::Valid, CURLE_OK},
                 {CertificateKind::Expired, CURLE_PEER_FAILED_VERIFICATION},
                 {CertificateKind::OtherName, CURLE_PEER_FAILED_VERIFICATION},
                 {CertificateKind::SelfSigned, CURLE_PEER_FAILED_VERIFICATION}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        ScriptedHttpServer server({.Tls = true, .Certificate = c.kind});
        server.Script("/", {.Body = "hello"});
        // Apart from the valid one, the kinds fail with the same curl code, and here the message
        // is not examined to tell them apart.
        EXPECT_EQ(Fetch(server.Url("/")).result, c.result);
    }
}

}  // namespace
}  // namespace nv::test
