#include "norvane/transfer/nvDC.h"
#include "norvane/platform/LastError.h"

#include <gtest/gtest.h>

#include <tuple>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <span>
#include <memory>
#include <stdexcept>
#include <thread>

#include "support/BlockedThread.h"
#include "support/EventLoop.h"
#include "support/PollUntil.h"
#include "support/RequireServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TestCertificates.h"
#include "support/TinyProxy.h"
#include "support/TestData.h"

namespace nv {
namespace {

using test::Pattern;

using test::ScriptedAnswer;
using test::ScriptedHttpServer;

// What a thread reported, collected on the creating thread.
struct Recorder {
    std::vector<TnvProcessStatus> statuses;
    std::vector<std::pair<std::string, int>> errors;
    std::vector<std::int64_t> positions;
    std::vector<std::thread::id> eventThreads;
    TnvResourceInfo info;
    int infoEvents = 0;
    bool terminated = false;

    void Attach(TnvCustomThreader& thread) {
        thread.OnStatusChanged = [this](TnvCustomThreader&, TnvProcessStatus status) {
            statuses.push_back(status);
            eventThreads.push_back(std::this_thread::get_id());
        };
        thread.OnError = [this](TnvCustomThreader&, const std::string& text, int code) { errors.emplace_back(text, code); };
        thread.OnGetResourceInfo = [this](TnvCustomThreader&, TnvResourceInfo* resource) {
            ++infoEvents;
            info.Assign(resource);
        };
        thread.OnDataItemProceed = [this](TnvCustomThreader&, TnvResourceInfo*, std::int64_t position, const char* data,
                                          int size) {
            EXPECT_EQ(data[size], '\0');  // every batch is followed by a zero byte
            positions.push_back(position);
        };
        thread.OnTerminate = [this](TnvCustomThreader&) { terminated = true; };
    }
    TnvProcessStatus Final() const { return statuses.empty() ? psUnknown : statuses.back(); }
};

// A download thread with short pauses, run to its end while this thread runs its events.
struct ThreadRun {
    explicit ThreadRun(const std::string& url, TStream* stream = nullptr, bool infoOnly = false)
        : thread(url, stream, infoOnly) {
        thread.SetReconnectAfter(10);
        thread.SetTryCount(1);
        recorder.Attach(thread);
    }
    void Go() {
        thread.Perform();
        thread.Wait();
    }
    TnvDownLoadThreader thread;
    Recorder recorder;
};

class TransferThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("SSL_CERT_FILE", test::TestCertificates::Shared().CaFile().c_str(), 1); }
};

TEST_F(TransferThreadTest, OneAttemptAgainstAClosedPortFailsOnce) {
    ThreadRun run("http://127.0.0.1:1/file");
    run.thread.SetReconnectAfter(600000);  // a pause would hold the test
    run.Go();
    ASSERT_EQ(run.recorder.errors.size(), 1u);
    EXPECT_EQ(run.recorder.errors[0].second, ERROR_INTERNET_CANNOT_CONNECT);
    EXPECT_EQ(run.recorder.statuses, (std::vector<TnvProcessStatus>{psProcess, psFailed}));
    EXPECT_TRUE(run.recorder.terminated);
    for (auto id : run.recorder.eventThreads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(TransferThreadTest, AnAddressWithoutHostEndsWithSuccessAndNoTransfer) {
    for (const char* url : {"mailto:someone@example.com", "news:comp.lang.c", "mailto:"}) {
        SCOPED_TRACE(url);
        TnvInternetConnection connection;
        std::vector<std::string> fired;
        connection.OnBeforeFireAction = [&](TnvInternetConnection&, TnvInternetAction& action) {
            fired.push_back(dynamic_cast<TnvInternetOpenAction*>(&action)   ? "open"
                            : dynamic_cast<TnvConnectAction*>(&action) ? "connect"
                                                                        : "other");
        };
        // The plain transfer thread: opening and connecting is all there is to do here (a
        // download thread refuses such an address, see ADownloadRefusesSchemesItCannotTransfer).
        TnvCustomThreader thread(url, nullptr);
        thread.SetTryCount(1);
        Recorder recorder;
        recorder.Attach(thread);
        thread.SetConnection(&connection);
        thread.Perform();
        thread.Wait();
        EXPECT_TRUE(recorder.errors.empty()) << recorder.errors[0].first;
        EXPECT_EQ(recorder.Final(), psSuccess);
        EXPECT_EQ(fired, (std::vector<std::string>{"open", "connect"}));
        EXPECT_EQ(recorder.infoEvents, 0);
    }
}

TEST_F(TransferThreadTest, RetriesUntilTheServerAnswers) {
    ScriptedHttpServer server;
    ScriptedAnswer answer{200, {{"Content-Type", "text/plain"}}, "body"};
    answer.FailFirst = 2;
    server.Script("/flaky", answer);
    ThreadRun run(server.Url("/flaky"), nullptr, true);
    run.thread.SetTryCount(3);
    run.Go();
    EXPECT_EQ(server.RequestCount("/flaky"), 3u);
    EXPECT_TRUE(run.recorder.errors.empty());
    EXPECT_EQ(run.recorder.Final(), psSuccess);
    EXPECT_EQ(run.thread.LastErrorCode(), 503);
    EXPECT_EQ(run.recorder.infoEvents, 1);
}

TEST_F(TransferThreadTest, StopDuringThePauseEndsWithoutAnotherError) {
    ScriptedHttpServer server;
    ScriptedAnswer failing{200, {}, "x"};
    failing.FailFirst = 1000;
    server.Script("/down", failing);
    ThreadRun run(server.Url("/down"), nullptr, true);
    run.thread.SetTryCount(5);
    run.thread.SetReconnectAfter(600000);
    run.thread.Perform();
    // The thread's events run here: keep this thread's queue going while waiting.
    ASSERT_TRUE(test::ServiceUntil([&] { return server.RequestCount("/down") >= 1; }));
    run.thread.Stop();
    run.thread.Wait();
    EXPECT_EQ(server.RequestCount("/down"), 1u);
    EXPECT_TRUE(run.recorder.errors.empty());
    EXPECT_EQ(run.recorder.Final(), psTerminated);
}

// Each attempt after a failure is announced before its pause, with the error that ended the last.
TEST_F(TransferThreadTest, EachRetryIsAnnouncedWithItsCause) {
    ScriptedHttpServer server;
    ScriptedAnswer answer{200, {{"Content-Type", "text/plain"}}, "fine"};
    answer.FailFirst = 2;
    server.Script("/flaky", answer);
    ThreadRun run(server.Url("/flaky"), nullptr, true);
    run.thread.SetTryCount(4);
    run.thread.SetReconnectAfter(20);
    std::vector<std::tuple<int, int, int, int>> retries;  // attempt, tries, pause, code
    run.thread.OnRetry = [&](TnvCustomThreader&, int attempt, int tryCount, int pauseMs,
                             const std::string& text, int code) {
        EXPECT_NE(text.find("503"), std::string::npos) << text;
        retries.emplace_back(attempt, tryCount, pauseMs, code);
    };
    run.Go();
    EXPECT_EQ(run.recorder.Final(), psSuccess);
    EXPECT_EQ(retries,
              (std::vector<std::tuple<int, int, int, int>>{{2, 4, 20, 503}, {3, 4, 20, 503}}));
    // A last attempt that fails is no retry.
    ScriptedAnswer down = answer;
    down.FailFirst = 1000;
    server.Script("/down", down);
    retries.clear();
    ThreadRun failing(server.Url("/down"), nullptr, true);
    failing.thread.SetTryCount(2);
    failing.thread.OnRetry = run.thread.OnRetry;
    failing.Go();
    EXPECT_EQ(failing.recorder.Final(), psFailed);
    EXPECT_EQ(retries.size(), 1u);
}

TEST_F(TransferThreadTest, ServerCredentialsFromTheUrl) {
    for (const bool digest : {false, true}) {
        SCOPED_TRACE(digest ? "Digest" : "Basic");
        ScriptedHttpServer server;
        ScriptedAnswer answer{200, {{"Content-Type", "text/plain"}}, "secret data"};
        test::AuthRequirement auth;
        if (digest)
            auth.Digest = test::DigestChallenge{};
        else
            auth.BasicRealm = "realm";
        answer.ServerAuth = auth;
        server.Script("/private", answer);
        const std::string port = std::to_string(server.Port());
        ThreadRun good("http://user:secret@127.0.0.1:" + port + "/private", nullptr, true);
        good.Go();
        EXPECT_EQ(good.recorder.Final(), psSuccess);
        EXPECT_EQ(good.recorder.info.StatusCode(), 200);

        // Refused credentials are sent once: no further exchange or attempt repeats them.
        const std::size_t before = server.RequestCount("/private");
        ThreadRun bad("http://user:wrong@127.0.0.1:" + port + "/private", nullptr, true);
        bad.thread.SetTryCount(5);
        bad.Go();
        EXPECT_EQ(bad.recorder.Final(), psFailed);
        ASSERT_EQ(bad.recorder.errors.size(), 1u);
        EXPECT_EQ(
            bad.recorder.errors[0],
            std::make_pair(std::string("The server refused the user name or password (401)"), 401));
        // The first request without credentials, then one exchange with them (libcurl asks for
        // the challenge once more before it answers it).
        EXPECT_LE(server.RequestCount("/private") - before, 3u);
    }
}

TEST_F(TransferThreadTest, ProxyCredentialsAutoDetectedOrSentAsBasic) {
    test::TinyProxy proxy({"puser", "ppass"});
    NV_REQUIRE_SERVER(proxy.Available(), proxy.UnavailableReason());
    ScriptedHttpServer server;
    server.Script("/via", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "proxied"});
    ScriptedHttpServer secureServer({true, test::CertificateKind::Valid, false});
    secureServer.Script("/via", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "tunnelled"});
    const struct {
        TnvAuthenticationType type;
        const char* password;
        bool secure;
        TnvProcessStatus outcome;
    } cases[] = {
        {atAutoDetect, "ppass", false, psSuccess},
        {atBasic, "ppass", false, psSuccess},
        {atBasic, "wrong", false, psFailed},  // this proxy refuses wrong credentials with 401
        // https: the credentials go with the CONNECT to the proxy, never into the tunnel.
        {atAutoDetect, "ppass", true, psSuccess},
        {atBasic, "ppass", true, psSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type == atBasic ? "basic " : "auto ") + c.password + (c.secure ? " https" : " http"));
        ThreadRun run((c.secure ? secureServer : server).Url("/via"), nullptr, true);
        auto& settings = run.thread.HttpProxySettings();
        settings.SetServer("127.0.0.1");
        settings.SetPort(proxy.Port());
        settings.SetUserName("puser");
        settings.SetPassword(c.password);
        settings.SetAuthenticationType(c.type);
        run.Go();
        EXPECT_EQ(run.recorder.Final(), c.outcome);
        if (c.outcome == psFailed) {
            ASSERT_EQ(run.recorder.errors.size(), 1u);
            EXPECT_EQ(run.recorder.errors[0].second, 401);
        }
    }
    ASSERT_EQ(secureServer.RequestCount("/via"), 2u);
    for (const auto& request : secureServer.Requests()) EXPECT_FALSE(request.HasHeader("Proxy-Authorization"));
    EXPECT_NE(proxy.Log().find("CONNECT"), std::string::npos);
}

TEST_F(TransferThreadTest, HttpsThroughAProxyWrittenWithOrWithoutScheme) {
    test::TinyProxy proxy;
    NV_REQUIRE_SERVER(proxy.Available(), proxy.UnavailableReason());
    ScriptedHttpServer secureServer({true, test::CertificateKind::Valid, false});
    secureServer.Script("/secure", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "tunnelled"});
    for (const char* written : {"127.0.0.1", "http://127.0.0.1", "HTTPS://127.0.0.1"}) {
        SCOPED_TRACE(written);
        TMemoryStream stream;
        ThreadRun run(secureServer.Url("/secure"), &stream);
        run.thread.SetTimeOut(20000);
        run.thread.HttpProxySettings().SetServer(written);
        run.thread.HttpProxySettings().SetPort(proxy.Port());
        run.Go();
        EXPECT_EQ(run.recorder.Final(), psSuccess);
        EXPECT_TRUE(run.recorder.errors.empty()) << run.recorder.errors[0].first;
        EXPECT_EQ(stream.DataString(), "tunnelled");
    }
    EXPECT_EQ(secureServer.RequestCount("/secure"), 6u);  // information and data, each time
}

TEST_F(TransferThreadTest, ExpiredCertificateNeedsItsIgnoreFlag) {
    ScriptedHttpServer server({true, test::CertificateKind::Expired, false});
    server.Script("/", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "x"});
    ThreadRun strict(server.Url("/"), nullptr, true);
    strict.Go();
    ASSERT_EQ(strict.recorder.errors.size(), 1u);
    EXPECT_EQ(strict.recorder.errors[0].second, ERROR_INTERNET_SEC_CERT_DATE_INVALID);
    ThreadRun lenient(server.Url("/"), nullptr, true);
    lenient.thread.SetCertificateFlags({cfIgnoreDateInvalid});
    lenient.Go();
    EXPECT_EQ(lenient.recorder.Final(), psSuccess);
}

TEST_F(TransferThreadTest, EachCertificateProblemIsIgnoredByItsFlagAndNeverRetried) {
    const struct {
        test::CertificateKind kind;
        TnvCertificateVerifyFlag flag;
        int error;
    } cases[] = {
        {test::CertificateKind::Expired, cfIgnoreDateInvalid, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {test::CertificateKind::OtherName, cfIgnoreCommonNameInvalid, ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {test::CertificateKind::SelfSigned, cfIgnoreUnknownAuthority, ERROR_INTERNET_INVALID_CA},
        {test::CertificateKind::WrongUsage, cfIgnoreWrongUsage, ERROR_INTERNET_SEC_INVALID_CERT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ScriptedHttpServer server({true, c.kind, false});
        server.Script("/", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "x"});
        for (const bool ignored : {false, true}) {
            TnvInternetConnection connection;
            int attempts = 0;  // each attempt opens a root of its own
            connection.OnBeforeFireAction = [&](TnvInternetConnection&, TnvInternetAction& action) {
                if (dynamic_cast<TnvInternetOpenAction*>(&action)) ++attempts;
            };
            ThreadRun run(server.Url("/"), nullptr, true);
            run.thread.SetConnection(&connection);
            run.thread.SetTryCount(3);
            run.thread.SetReconnectAfter(10);
            if (ignored) run.thread.SetCertificateFlags({c.flag});
            run.Go();
            EXPECT_EQ(attempts, 1);
            if (ignored) {
                EXPECT_EQ(run.recorder.Final(), psSuccess);
                EXPECT_TRUE(run.recorder.errors.empty());
            } else {
                EXPECT_EQ(run.recorder.Final(), psFailed);
                ASSERT_EQ(run.recorder.errors.size(), 1u);
                EXPECT_EQ(run.recorder.errors[0].second, c.error);
            }
        }
        EXPECT_EQ(server.RequestCount("/"), 1u);  // the accepted certificate's request only
    }
}

TEST_F(TransferThreadTest, ClientCertificateFromTheHandler) {
    ScriptedHttpServer server({true, test::CertificateKind::Valid, true});
    server.Script("/", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "x"});
    const auto& files = test::TestCertificates::Shared().Client();
    auto certificate = TnvCertificate::LoadFromPemFiles(files.Certificate, files.Key);
    ThreadRun run(server.Url("/"), nullptr, true);
    int asked = 0;
    run.thread.OnGetCertificate = [&](TnvCustomThreader&, TnvCertificate*& chosen, TnvCertificateList&, bool& handled) {
        ++asked;
        chosen = certificate.get();
        handled = true;
    };
    run.Go();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(run.recorder.Final(), psSuccess);
}

TEST_F(TransferThreadTest, ResourceInformationFromTheHeaders) {
    ScriptedHttpServer server;
    server.Script("/typed", ScriptedAnswer{200,
                                           {{"Content-Type", "application/zip"},
                                            {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"},
                                            {"Content-Disposition", "attachment; filename=\"a.zip\""},
                                            {"Content-Encoding", "gzip"}},
                                           Pattern(1234)});
    ScriptedAnswer untypedAnswer{200, {}, Pattern(100)};
    untypedAnswer.Ranges = false;  // with ranges the size would come back from the positioning
    server.Script("/untyped", untypedAnswer);
    ThreadRun typed(server.Url("/typed"), nullptr, true);
    typed.Go();
    const TnvResourceInfo& info = typed.recorder.info;
    EXPECT_EQ(info.Size(), 1234);
    EXPECT_TRUE(info.AllowsRandomAccess());
    EXPECT_EQ(info.ContentType(), "application/zip");
    EXPECT_EQ(info.ContentDisposition(), "attachment; filename=\"a.zip\"");
    EXPECT_TRUE(info.Compressed());
    EXPECT_EQ(info.Name(), "/typed");
    TDateTime expected = 0;
    ASSERT_TRUE(UtcToLocal(EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0), expected));
    EXPECT_NEAR(info.Date(), expected, 1e-6);

    ThreadRun untyped(server.Url("/untyped"), nullptr, true);
    untyped.Go();
    EXPECT_EQ(untyped.recorder.info.Size(), 0);  // no Content-Type: size unknown
}

TEST_F(TransferThreadTest, RangeIsReadInBatchesAtItsOffsets) {
    ScriptedHttpServer server;
    const std::string body = Pattern(50000);
    server.Script("/data", ScriptedAnswer{200, {{"Content-Type", "application/octet-stream"}}, body});
    TMemoryStream stream;
    stream.SetSize(50000);
    TCriticalSection lock;
    ThreadRun run(server.Url("/data"), &stream);
    run.thread.SetDataLock(&lock);
    run.thread.SetPosition(20000);
    run.thread.SetDataLength(10000);
    run.thread.SetBatchSize(8192);
    run.thread.ExtraHeaders().Add("Content-Type: text/plain");
    run.thread.ExtraHeaders().Add("CONTENT-LENGTH: 5");
    run.thread.ExtraHeaders().Add("X-Kept: yes");
    run.Go();
    EXPECT_EQ(run.recorder.Final(), psSuccess);
    EXPECT_EQ(run.recorder.positions, (std::vector<std::int64_t>{28192, 30000}));
    EXPECT_EQ(stream.DataString().substr(20000, 10000), body.substr(20000, 10000));
    EXPECT_EQ(stream.DataString().substr(0, 20000), std::string(20000, '\0'));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);  // information, then data
    EXPECT_EQ(requests[1].Header("Range"), "bytes=20000-29999");
    for (const auto& request : requests) {
        EXPECT_FALSE(request.HasHeader("Content-Type"));
        EXPECT_EQ(request.Header("X-Kept"), "yes");
    }
}

TEST_F(TransferThreadTest, OpenRangeFromZeroAndNoDataRequestForLengthZero) {
    ScriptedHttpServer server;
    const std::string body = Pattern(20000);
    server.Script("/data", ScriptedAnswer{200, {{"Content-Type", "application/octet-stream"}}, body});
    TMemoryStream stream;
    ThreadRun open(server.Url("/data"), &stream);
    open.thread.SetDoNotGetResourceInfo(true);
    open.Go();
    EXPECT_EQ(stream.DataString(), body);
    ASSERT_EQ(server.Requests().size(), 1u);  // the information came with the data
    EXPECT_EQ(server.Requests()[0].Header("Range"), "bytes=0-");
    EXPECT_EQ(open.recorder.info.Size(), 20000);

    ThreadRun empty(server.Url("/data"), &stream);
    empty.thread.SetDataLength(0);
    empty.Go();
    EXPECT_EQ(server.Requests().size(), 2u);  // the information request only
    EXPECT_EQ(empty.recorder.Final(), psSuccess);
}

TEST_F(TransferThreadTest, TwoThreadsFillDisjointRangesOfOneStream) {
    ScriptedHttpServer server;
    const std::string body = Pattern(300000);
    server.Script("/file", ScriptedAnswer{200, {{"Content-Type", "application/octet-stream"}}, body});
    TMemoryStream stream;
    stream.SetSize(300000);
    TCriticalSection lock;
    ThreadRun first(server.Url("/file"), &stream);
    ThreadRun second(server.Url("/file"), &stream);
    for (ThreadRun* run : {&first, &second}) {
        run->thread.SetDataLock(&lock);
        run->thread.SetDoNotGetResourceInfo(true);
        run->thread.SetBatchSize(4096);
    }
    first.thread.SetDataLength(150000);
    second.thread.SetPosition(150000);
    second.thread.SetDataLength(150000);
    first.thread.Perform();
    second.thread.Perform();
    first.thread.Wait();
    second.thread.Wait();
    EXPECT_EQ(first.recorder.Final(), psSuccess);
    EXPECT_EQ(second.recorder.Final(), psSuccess);
    EXPECT_TRUE(stream.DataString() == body);
}

TEST_F(TransferThreadTest, ClientErrorsAreFinalOthersAreRetried) {
    const struct {
        int status;
        std::size_t requests;  // with three attempts
    } cases[] = {{404, 1}, {410, 1}, {403, 1}, {400, 1}, {503, 3}, {500, 3}, {429, 3}, {408, 3}};
    ScriptedHttpServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string path = "/status" + std::to_string(c.status);
        ScriptedAnswer answer{200, {}, "x"};
        answer.FailFirst = 1000;
        answer.FailStatus = c.status;
        server.Script(path, answer);
        ThreadRun run(server.Url(path), nullptr, true);
        run.thread.SetTryCount(3);
        run.Go();
        EXPECT_EQ(server.RequestCount(path), c.requests);
        ASSERT_EQ(run.recorder.errors.size(), 1u);
        EXPECT_EQ(run.recorder.errors[0].second, c.status);
        EXPECT_EQ(run.recorder.Final(), psFailed);
    }
}

TEST_F(TransferThreadTest, ExtraHeadersTheRequestRefusesFailItAtOnce) {
    const struct {
        const char* name;
        std::vector<std::string> lines;
        int error;             // 0: the request goes out
        const char* expected;  // the value of X-One the server saw
    } cases[] = {
        {"well formed", {"X-One: 1"}, 0, "1"},
        // A name given twice keeps its first value: the second is already there.
        {"a name given twice", {"X-One: first", "X-One: second"}, 0, "first"},
        {"a line that is no header", {"X-One: 1", "no header line"}, ERROR_HTTP_INVALID_HEADER, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        server.Script("/h", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "x"});
        TnvInternetConnection connection;
        int requestsOpened = 0;
        connection.OnBeforeFireAction = [&](TnvInternetConnection&, TnvInternetAction& action) {
            if (dynamic_cast<TnvHttpOpenRequestAction*>(&action)) ++requestsOpened;
        };
        ThreadRun run(server.Url("/h"), nullptr, true);
        run.thread.SetConnection(&connection);
        run.thread.SetTryCount(3);
        for (const auto& line : c.lines) run.thread.ExtraHeaders().Add(line);
        run.Go();
        if (c.error == 0) {
            EXPECT_EQ(run.recorder.Final(), psSuccess);
            ASSERT_EQ(server.Requests().size(), 1u);
            EXPECT_EQ(server.Requests()[0].Header("X-One"), c.expected);
        } else {
            EXPECT_EQ(run.recorder.Final(), psFailed);
            ASSERT_EQ(run.recorder.errors.size(), 1u);
            EXPECT_EQ(run.recorder.errors[0].second, c.error);
            EXPECT_EQ(server.Requests().size(), 0u);  // nothing half-built goes out
            EXPECT_EQ(requestsOpened, 1);             // and no attempt follows
        }
    }
}

TEST_F(TransferThreadTest, ADownloadRefusesSchemesItCannotTransfer) {
    for (const char* url : {"gopher://127.0.0.1/file", "mailto:someone@example.com", "news:comp.lang.c"}) {
        SCOPED_TRACE(url);
        TMemoryStream stream;
        ThreadRun run(url, &stream);
        run.thread.SetTryCount(3);
        run.Go();
        ASSERT_EQ(run.recorder.errors.size(), 1u);
        EXPECT_NE(run.recorder.errors[0].second, 0);
        EXPECT_EQ(run.recorder.Final(), psFailed);
        EXPECT_EQ(run.thread.BytesDownloaded(), 0);
    }
}

TEST_F(TransferThreadTest, ASlowSteadyServerIsReadToTheEnd) {
    // 1500 bytes every 100 ms: a 64 KiB batch takes longer than the one-second time-out to fill,
    // yet the server never stops sending.
    ScriptedHttpServer server;
    const std::string body = Pattern(24000);
    ScriptedAnswer slow{200, {{"Content-Type", "application/octet-stream"}}, body};
    slow.TrickleBytes = 1500;
    slow.TrickleIntervalMs = 100;
    server.Script("/slow", slow);
    TMemoryStream stream;
    ThreadRun run(server.Url("/slow"), &stream);
    run.thread.SetDoNotGetResourceInfo(true);
    run.thread.SetTimeOut(1000);
    run.thread.SetBatchSize(65536);
    run.Go();
    EXPECT_EQ(run.recorder.Final(), psSuccess);
    EXPECT_TRUE(run.recorder.errors.empty());
    EXPECT_TRUE(stream.DataString() == body);
    EXPECT_EQ(server.RequestCount("/slow"), 1u);
    EXPECT_GT(run.recorder.positions.size(), 1u);  // handed over in pieces, not one whole batch
}

TEST_F(TransferThreadTest, DataAnswersAreCheckedAgainstTheRangeAndTheVersion) {
    const std::string body = Pattern(30000);
    const struct {
        const char* name;
        const char* serverTag;
        bool ranges;
        std::size_t maxRange;
        std::int64_t position, length;
        int error;  // 0: the range arrives exactly
        std::size_t requests;
    } cases[] = {
        {"range as asked", "\"v1\"", true, 0, 1000, 5000, 0, 1},
        {"another version", "\"v2\"", true, 0, 1000, 5000, ERROR_HTTP_RESOURCE_CHANGED, 1},
        {"range ignored", "\"v1\"", false, 0, 1000, 5000, ERROR_HTTP_RANGE_IGNORED, 1},
        {"range ignored from the first byte", "\"v1\"", false, 0, 0, 5000, 0, 1},
        {"short ranges continued", "\"v1\"", true, 1500, 1000, 5000, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        ScriptedAnswer answer{200, {{"Content-Type", "application/octet-stream"}, {"ETag", c.serverTag}}, body};
        answer.Ranges = c.ranges;
        answer.MaxRangeLength = c.maxRange;
        server.Script("/v", answer);
        TnvResourceInfo info;  // what the information step of the download saw
        info.SetSize(static_cast<std::int64_t>(body.size()));
        info.SetETag("\"v1\"");
        info.SetAllowsRandomAccess(true);
        TMemoryStream stream;
        stream.SetSize(static_cast<std::int64_t>(body.size()));
        ThreadRun run(server.Url("/v"), &stream);
        run.thread.SetResourceInfoCopy(&info);
        run.thread.SetTryCount(3);
        run.thread.SetPosition(c.position);
        run.thread.SetDataLength(c.length);
        run.Go();
        EXPECT_EQ(server.RequestCount("/v"), c.requests);
        for (const auto& request : server.Requests()) EXPECT_EQ(request.Header("If-Range"), "\"v1\"");
        const std::string written = stream.DataString();
        if (c.error == 0) {
            EXPECT_EQ(run.recorder.Final(), psSuccess);
            EXPECT_TRUE(written.substr(c.position, c.length) == body.substr(c.position, c.length));
            EXPECT_EQ(written.substr(c.position + c.length), std::string(body.size() - c.position - c.length, '\0'));
        } else {
            EXPECT_EQ(run.recorder.Final(), psFailed);
            ASSERT_EQ(run.recorder.errors.size(), 1u);
            EXPECT_EQ(run.recorder.errors[0].second, c.error);
            EXPECT_EQ(written, std::string(body.size(), '\0'));  // nothing of the wrong answer
        }
    }
}

// A memory stream that counts what is written into it and knows the thread that writes.
class WatchedStream : public TMemoryStream {
public:
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        writer_.store(test::CurrentThreadId());
        written_.fetch_add(count);
        return TMemoryStream::Write(buffer, count);
    }
    pid_t Writer() const { return writer_.load(); }
    std::int64_t Written() const { return written_.load(); }

private:
    std::atomic<pid_t> writer_{0};
    std::atomic<std::int64_t> written_{0};
};

// Sets a thread up to read `size` bytes into a stream of that size in batches of `batchSize`,
// without the information request.
void ReadsDataOnly(ThreadRun& run, TStream& stream, std::int64_t size, int batchSize = 8192) {
    stream.SetSize(size);
    run.thread.SetDoNotGetResourceInfo(true);
    run.thread.SetDataLength(size);
    run.thread.SetBatchSize(batchSize);
}

TEST_F(TransferThreadTest, StopDuringAReadEndsTheProgress) {
    ScriptedHttpServer server;
    ScriptedAnswer stalled{200, {{"Content-Type", "application/octet-stream"}}, Pattern(100000)};
    stalled.Fault = test::BodyFault::Stall;
    stalled.FaultAfterBytes = 8192;
    server.Script("/slow", stalled);
    WatchedStream stream;
    ThreadRun run(server.Url("/slow"), &stream);
    ReadsDataOnly(run, stream, 100000);
    run.thread.SetTimeOut(600000);  // only the stop can end the stalled read
    std::atomic<bool> stopped{false};
    run.thread.OnDataItemProceed = [&](TnvCustomThreader& sender, TnvResourceInfo*, std::int64_t position, const char*, int) {
        run.recorder.positions.push_back(position);
        // The thread reads on while its batch is reported: the stop comes during that read.
        EXPECT_TRUE(test::WaitUntilBlockedInPoll(stream.Writer()));
        static_cast<TnvDownLoadThreader&>(sender).Stop();
        stopped = true;
    };
    run.thread.Perform();
    // The batch read before the stall is stored and reported while the thread waits for more.
    EXPECT_TRUE(test::ServiceUntil([&] { return stopped.load(); }, std::chrono::seconds(20)));
    if (!stopped) run.thread.Stop();
    run.thread.Wait();
    EXPECT_EQ(run.recorder.positions, std::vector<std::int64_t>{8192});
    EXPECT_EQ(run.recorder.Final(), psFailed);  // the stop made the only attempt's read fail
    EXPECT_TRUE(run.recorder.errors.empty());    // nothing is reported after a stop
}

// The thread reads on while the creating thread has not yet taken its reports, up to 256 KiB of
// batches and at most eight of them; every batch is still reported, in order, with its own data.
TEST_F(TransferThreadTest, BatchReportsTrailTheReadsByABoundedWindow) {
    const struct {
        int batchSize;
        std::int64_t heldBack;  // batches read while the first report waits
    } cases[] = {{8192, 8}, {65536, 4}, {131072, 2}, {262144, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.batchSize);
        ScriptedHttpServer server;
        const std::int64_t total = 10 * c.batchSize - 100;
        const std::string body = Pattern(static_cast<std::size_t>(total));
        server.Script("/data", ScriptedAnswer{200, {{"Content-Type", "application/octet-stream"}}, body});
        WatchedStream stream;
        ThreadRun run(server.Url("/data"), &stream);
        ReadsDataOnly(run, stream, total, c.batchSize);
        std::int64_t writtenWhileTheFirstReportWaited = 0;
        std::string reported;
        run.thread.OnDataItemProceed = [&](TnvCustomThreader&, TnvResourceInfo*, std::int64_t position,
                                           const char* data, int size) {
            if (run.recorder.positions.empty()) {
                // Held here, the first report keeps its buffer: the thread fills the others and
                // then waits for this one.
                EXPECT_TRUE(test::PollUntil([&] { return stream.Written() >= c.heldBack * c.batchSize; }));
                EXPECT_TRUE(test::WaitUntilBlockedInPoll(stream.Writer()));
                writtenWhileTheFirstReportWaited = stream.Written();
            }
            EXPECT_EQ(data[size], '\0');
            run.recorder.positions.push_back(position);
            reported.append(data, static_cast<std::size_t>(size));
        };
        run.Go();
        EXPECT_EQ(writtenWhileTheFirstReportWaited, c.heldBack * c.batchSize);
        std::vector<std::int64_t> expected;
        for (std::int64_t end = c.batchSize; end < total; end += c.batchSize) expected.push_back(end);
        expected.push_back(total);
        EXPECT_EQ(run.recorder.positions, expected);
        EXPECT_EQ(reported, body);
        EXPECT_EQ(stream.DataString(), body);
        EXPECT_EQ(run.recorder.Final(), psSuccess);
    }
}

// Where no one wants the data, the thread reports only the position reached, and never waits for
// the creating thread: held in its first progress call, it reads the whole body meanwhile.
TEST_F(TransferThreadTest, ProgressWithoutDataNeverHoldsTheReads) {
    ScriptedHttpServer server;
    const std::int64_t total = 20 * 8192 - 100;
    const std::string body = Pattern(static_cast<std::size_t>(total));
    server.Script("/data",
                  ScriptedAnswer{200, {{"Content-Type", "application/octet-stream"}}, body});
    WatchedStream stream;
    ThreadRun run(server.Url("/data"), &stream);
    ReadsDataOnly(run, stream, total);
    run.thread.SetDataWanted(false);
    bool readWhileTheFirstCallWaited = false;
    run.thread.OnDataItemProceed = [&](TnvCustomThreader&, TnvResourceInfo*, std::int64_t position,
                                       const char* data, int size) {
        if (run.recorder.positions.empty())
            readWhileTheFirstCallWaited =
                test::PollUntil([&] { return stream.Written() == total; });
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0);
        run.recorder.positions.push_back(position);
    };
    run.Go();
    EXPECT_TRUE(readWhileTheFirstCallWaited);
    // What was stored while the first call waited is taken by one more call, the last position.
    ASSERT_FALSE(run.recorder.positions.empty());
    EXPECT_LE(run.recorder.positions.size(), 2u);
    EXPECT_TRUE(std::is_sorted(run.recorder.positions.begin(), run.recorder.positions.end()));
    EXPECT_EQ(run.recorder.positions.back(), total);
    EXPECT_EQ(stream.DataString(), body);
    EXPECT_EQ(run.recorder.Final(), psSuccess);
}

// A stream that takes writes at their positions and counts the gathered writes.
class GatheringStream : public TMemoryStream {
public:
    bool ConcurrentWriteAt() const override { return true; }  // one writer in these tests
    void WritePiecesAt(std::int64_t position, std::span<const iovec> batches) override {
        ++writes;
        pieces += static_cast<int>(batches.size());
        TMemoryStream::WritePiecesAt(position, batches);
    }
    int writes = 0, pieces = 0;
};

// Batches that came in one piece from the network are written together, yet each is reported on
// its own; a batch read before the thread waits for more data is written and reported first (the
// stalled server of StopDuringAReadEndsTheProgress).
TEST_F(TransferThreadTest, BatchesAlreadyInHandAreWrittenTogether) {
    ScriptedHttpServer server;
    const std::string body = Pattern(100000);
    server.Script("/data", ScriptedAnswer{200, {{"Content-Type", "application/octet-stream"}}, body});
    GatheringStream stream;
    ThreadRun run(server.Url("/data"), &stream);
    ReadsDataOnly(run, stream, 100000);
    run.Go();
    EXPECT_EQ(run.recorder.Final(), psSuccess);
    EXPECT_EQ(stream.DataString(), body);
    EXPECT_EQ(run.recorder.positions.size(), 13u);
    EXPECT_EQ(stream.pieces, 13);
    EXPECT_LT(stream.writes, 13);
}

// A stop or a failure in a batch handler ends the reports there, although the thread has read
// further batches meanwhile.
TEST_F(TransferThreadTest, NoBatchIsReportedAfterAHandlerStopsOrRaises) {
    ScriptedHttpServer server;
    server.Script("/data", ScriptedAnswer{200, {{"Content-Type", "application/octet-stream"}}, Pattern(100000)});
    for (const bool raise : {false, true}) {
        SCOPED_TRACE(raise ? "raises" : "stops");
        WatchedStream stream;
        ThreadRun run(server.Url("/data"), &stream);
        ReadsDataOnly(run, stream, 100000);
        run.thread.OnDataItemProceed = [&](TnvCustomThreader& sender, TnvResourceInfo*, std::int64_t position,
                                           const char*, int) {
            run.recorder.positions.push_back(position);
            // The thread has read ahead and waits for this report to free its buffer.
            EXPECT_TRUE(test::PollUntil([&] { return stream.Written() >= 8 * 8192; }));
            EXPECT_TRUE(test::WaitUntilBlockedInPoll(stream.Writer()));
            if (raise) throw std::runtime_error("handler failed");
            static_cast<TnvDownLoadThreader&>(sender).Stop();
        };
        run.Go();
        EXPECT_EQ(run.recorder.positions, std::vector<std::int64_t>{8192});
        if (raise) {
            ASSERT_EQ(run.recorder.errors.size(), 1u);
            EXPECT_EQ(run.recorder.errors[0].first, "handler failed");
            EXPECT_EQ(run.recorder.Final(), psFailed);
        } else {
            EXPECT_TRUE(run.recorder.errors.empty());
            EXPECT_EQ(run.recorder.Final(), psTerminated);  // the stop came between two reads
        }
        EXPECT_TRUE(run.recorder.terminated);
    }
}

TEST_F(TransferThreadTest, AnythingAHandlerRaisesIsReportedAndTheEndStillFollows) {
    ScriptedHttpServer server;
    server.Script("/x", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "x"});
    const struct {
        const char* name;
        std::function<void()> raise;
        bool errorHandlerRaisesToo;
        const char* reported;
    } cases[] = {
        {"standard exception", [] { throw std::runtime_error("handler failed"); }, false, "handler failed"},
        {"suite exception", [] { throw EReadError("cannot read"); }, false, "cannot read"},
        {"other type", [] { throw 42; }, false, "Unknown error in the transfer thread"},
        {"error handler raises too", [] { throw std::logic_error("first"); }, true, "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadRun run(server.Url("/x"), nullptr, true);
        run.thread.OnGetResourceInfo = [&](TnvCustomThreader&, TnvResourceInfo*) { c.raise(); };
        if (c.errorHandlerRaisesToo) {
            run.thread.OnError = [&](TnvCustomThreader&, const std::string& text, int code) {
                run.recorder.errors.emplace_back(text, code);
                throw std::runtime_error("error handler failed");
            };
        }
        run.Go();
        ASSERT_EQ(run.recorder.errors.size(), 1u);
        EXPECT_EQ(run.recorder.errors[0], std::make_pair(std::string(c.reported), 0));
        EXPECT_EQ(run.recorder.Final(), psFailed);
        EXPECT_TRUE(run.recorder.terminated);
    }
}

// The thread tells a status together with the call that follows it (the URL's parsing, the end):
// a status handler that raises still stops the thread where it stood, before anything after it.
TEST_F(TransferThreadTest, AStatusHandlerThatRaisesFailsTheThreadBeforeWhatFollows) {
    ScriptedHttpServer server;
    server.Script("/x", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "x"});
    enum class Parsing { none, handled, raises };
    const struct {
        const char* name;
        TnvProcessStatus raisingStatus;
        Parsing parsing;
        std::vector<std::string> events;
    } cases[] = {
        {"at the start, with a parsing handler", psProcess, Parsing::handled,
         {"status 4", "error raised at 4", "status 2", "end"}},
        {"at the start, without one", psProcess, Parsing::none, {"status 4", "error raised at 4", "status 2", "end"}},
        {"the parsing handler", psUnknown, Parsing::raises,
         {"status 4", "parsing", "error raised in parsing", "status 2", "end"}},
        {"at the end", psSuccess, Parsing::handled,
         {"status 4", "parsing", "information", "status 1", "error raised at 1", "status 2", "end"}},
        {"no handler raises", psUnknown, Parsing::handled, {"status 4", "parsing", "information", "status 1", "end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadRun run(server.Url("/x"), nullptr, true);
        std::vector<std::string> events;
        run.thread.OnStatusChanged = [&](TnvCustomThreader&, TnvProcessStatus status) {
            events.push_back("status " + std::to_string(status));
            if (status == c.raisingStatus) throw std::runtime_error("raised at " + std::to_string(status));
        };
        if (c.parsing != Parsing::none)
            run.thread.OnUrlParsing = [&](TnvCustomThreader&, URL_COMPONENTS&) {
                events.push_back("parsing");
                if (c.parsing == Parsing::raises) throw std::runtime_error("raised in parsing");
            };
        run.thread.OnGetResourceInfo = [&](TnvCustomThreader&, TnvResourceInfo*) { events.push_back("information"); };
        run.thread.OnError = [&](TnvCustomThreader&, const std::string& text, int) { events.push_back("error " + text); };
        run.thread.OnTerminate = [&](TnvCustomThreader&) { events.push_back("end"); };
        run.Go();
        EXPECT_EQ(events, c.events);
    }
}

// The first status and the URL's parsing are told on the creating thread before the thread
// starts, so that the thread does not begin by waiting for it; a URL that cannot be parsed
// still fails the thread, with its error.
TEST_F(TransferThreadTest, TheFirstStatusAndTheParsingAreToldBeforeTheThreadStarts) {
    ScriptedHttpServer server;
    server.Script("/x", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "x"});
    for (const bool parses : {true, false}) {
        SCOPED_TRACE(parses ? "a URL that parses" : "one that does not");
        ThreadRun run(parses ? server.Url("/x") : "http://[bad", nullptr, true);
        std::vector<std::string> events;
        run.thread.OnStatusChanged = [&](TnvCustomThreader&, TnvProcessStatus status) {
            events.push_back("status " + std::to_string(status));
        };
        run.thread.OnUrlParsing = [&](TnvCustomThreader&, URL_COMPONENTS&) { events.push_back("parsing"); };
        run.thread.OnError = [&](TnvCustomThreader&, const std::string&, int code) {
            events.push_back("error " + std::to_string(code));
        };
        SetLastError(1234);
        run.thread.Perform();
        const std::vector<std::string> beforeTheStart = events;
        EXPECT_EQ(GetLastError(), 1234) << "the caller's last error stays";
        run.thread.Wait();
        if (parses) {
            EXPECT_EQ(beforeTheStart, (std::vector<std::string>{"status 4", "parsing"}));
            EXPECT_EQ(events, (std::vector<std::string>{"status 4", "parsing", "status 1"}));
        } else {
            EXPECT_EQ(beforeTheStart, (std::vector<std::string>{"status 4"}));
            EXPECT_EQ(events, (std::vector<std::string>{"status 4", "error " + std::to_string(ERROR_INTERNET_INVALID_URL),
                                                        "status 2"}));
        }
    }
}

// The last progress of a complete range is told with the end, in the same call: a progress
// handler that raises there still fails the thread, with the failure told before the end.
TEST_F(TransferThreadTest, TheLastProgressGoesWithTheEndAndAHandlerThatRaisesStillFailsTheThread) {
    ScriptedHttpServer server;
    const std::string body = Pattern(500);
    server.Script("/small", ScriptedAnswer{200, {{"Content-Type", "application/octet-stream"}}, body});
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises ? "the handler raises" : "the handler returns");
        TMemoryStream stream;
        ThreadRun run(server.Url("/small"), &stream);
        run.thread.SetDataWanted(false);
        std::vector<std::string> events;
        run.thread.OnStatusChanged = [&](TnvCustomThreader&, TnvProcessStatus status) {
            events.push_back("status " + std::to_string(status));
        };
        run.thread.OnDataItemProceed = [&](TnvCustomThreader&, TnvResourceInfo*, std::int64_t position, const char*,
                                           int) {
            events.push_back("progress " + std::to_string(position));
            if (raises) throw std::runtime_error("progress refused");
        };
        run.thread.OnError = [&](TnvCustomThreader&, const std::string& text, int) { events.push_back("error " + text); };
        run.thread.OnTerminate = [&](TnvCustomThreader&) { events.push_back("end"); };
        run.Go();
        const std::vector<std::string> expected =
            raises ? std::vector<std::string>{"status 4", "progress 500", "error progress refused", "status 2", "end"}
                   : std::vector<std::string>{"status 4", "progress 500", "status 1", "end"};
        EXPECT_EQ(events, expected);
        EXPECT_EQ(stream.DataString(), body);
    }
}

TEST_F(TransferThreadTest, DestroyingARunningThreadStopsItAndWaitsForItsEnd) {
    ScriptedHttpServer server;
    ScriptedAnswer stalled{200, {{"Content-Type", "application/octet-stream"}}, Pattern(1000)};
    stalled.Fault = test::BodyFault::Stall;
    server.Script("/stalled", stalled);
    Recorder recorder;
    TMemoryStream stream;
    auto thread = std::make_unique<TnvDownLoadThreader>(server.Url("/stalled"), &stream, false);
    thread->SetDoNotGetResourceInfo(true);
    thread->SetTimeOut(600000);  // only the stop can end the read
    thread->SetTryCount(1);
    recorder.Attach(*thread);
    thread->Perform();
    // Its events run here: the last one before the read comes with the response's headers.
    ASSERT_TRUE(test::ServiceUntil([&] { return recorder.infoEvents != 0; }));
    ASSERT_TRUE(server.WaitUntilStalled("/stalled"));
    thread.reset();  // blocked in its read: stopped, and its end awaited with its members alive
    EXPECT_TRUE(recorder.terminated);
    EXPECT_EQ(recorder.Final(), psFailed);  // the stop made the only attempt's read fail
    EXPECT_TRUE(recorder.errors.empty());   // nothing is reported after a stop
    EXPECT_TRUE(recorder.positions.empty());
}

TEST_F(TransferThreadTest, ASelfFreeingThreadEndsOnItsOwn) {
    ScriptedHttpServer server;
    server.Script("/x", ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "x"});
    Recorder recorder;
    auto thread = std::make_unique<TnvDownLoadThreader>(server.Url("/x"), nullptr, true);
    recorder.Attach(*thread);
    const std::shared_ptr<TEvent> ended = thread->EndedEvent();
    TnvCustomThreader* const running = TnvCustomThreader::HandOverToItself(std::move(thread));
    ASSERT_NE(running, nullptr);
    EXPECT_TRUE(running->FreeOnEnd());
    running->Perform();  // from here the thread owns itself
    WaitForThread(ended, std::this_thread::get_id());
    EXPECT_TRUE(recorder.terminated);
    EXPECT_EQ(recorder.Final(), psSuccess);
}

}  // namespace
}  // namespace nv
