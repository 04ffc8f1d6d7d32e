/*
 * Runs the downloader, mainly against a scripted HTTP server, and compares the bytes on disk, the
 * final status, the reported errors and the requests the server recorded. A test scripts an answer
 * for a path, builds a Download with that URL and a target in the fixture's temporary folder, sets
 * options on its loader and calls Run. Scripts and options have to be in place before Run, because
 * the requests start there. Table cases each get a new server, so their request counts start from
 * zero.
 */
#include "norvane/download/nvMultiDownLoader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "norvane/download/nvDownLoader.h"
#include "norvane/platform/FileUtils.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempFolder.h"
#include "support/TestData.h"

namespace nv {
namespace {

using test::Pattern;
using test::ReadFile;
using test::ScriptedAnswer;
using test::ScriptedHttpServer;

// Returned by value, so a test can bend its copy before scripting it. With an empty eTag no ETag
// header is sent and Last-Modified is the only validator. A given tag must bring its own double
// quotes, because it is sent as it stands.
ScriptedAnswer FileAnswer(const std::string& body, const std::string& eTag = "") {
    ScriptedAnswer answer{200, {{"Content-Type", "application/octet-stream"},
                                {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}, body};
    if (!eTag.empty()) answer.Headers.emplace_back("ETag", eTag);
    return answer;
}

// A downloader with short pauses between attempts, and what it reported.
struct Download {
    // The handlers capture this, so a Download has to stay at its address while the loader can
    // call them; a copied or moved one would still report to the old object.
    explicit Download(const std::string& url, const std::string& localFile) {
        loader.SetReconnectAfter(10);
        loader.SetURL(url);
        loader.SetLocalFile(localFile);
        loader.OnError = [this](TnvSingleInternetControl&, const std::string& text, int code) {
            errors.emplace_back(text, code);
        };
        loader.OnResourceChanged = [this](TnvSingleInternetControl&) { ++changes; };
    }
    // Relies on Start(false) returning only when the download is over: the status is read at once,
    // and callers open the file right after.
    TnvProcessStatus Run() {
        loader.Start(false);
        return loader.ResourceState().Status();
    }
    bool Reported(int code) const {
        for (const auto& error : errors)
            if (error.second == code) return true;
        return false;
    }

    TnvDownLoader loader;
    std::vector<std::pair<std::string, int>> errors;
    int changes = 0;
};

class DownLoadItemTest : public ::testing::Test {
protected:
    test::TempFolder folder_;
    // googletest builds a new fixture for each test, so tests can reuse names, but the cases of
    // one loop share the folder.
    std::string Path(const std::string& name) const { return folder_.Path() + "/" + name; }
};

TEST_F(DownLoadItemTest, MisbehavingServersGiveTheExactFileOrAClearFailure) {
    const std::string body = Pattern(100000);
    const struct {
        const char* name;
        std::function<void(ScriptedAnswer&)> misbehave;
        int error;  // 0: the exact file
    } cases[] = {
        {"advertises ranges but ignores them",
         [](ScriptedAnswer& a) {
             // The header promises ranges while the server sends the whole body, so the answer has
             // to decide, not the promise. A full body taken for a later part would put the file's
             // first bytes at that part's offset.
             a.Ranges = false;
             a.Headers.emplace_back("Accept-Ranges", "bytes");
         },
         0},
        {"answers ranges in short pieces", [](ScriptedAnswer& a) { a.MaxRangeLength = 7000; }, 0},
        {"drops the connection mid-body",
         [](ScriptedAnswer& a) {
             // Each of the four drops has to be overcome by asking again, and silently: the case
             // expects an empty error list as well as the exact file.
             a.Fault = test::BodyFault::Drop;
             a.FaultAfterBytes = 9000;
             a.FaultTimes = 4;
         },
         0},
        {"drops mid-body and answers only from the first byte",
         [](ScriptedAnswer& a) {
             // Without ranges a retry begins at byte 0 again, so the 25000 bytes received before
             // the drop must not be followed by a second copy of the start.
             a.Ranges = false;
             a.Fault = test::BodyFault::Drop;
             a.FaultAfterBytes = 25000;
             a.FaultTimes = 2;
         },
         0},
        {"sends more than it announced", [](ScriptedAnswer& a) { a.ExtraBody = std::string(5000, 'X'); }, 0},
        {"answers 404", [](ScriptedAnswer& a) {
             // Far above the one request expected below, so a retry would meet 404 again and show
             // up in the request count.
             a.FailFirst = 1000;
             a.FailStatus = 404;
         },
         404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        ScriptedAnswer answer = FileAnswer(body);
        c.misbehave(answer);
        server.Script("/file.bin", answer);
        Download download(server.Url("/file.bin"), Path("file.bin"));
        const TnvProcessStatus status = download.Run();
        if (c.error == 0) {
            EXPECT_EQ(status, psSuccess);
            EXPECT_TRUE(download.errors.empty());
            // Comparing inside EXPECT_TRUE keeps a failure from printing 100000 bytes of binary
            // data, as EXPECT_EQ would.
            EXPECT_TRUE(ReadFile(Path("file.bin")) == body);
        } else {
            EXPECT_EQ(status, psFailed);
            EXPECT_TRUE(download.Reported(c.error));
            EXPECT_EQ(server.RequestCount("/file.bin"), 1u);  // a final answer is not asked again
        }
        // The next case writes to the same path, and a correct file left over from this one could
        // hide a download that wrote nothing.
        DeleteFile(Path("file.bin"));
    }
}

TEST_F(DownLoadItemTest, PartsGoToTheMirrorsAndAFailingMirrorsPartGoesOnFromTheUrl) {
    // Five parts of 20000 bytes: the URL takes parts 1 and 4, the mirrors 2, 3 and 5 in turn.
    const std::string body = Pattern(100000);
    const struct {
        const char* name;
        // Changes the answer of /m1 only. In the size case its body becomes 100004 bytes against
        // the URL's 100000, and its parts are refused although the first 100000 bytes agree.
        std::function<void(ScriptedAnswer&)> firstMirror;
        // With a working first mirror the URL serves part 1 and part 4, which makes 2 requests. A
        // failing one hands back its parts 2 and 5, so 2 + 2 = 4.
        std::size_t urlRequests;  // the information with the first part, part 4, the parts taken over
    } cases[] = {
        {"both serve", [](ScriptedAnswer&) {}, 2},
        // A server of its own: other validators, which the URL's do not judge.
        {"other validators",
         [](ScriptedAnswer& a) {
             // Replaces the whole header list: the date differs from the URL's, and there is a tag
             // the URL does not send. The body is the same, so the parts must still be accepted.
             a.Headers = {{"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}, {"ETag", "\"elsewhere\""}};
         },
         2},
        {"fails mid-part",
         [](ScriptedAnswer& a) {
             a.Fault = test::BodyFault::Drop;
             a.FaultAfterBytes = 3000;
         },
         4},
        {"answers 404",
         [](ScriptedAnswer& a) {
             a.FailFirst = 1000;
             a.FailStatus = 404;
         },
         4},
        {"holds another size", [](ScriptedAnswer& a) { a.Body += "tail"; }, 4},
        {"ignores ranges", [](ScriptedAnswer& a) { a.Ranges = false; }, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        server.Script("/file.bin", FileAnswer(body));
        ScriptedAnswer first = FileAnswer(body);
        c.firstMirror(first);
        server.Script("/m1/file.bin", first);
        server.Script("/m2/file.bin", FileAnswer(body));
        Download download(server.Url("/file.bin"), Path("file.bin"));
        download.loader.SetThreadCount(5);
        // 100000 / 20000 gives five parts, one for each thread; the request counts below depend on
        // this.
        download.loader.SetBatchSize(20000);
        // The order of adding matters: the first address gets parts 2 and 5, the second part 3,
        // hence the counts of 2 and 1 below.
        download.loader.Item().Mirrors().Addresses().Add(server.Url("/m1/file.bin"));
        download.loader.Item().Mirrors().Addresses().Add(server.Url("/m2/file.bin"));
        EXPECT_EQ(download.Run(), psSuccess);
        // The streamed text is evaluated only when the check fails, and then there is an error, so
        // front() is not called on an empty vector.
        EXPECT_TRUE(download.errors.empty()) << download.errors.front().first;
        EXPECT_EQ(download.changes, 0);  // no restart from the first byte
        EXPECT_TRUE(ReadFile(Path("file.bin")) == body);
        EXPECT_EQ(server.RequestCount("/file.bin"), c.urlRequests);
        // A mirror gets one request per part, and no retry: a part it failed goes to the URL.
        EXPECT_EQ(server.RequestCount("/m1/file.bin"), 2u);
        EXPECT_EQ(server.RequestCount("/m2/file.bin"), 1u);
        // If-Range carries a validator of the URL's server. A mirror with other validators would
        // find no match and answer with the whole body instead of the part, so the header may go
        // to /file.bin only.
        for (const test::RecordedRequest& request : server.Requests()) {
            EXPECT_TRUE(request.Path == "/file.bin" || !request.HasHeader("If-Range")) << request.Path;
        }
        DeleteFile(Path("file.bin"));
    }
}

TEST_F(DownLoadItemTest, AMirrorGetsNeitherTheCredentialsNorALocalFile) {
    ScriptedHttpServer server;
    const std::string body = Pattern(60000);
    // Both ask for the user: the item's credentials answer only its URL's server.
    ScriptedAnswer answer = FileAnswer(body);
    answer.ServerAuth = test::AuthRequirement{};
    answer.ServerAuth->BasicRealm = "files";
    server.Script("/file.bin", answer);
    // The mirror asks for the credentials it must not get, so its part has to come from the URL in
    // the end.
    server.Script("/m/file.bin", answer);
    Download download(server.Url("/file.bin"), Path("file.bin"));
    download.loader.SetUserName("user");
    download.loader.SetPassword("secret");
    download.loader.SetThreadCount(3);
    download.loader.SetBatchSize(20000);
    // As long as the resource, so its size gives no reason to refuse it, and filled with one
    // letter, so a part taken from it would break the comparison.
    folder_.WriteFile("local.bin", std::string(60000, 'L'));
    download.loader.Item().Mirrors().Addresses().Add("file://" + Path("local.bin"));
    download.loader.Item().Mirrors().Addresses().Add(server.Url("/m/file.bin"));
    EXPECT_EQ(download.Run(), psSuccess);
    EXPECT_TRUE(ReadFile(Path("file.bin")) == body);  // nothing of the local file
    EXPECT_TRUE(download.errors.empty());
    // Without a request to the mirror, the loop below would prove nothing about it.
    EXPECT_GE(server.RequestCount("/m/file.bin"), 1u);
    for (const test::RecordedRequest& request : server.Requests())
        EXPECT_TRUE(request.Path == "/file.bin" || !request.HasHeader("Authorization")) << request.Path;
}

TEST_F(DownLoadItemTest, AnUnsupportedSchemeIsRefusedWithoutAFile) {
    // No server is needed: the scheme alone has to end the run before the target file is created.
    Download download("gopher://127.0.0.1/file.bin", Path("file.bin"));
    EXPECT_EQ(download.Run(), psFailed);
    EXPECT_FALSE(download.errors.empty());
    EXPECT_FALSE(FileExists(Path("file.bin")));
}

TEST_F(DownLoadItemTest, SavedPartsOfAnotherVersionAreDiscarded) {
    ScriptedHttpServer server;
    const std::string oldBody = Pattern(40000);
    std::string newBody = oldBody;
    // Inverting the bits gives a different byte in every case. The positions 0, 97, 194 and so on
    // reach both saved pieces, so an old piece left in the file would break the comparison with
    // newBody.
    for (std::size_t i = 0; i < newBody.size(); i += 97) newBody[i] = static_cast<char>(~newBody[i]);
    // Half of each of two parts of the old version is in the file.
    std::string partial(40000, '\0');
    // The parts are 20000 bytes long with 5000 filled in each; the zeros at 5000 to 19999 and
    // 25000 to 39999 are the bytes still to come.
    partial.replace(0, 5000, oldBody.substr(0, 5000));
    partial.replace(20000, 5000, oldBody.substr(20000, 5000));
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the loader opens it. A string is written by its length, so the zero bytes go out
    // too.
    std::ofstream(Path("r.bin"), std::ios::binary) << partial;
    TnvResourceStateList saved;
    // Has to agree with the bytes laid out above: 40000 / 2 puts the parts at 0 and 20000, so with
    // 5000 bytes done each would go on at 5000 and 25000.
    saved.SplitResource(40000, 2);
    saved.Items(0)->SetBytesProceed(5000);
    saved.Items(1)->SetBytesProceed(5000);
    saved.SetValidators("\"old\"", "");

    // The same size, another version.
    server.Script("/r.bin", FileAnswer(newBody, "\"new\""));
    Download download(server.Url("/r.bin"), Path("r.bin"));
    download.loader.ResourceState().Assign(&saved);
    EXPECT_EQ(download.Run(), psSuccess);
    EXPECT_EQ(download.changes, 1);
    EXPECT_TRUE(ReadFile(Path("r.bin")) == newBody);
    for (const auto& request : server.Requests()) {
        // rfind from position 0 can match only at the very start, so a result other than 0 means
        // the request did not begin at the resume offset. A request from there would have kept old
        // bytes.
        EXPECT_NE(request.Header("Range").rfind("bytes=5000-", 0), 0u);
        EXPECT_NE(request.Header("Range").rfind("bytes=25000-", 0), 0u);
    }
    // The record has to take over the new tag, or a later resume would be checked against the
    // version just discarded.
    EXPECT_EQ(download.loader.ResourceState().ETag(), "\"new\"");

    // The version the parts came from: they are resumed.
    std::ofstream(Path("r.bin"), std::ios::binary) << partial;
    server.Script("/r.bin", FileAnswer(oldBody, "\"old\""));
    Download resumed(server.Url("/r.bin"), Path("r.bin"));
    // Assign copies the record, so the first run left saved as it was and the same progress serves
    // again, this time with a matching tag.
    resumed.loader.ResourceState().Assign(&saved);
    EXPECT_EQ(resumed.Run(), psSuccess);
    EXPECT_EQ(resumed.changes, 0);
    EXPECT_TRUE(ReadFile(Path("r.bin")) == oldBody);
}

// A server whose resource takes a new version (body and tag) after some of the requests.
struct ChangingResource {
    ChangingResource(ScriptedHttpServer& server, int changes) : server_(server), changesLeft_(changes) {
        // The initializers of version_ and bodies_ have already run here, so the first version
        // published is 1.
        Publish();
    }
    void Publish() {
        ++version_;
        std::string body = Pattern(60000);
        // Version n writes at index 7n: version 2 at 14, and version 1001, the highest these tests
        // allow, at 7007, well inside the 60000 bytes.
        body[static_cast<std::size_t>(version_) * 7] = static_cast<char>(version_);
        bodies_.push_back(body);
        ScriptedAnswer answer = FileAnswer(body, "\"v" + std::to_string(version_) + "\"");
        test::AuthRequirement everyone;
        // Runs for every request; the request itself still gets the version it arrived to.
        everyone.Accept = [this](const std::string&, const test::RecordedRequest&) {
            // One request causes at most one change. With changes set to 1, the first request
            // publishes version 2; later ones find 0 and publish nothing.
            if (changesLeft_ > 0) {
                --changesLeft_;
                Publish();
            }
            // Everyone is let in; the access check serves only as a hook that runs for each
            // request.
            return true;
        };
        answer.ServerAuth = everyone;
        server_.Script("/c.bin", answer);
    }
    // Refers into bodies_, and a further Publish can invalidate it, so use it once the run is
    // over.
    const std::string& Latest() const { return bodies_.back(); }

    ScriptedHttpServer& server_;
    int changesLeft_;
    int version_ = 0;
    std::vector<std::string> bodies_;
};

TEST_F(DownLoadItemTest, AResourceThatChangesDuringTheRunIsFetchedAgainWhole) {
    ScriptedHttpServer server;
    // The version changes once, right after the information request: every data request then
    // meets the new one.
    ChangingResource resource(server, 1);
    Download download(server.Url("/c.bin"), Path("c.bin"));
    EXPECT_EQ(download.Run(), psSuccess);
    // One change allows one restart, and the file must then be version 2 throughout; bytes kept
    // from version 1 would differ from Latest().
    EXPECT_EQ(download.changes, 1);
    EXPECT_TRUE(download.errors.empty());
    EXPECT_TRUE(ReadFile(Path("c.bin")) == resource.Latest());
}

TEST_F(DownLoadItemTest, AResourceThatNeverHoldsStillFails) {
    ScriptedHttpServer server;
    // Far more changes than the 3 x (1 + 5) = 18 requests allowed below, so the loader has to give
    // up before the server runs out of versions.
    ChangingResource resource(server, 1000);
    Download download(server.Url("/c.bin"), Path("c.bin"));
    EXPECT_EQ(download.Run(), psFailed);
    EXPECT_TRUE(download.Reported(ERROR_HTTP_RESOURCE_CHANGED));
    EXPECT_EQ(download.changes, 2);
    // Three information requests (the first and two restarts), each followed by data requests
    // of at most five parts.
    EXPECT_LE(server.RequestCount("/c.bin"), 18u);
}

TEST_F(DownLoadItemTest, GzipContentThatCannotBeTrustedFailsAndLeavesNoFile) {
    const std::string text = "a line of text that compresses well\n";
    // Grows by 36 bytes at a time to 200016, below the limit of 1048576 set further down, so the
    // size limit does not stop the intact page.
    std::string page;
    while (page.size() < 200000) page += text;
    const std::string whole = test::Gzip(page);
    // A gzip stream ends with a 4-byte CRC-32 and a 4-byte length. Cutting 4 bytes therefore
    // leaves data and checksum complete and takes only the length, the hardest of the cuts to
    // notice.
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"not gzip at all", "plain text sent as gzip"},
        {"cut before its end", whole.substr(0, whole.size() / 2)},
        {"cut before its trailer", whole.substr(0, whole.size() - 4)},
        {"a bomb", test::Gzip(std::string(16 << 20, '\0'))},  // 16 MiB from about 16 KiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server;
        server.Script("/page.txt", ScriptedAnswer{200, {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}},
                                                  c.body});
        Download download(server.Url("/page.txt"), Path("page.txt"));
        download.loader.SetMaxDecodedSize(1 << 20);
        EXPECT_EQ(download.Run(), psFailed);
        EXPECT_EQ(download.errors.size(), 1u);
        EXPECT_FALSE(FileExists(Path("page.txt")));
        // Neither the target nor the name with the tilde may remain, since partly decoded text
        // could be taken for a finished file.
        EXPECT_FALSE(FileExists(Path("page.txt~")));
    }

    // The counterpart to the loop: the same headers and limit with an intact stream, which shows
    // that the failures come from the content and not from the setup.
    ScriptedHttpServer server;
    server.Script("/page.txt", ScriptedAnswer{200, {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}},
                                              whole});
    Download download(server.Url("/page.txt"), Path("page.txt"));
    download.loader.SetMaxDecodedSize(1 << 20);
    EXPECT_EQ(download.Run(), psSuccess);
    EXPECT_EQ(ReadFile(Path("page.txt")), page);
    EXPECT_FALSE(FileExists(Path("page.txt~")));
}

TEST_F(DownLoadItemTest, AStopEndsTheDecodingAtOnce) {
    ScriptedHttpServer server;
    server.Script("/big.txt", ScriptedAnswer{200, {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}},
                                             test::Gzip(std::string(4 << 20, 'a'))});
    Download download(server.Url("/big.txt"), Path("big.txt"));
    // The preview comes just before the decoding; a stop asked for from anywhere (a signal
    // handler, say) ends it before it writes anything.
    download.loader.OnDataTextProceed = [&](TnvDownLoader& loader, const TStringList&) { loader.Item().RequestStop(); };
    // A requested stop has a status of its own and must not be turned into psFailed, although no
    // file results either way.
    EXPECT_EQ(download.Run(), psTerminated);
    EXPECT_FALSE(FileExists(Path("big.txt")));
    EXPECT_FALSE(FileExists(Path("big.txt~")));
}

}  // namespace
}  // namespace nv
