/*
 * Runs real downloads against a local scripted server, and one against nginx, then compares the
 * stored bytes, the requests the server recorded, the events and the state of the parts. A test
 * usually scripts an answer, sets the URL and the local file, and calls Start(false), which
 * returns when the run is over, or Start(true) followed by ServiceUntil, which serves events until
 * a handler has reported the end. Saved parts have to be assigned after the local file, because
 * changing that file discards them. The later tests put several items under one control to check
 * queueing, a shared connection and shared requests.
 */
#include "norvane/download/nvDownLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "norvane/http/nvHttpRequest.h"
#include "norvane/http/nvUtils.h"
#include "norvane/platform/FileUtils.h"
#include "support/NginxServer.h"
#include "support/RequireServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempFolder.h"
#include "support/TestData.h"
#include "support/EventLoop.h"

namespace nv {
namespace {

using test::Pattern;
using test::ReadFile;
using test::ServiceUntil;

using test::ScriptedAnswer;
using test::ScriptedHttpServer;

// Builds the usual 200 answer. Its fixed Last-Modified date is the one the event test expects to
// find in the resource information. With ranges false the downloader cannot split the body and has
// to read it in one part.
ScriptedAnswer FileAnswer(const std::string& body, bool ranges = true) {
    ScriptedAnswer answer{200, {{"Content-Type", "application/octet-stream"},
                                {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}, body};
    answer.Ranges = ranges;
    return answer;
}

class DownLoaderTest : public ::testing::Test {
protected:
    test::TempFolder folder_;
    std::string Path(const std::string& name) const { return folder_.Path() + "/" + name; }
};

TEST_F(DownLoaderTest, NewDownLoaderDefaults) {
    TnvDownLoader loader;
    EXPECT_EQ(loader.ThreadCount(), 5);
    EXPECT_EQ(loader.PreviewCharCount(), 256);
    EXPECT_TRUE(loader.CorrectResourceTime());
    EXPECT_TRUE(loader.AllowCompression());
    // Values out of range are ignored and not clamped: 11 leaves the count at 5 instead of moving
    // it to the nearest permitted value. The setters for tries, timeout and batch size below
    // behave the same way.
    loader.SetThreadCount(0);
    loader.SetThreadCount(11);
    EXPECT_EQ(loader.ThreadCount(), 5);
    loader.SetTryCount(0);
    loader.SetTimeOut(-1);
    loader.SetBatchSize(0);
    EXPECT_EQ(loader.TryCount(), 5);
    EXPECT_EQ(loader.TimeOut(), 5000);
    EXPECT_EQ(loader.BatchSize(), 8192);
    loader.SetDefaultChar(31);
    // The cast is needed where char is signed, since 128 would then compare as -128. Character 31
    // is refused as a control character and 32, the space, is the first one accepted here.
    EXPECT_EQ(static_cast<unsigned char>(loader.DefaultChar()), 128);
    loader.SetDefaultChar(32);
    EXPECT_EQ(loader.DefaultChar(), ' ');
}

TEST_F(DownLoaderTest, PartsFollowSizeRangesAndConnectionSharing) {
    // The number of parts is the size divided by the batch size of 8192, at least one and at most
    // the thread count of 5. 100000 / 8192 is 12 and is capped at 5, 20000 / 8192 gives 2, and
    // 5000 / 8192 gives 0, which becomes 1. Without ranges, or with a kept connection, there is
    // one part whatever the size.
    const struct {
        std::size_t size;
        bool ranges;
        bool keepConnection;
        int parts;
    } cases[] = {
        {100000, true, false, 5}, {20000, true, false, 2}, {5000, true, false, 1},
        {100000, false, false, 1}, {100000, true, true, 1},
    };
    ScriptedHttpServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.ranges ? " ranges" : "") + (c.keepConnection ? " kept" : ""));
        const std::string body = Pattern(c.size);
        // The server lives through all rows, and scripting the same path again replaces the answer
        // of the row before.
        server.Script("/file.bin", FileAnswer(body, c.ranges));
        TnvDownLoader loader;
        loader.SetTimeOut(20000);
        loader.SetKeepConnection(c.keepConnection);
        loader.SetURL(server.Url("/file.bin"));
        loader.SetLocalFile(Path("file.bin"));
        loader.Start(false);
        EXPECT_EQ(loader.ResourceState().Count(), c.parts);
        EXPECT_EQ(loader.ResourceState().Status(), psSuccess);
        EXPECT_TRUE(ReadFile(Path("file.bin")) == body);
    }
}

TEST_F(DownLoaderTest, EventsOfOneAsynchronousDownloadInOrder) {
    ScriptedHttpServer server;
    const std::string body = Pattern(60000);
    server.Script("/a.bin", FileAnswer(body));
    TnvDownLoader loader;
    std::vector<std::string> events;
    // The handlers write into one list, so the test sees their order relative to each other and
    // not just that each was called.
    loader.OnIsBusyChanged = [&](TnvCustomInternetControl& c) { events.push_back(c.IsBusy() ? "busy" : "idle"); };
    loader.OnGetResourceInfo = [&](TnvSingleInternetControl&, TnvResourceInfo*) { events.push_back("info"); };
    loader.OnStatusChanged = [&](TnvSingleInternetControl&, TnvProcessStatus status) {
        events.push_back("status " + std::to_string(status));
    };
    int batches = 0;
    // Batches are counted apart from the event list, because several parts deliver them and their
    // number would drown the order being checked.
    loader.OnDataItemProceed = [&](TnvSingleInternetControl&, TnvResourceInfo*, TnvResourceStateItem* part, const char*, int) {
        EXPECT_NE(part, nullptr);
        ++batches;
    };
    loader.OnDataTextProceed = [&](TnvDownLoader&, const TStringList&) { events.push_back("preview"); };
    bool completed = false;
    loader.OnProcessCompleted = [&](TnvSingleInternetControl&) {
        events.push_back("completed");
        completed = true;
    };
    loader.SetLocalFolder(folder_.Path());
    loader.SetURL(server.Url("/a.bin"));
    // The name comes from the last segment of the URL as soon as folder and URL are set, before
    // any request is made.
    EXPECT_EQ(loader.LocalFile(), Path("a.bin"));
    loader.Start(true);
    // A second start throws and leaves the running download alone: the event list below still
    // shows a single run.
    EXPECT_THROW(loader.Start(true), EnvInternetError);  // "Operation is in progress"
    ServiceUntil([&] { return completed; });
    // The control turns idle before it reports completion, so a completion handler already finds
    // it free.
    const std::vector<std::string> expected = {"busy", "status 4", "info", "status 1", "preview", "idle", "completed"};
    EXPECT_EQ(events, expected);
    // With the default five threads the 60000 bytes go in parts of 12000, and each part takes one
    // batch of 8192 and one of 3808. That makes ten batches, the same as 7 + 3.
    EXPECT_EQ(batches, 60000 / 8192 + 3);  // three parts of 20000: three batches each
    EXPECT_TRUE(ReadFile(Path("a.bin")) == body);
    // Stamped with the resource's date.
    TDateTime expectedDate = 0;
    // The header's date is in GMT while the resource information holds local time, hence the
    // conversion. Dates count in days, so the tolerance of 1e-6 is a little under a tenth of a
    // second.
    ASSERT_TRUE(UtcToLocal(EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0), expectedDate));
    EXPECT_NEAR(loader.ResourceInfo()->Date(), expectedDate, 1e-6);
}

TEST_F(DownLoaderTest, LocalNamesFromTheUrlAndTheServer) {
    // Only the last path component survives, whether it is cut off by a slash or a backslash. A
    // name made of nothing but dots and spaces becomes empty, yet "...x" is kept because something
    // else follows the dots. Semicolons inside quotes belong to the name. In the last row the
    // escape character and the tab each turn into an underscore, while the printable "[31m" stays.
    const struct {
        const char* disposition;
        const char* name;
    } names[] = {
        {"attachment; filename=\"a b.zip\"", "a b.zip"},
        {"attachment; filename='x;y.txt'; size=3", "x;y.txt"},
        {"attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"attachment; filename=\"/abs/path.bin\"", "path.bin"},
        {"attachment; filename=\"..\"", ""},
        {"attachment; filename=\"...\"", ""},
        {"attachment; filename=\" .... \"", ""},
        {"attachment; filename=\"dir/...\"", ""},
        {"attachment; filename=\"...x\"", "...x"},
        {"attachment; filename=\"dir\\\\evil.exe\"", "evil.exe"},
        {"attachment; filename=\"\"", ""},
        {"inline", ""},
        {"attachment; filename=\"a\x1b[31m\tb.txt\"", "a_[31m_b.txt"},
    };
    for (const auto& n : names)
        EXPECT_EQ(TnvDownLoadItem::FileNameFromDisposition(n.disposition), n.name) << n.disposition;

    // A name longer than a file system holds keeps its head and extension, and stays distinct.
    const std::string longName(300, 'n');
    // The name has 300 + 7 = 307 characters before it is shortened.
    const std::string shortened = TnvDownLoadItem::FileNameFromDisposition(
        "attachment; filename=\"" + longName + ".tar.gz\"");
    EXPECT_LE(shortened.size(), 200u);
    EXPECT_EQ(shortened.substr(0, 100), longName.substr(0, 100));
    EXPECT_EQ(shortened.substr(shortened.size() - 3), ".gz");
    // The two names differ only by an x after 300 equal characters, far behind the cut. Plain
    // truncation would map both to one file, so the shortened name has to depend on the whole of
    // the original.
    EXPECT_NE(shortened, TnvDownLoadItem::FileNameFromDisposition("attachment; filename=\"" +
                                                                  longName + "x.tar.gz\""));

    ScriptedHttpServer server;
    ScriptedAnswer answer = FileAnswer("payload");
    // The "../" has to go, or the file would be written beside the chosen folder instead of in it.
    answer.Headers.push_back({"Content-Disposition", "attachment; filename=\"../report 1.txt\""});
    server.Script("/get", answer);
    TnvDownLoader loader;
    loader.SetLocalFolder(folder_.Path());
    loader.SetURL(server.Url("/get?id=7"));
    EXPECT_EQ(loader.LocalFile(), "");  // a query gives no name: the server's comes later
    loader.Start(false);
    EXPECT_EQ(loader.LocalFile(), Path("report 1.txt"));
    EXPECT_EQ(ReadFile(Path("report 1.txt")), "payload");

    // The long name is the file's name on the disk.
    ScriptedAnswer longAnswer = FileAnswer("long payload");
    longAnswer.Headers.push_back(
        {"Content-Disposition", "attachment; filename=\"" + longName + ".bin\""});
    server.Script("/long", longAnswer);
    TnvDownLoader longLoader;
    longLoader.SetLocalFolder(folder_.Path());
    // The query matters: without it the URL itself would supply the name "long" and the server's
    // name would not be put to the test.
    longLoader.SetURL(server.Url("/long?id=8"));
    longLoader.Start(false);
    EXPECT_EQ(longLoader.ResourceState().Status(), psSuccess);
    // The shortening must not touch the folder. The helper gives the expected path its closing
    // separator, since ExtractFilePath keeps the one it finds.
    ASSERT_EQ(ExtractFilePath(longLoader.LocalFile()), AddTrailingBackslash(folder_.Path()));
    EXPECT_LE(ExtractFileName(longLoader.LocalFile()).size(), 200u);
    EXPECT_EQ(ReadFile(longLoader.LocalFile()), "long payload");

    // Changing the folder moves the path but keeps the name the server gave, with no new download.
    // An empty folder leaves the bare name.
    loader.SetLocalFolder(Path("sub"));
    EXPECT_EQ(loader.LocalFile(), Path("sub/report 1.txt"));
    loader.SetLocalFolder("");
    EXPECT_EQ(loader.LocalFile(), "report 1.txt");
}

TEST_F(DownLoaderTest, ResumeFromSavedPartsAndDiscardThemForAnotherSize) {
    ScriptedHttpServer server;
    const std::string body = Pattern(40000);
    server.Script("/r.bin", FileAnswer(body));
    // A file of the right size, of which the first 5000 bytes of each of two parts are in.
    std::string partial(40000, '\0');
    // The rest of the file stays zero, so a stretch that the resumed run fails to fetch shows up
    // when the file is compared.
    partial.replace(0, 5000, body.substr(0, 5000));
    partial.replace(20000, 5000, body.substr(20000, 5000));
    std::ofstream(Path("r.bin"), std::ios::binary) << partial;

    TnvDownLoader loader;
    loader.SetURL(server.Url("/r.bin"));
    loader.SetLocalFile(Path("r.bin"));
    TnvResourceStateList saved;
    // Splitting 40000 bytes in two gives 0-19999 and 20000-39999. With 5000 bytes done in each,
    // 5000-19999 and 25000-39999 are left to ask for.
    saved.SplitResource(40000, 2);
    saved.Items(0)->SetBytesProceed(5000);
    saved.Items(1)->SetBytesProceed(5000);
    loader.ResourceState().Assign(&saved);
    loader.Start(false);
    EXPECT_TRUE(ReadFile(Path("r.bin")) == body);
    std::vector<std::string> ranges;
    for (const auto& request : server.Requests())
        if (request.HasHeader("Range")) ranges.push_back(request.Header("Range"));
    // The two threads may send their requests in either order. The sort is by text, which puts
    // "25000" ahead of "5000".
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=25000-39999", "bytes=5000-19999"}));

    // The same parts against a file of another size: discarded, the file made anew.
    std::ofstream(Path("r.bin"), std::ios::binary) << "short";
    // The finished run changed the parts, so the saved ones are assigned again. They claim 10000
    // stored bytes of a 40000 byte resource, which a file of five bytes cannot hold.
    loader.ResourceState().Assign(&saved);
    loader.Start(false);
    EXPECT_TRUE(ReadFile(Path("r.bin")) == body);
    // A fresh split (40000 / 8192 gives four parts), all complete, instead of the two saved ones.
    ASSERT_EQ(loader.ResourceState().Count(), 4);
    EXPECT_EQ(loader.ResourceState().Items(0)->BytesProceed(), 10000);
}

TEST_F(DownLoaderTest, AFailedPartIsTakenUpWhenAnotherThreadFinishes) {
    ScriptedHttpServer server;
    const std::string body = Pattern(40000);
    ScriptedAnswer answer = FileAnswer(body);
    // The second part is refused once (a refusal ends its request), then served; the first part
    // is held until the second has failed.
    std::atomic<int> refusals{0};
    test::AuthRequirement auth;
    auth.BasicRealm = "parts";
    // Refuses only a range that starts at byte 20000, and only the first time. The request without
    // a range and the later attempt at the second part both pass. rfind with position 0 serves as
    // a test for the start of the string.
    auth.Accept = [&](const std::string&, const test::RecordedRequest& request) {
        if (request.Header("Range").rfind("bytes=20000-", 0) == 0 && refusals < 1) {
            ++refusals;
            return false;
        }
        return true;
    };
    answer.ServerAuth = auth;
    // The body stops after 1000 bytes until Release is called, which gives the test control over
    // when the first part can finish.
    answer.Fault = test::BodyFault::Stall;
    answer.FaultAfterBytes = 1000;
    server.Script("/parts.bin", answer);

    TnvDownLoader loader;
    loader.SetThreadCount(2);
    // With a single try the one refusal is enough to fail the part. With more tries the same
    // thread could simply repeat the request, and nothing would be left for the other thread to
    // take up.
    loader.SetTryCount(1);
    loader.SetURL(server.Url("/parts.bin"));
    loader.SetLocalFile(Path("parts.bin"));
    int errors = 0;
    loader.OnError = [&](TnvSingleInternetControl&, const std::string&, int code) {
        EXPECT_EQ(code, 401);
        ++errors;
    };
    bool completed = false;
    loader.OnProcessCompleted = [&](TnvSingleInternetControl&) { completed = true; };
    loader.Start(true);
    // The error is reported before the part is marked failed; the first part may end only after
    // that, or it finds nothing to take up.
    const auto aPartFailed = [&] {
        for (int i = 0; i < loader.ResourceState().Count(); ++i)
            if (loader.ResourceState().Items(i)->Status() == psFailed) return true;
        return false;
    };
    // Both conditions are needed, as the error count rises before the part's status changes.
    // Releasing the server on the count alone would leave a race.
    ServiceUntil([&] { return errors == 1 && aPartFailed(); });
    server.Release("/parts.bin");
    ServiceUntil([&] { return completed; });
    // Still two parts: the failed one was taken up as it stood and the resource was not split
    // anew. The single error shows that the second attempt went through.
    ASSERT_EQ(loader.ResourceState().Count(), 2);
    EXPECT_EQ(loader.ResourceState().Status(), psSuccess);
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(ReadFile(Path("parts.bin")) == body);
}

TEST_F(DownLoaderTest, GzipContentIsDecodedIntoThePlainFile) {
    test::NginxServer nginx;
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    std::string text;
    // Much repeated text gives the compression something to work on, while the line numbers make a
    // lost or doubled piece visible.
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of a compressible page\n";
    nginx.WriteFile("gzip/page.txt", text);
    TnvDownLoader loader;
    loader.SetURL(nginx.Url("/gzip/page.txt"));
    loader.SetLocalFile(Path("page.txt"));
    loader.Start(false);
    ASSERT_NE(loader.ResourceInfo(), nullptr);
    EXPECT_TRUE(loader.ResourceInfo()->Compressed());
    EXPECT_EQ(ReadFile(Path("page.txt")), text);
    EXPECT_FALSE(FileExists(Path("page.txt~")));
}

// Ranges ask for the data as it is. A server that encodes them all the same is refused, and the
// file is asked for once more, whole, without a range.
TEST_F(DownLoaderTest, EncodedRangesAreRefusedAndTheFileIsAskedForWhole) {
    ScriptedHttpServer server;
    const std::string body = Pattern(40000);
    ScriptedAnswer answer = FileAnswer(body);
    answer.GzipRanges = true;
    server.Script("/parts.bin", answer);
    TnvDownLoader loader;
    loader.SetThreadCount(2);
    loader.SetTryCount(1);
    loader.SetURL(server.Url("/parts.bin"));
    loader.SetLocalFile(Path("parts.bin"));
    loader.Start(false);
    EXPECT_EQ(loader.ResourceState().Status(), psSuccess);
    EXPECT_TRUE(ReadFile(Path("parts.bin")) == body);
    const std::vector<test::RecordedRequest> requests = server.Requests();
    // The order is stopped here with an assertion because back() is used below and needs a request
    // to look at.
    ASSERT_GE(requests.size(), 3u);  // the information, at least one range, the whole file
    for (const test::RecordedRequest& request : requests) {
        if (request.HasHeader("Range")) {
            // Each ranged request asks for unencoded data, so the encoding that the script applies
            // goes against what was asked.
            EXPECT_EQ(request.Header("Accept-Encoding"), "identity");
        }
    }
    EXPECT_FALSE(requests.back().HasHeader("Range"));
    // One request more than the three above is tolerated, which leaves room for a second refused
    // range but not for asking again and again.
    EXPECT_LE(requests.size(), 4u);
}

// The answer that brings the information is the data of the first part: a file in one part costs
// one request, a file in N parts N requests, and the requests after the first ask for the other
// parts only.
TEST_F(DownLoaderTest, ADownloadAsksOnceForEachPart) {
    const struct {
        std::size_t size;
        int threads;
        bool ranges;
        std::size_t requests;
    } cases[] = {
        {5000, 5, true, 1},     // below one batch: one part
        {100000, 1, true, 1},   // one thread
        {100000, 5, false, 1},  // no ranges: one part
        {60000, 3, true, 3},
        {100000, 5, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.threads) + " threads");
        // A new server for each row, so its record holds the requests of that row alone and can be
        // compared with an exact number.
        ScriptedHttpServer server;
        const std::string body = Pattern(c.size);
        server.Script("/f.bin", FileAnswer(body, c.ranges));
        TnvDownLoader loader;
        loader.SetThreadCount(c.threads);
        loader.SetURL(server.Url("/f.bin"));
        loader.SetLocalFile(Path("f.bin"));
        loader.Start(false);
        EXPECT_EQ(loader.ResourceState().Status(), psSuccess);
        EXPECT_TRUE(ReadFile(Path("f.bin")) == body);
        const std::vector<test::RecordedRequest> requests = server.Requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_FALSE(requests[0].HasHeader("Range"));
        // Starts at 1 because the first request carries no range and already brings the first
        // part; asking again from byte 0 would fetch that part twice.
        for (std::size_t i = 1; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].Header("Range").rfind("bytes=0-", 0), std::string::npos) << requests[i].Header("Range");
    }
}

// Encoded content is decoded from the whole of it: its length and ranges are those of the
// encoding, so it is read in one part, without a range, and asked for encoded.
TEST_F(DownLoaderTest, GzipContentWithALengthIsReadWholeInOnePart) {
    ScriptedHttpServer server;
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "line " + std::to_string(i) + " of a compressible page\n";
    ScriptedAnswer answer = FileAnswer(test::Gzip(text));
    answer.Headers.emplace_back("Content-Encoding", "gzip");
    server.Script("/page.txt", answer);
    TnvDownLoader loader;
    // With so small a batch the size alone would allow several parts, so the single part found
    // below has to come from the encoding.
    loader.SetBatchSize(1024);
    loader.SetURL(server.Url("/page.txt"));
    loader.SetLocalFile(Path("page.txt"));
    loader.Start(false);
    EXPECT_EQ(loader.ResourceState().Status(), psSuccess);
    EXPECT_EQ(loader.ResourceState().Count(), 1);
    EXPECT_TRUE(ReadFile(Path("page.txt")) == text);
    // The information's answer is the data: one request, without a range.
    const std::vector<test::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].HasHeader("Range"));
    EXPECT_EQ(requests[0].Header("Accept-Encoding"), "gzip, deflate");
}

TEST_F(DownLoaderTest, SizeLimitsEndTheRunAfterTheInformation) {
    ScriptedHttpServer server;
    // One byte over the limit of 1000 set below. The run still reports its completion, but it ends
    // before the local file is created.
    server.Script("/big.bin", FileAnswer(Pattern(1001)));
    TnvDownLoader loader;
    loader.SetMaxResourceSize(1000);
    bool completed = false;
    loader.OnProcessCompleted = [&](TnvSingleInternetControl&) { completed = true; };
    loader.SetURL(server.Url("/big.bin"));
    loader.SetLocalFile(Path("big.bin"));
    loader.Start(false);
    EXPECT_TRUE(completed);
    EXPECT_FALSE(FileExists(Path("big.bin")));
    EXPECT_EQ(server.RequestCount("/big.bin"), 1u);  // the information request only
}

TEST_F(DownLoaderTest, APartKeptWithoutALengthEndsAtTheSizeOnceItIsKnown) {
    ScriptedHttpServer server;
    const std::string body = Pattern(30000);
    server.Script("/open.bin", FileAnswer(body));
    // What a run that did not know the size leaves: one part to the end, 12000 bytes of it stored.
    TMemoryStream stream;
    stream.WriteBuffer(body.data(), 12000);
    TnvResourceStateList saved;
    // A size of 0 stands for an unknown length, so this part has no end until the server's answer
    // supplies one.
    saved.SplitResource(0, 1);
    saved.Items(0)->SetBytesProceed(12000);
    TnvDownLoader loader;
    loader.SetURL(server.Url("/open.bin"));
    // The data goes into the caller's stream instead of a file. The stream is declared before the
    // loader and therefore outlives it.
    loader.Item().SetDataStream(&stream);
    loader.ResourceState().Assign(&saved);
    loader.Start(false);
    EXPECT_EQ(loader.ResourceState().Status(), psSuccess);
    ASSERT_EQ(loader.ResourceState().Count(), 1);
    EXPECT_EQ(loader.ResourceState().Items(0)->BytesToProceed(), 30000);
    EXPECT_EQ(loader.ResourceState().BytesProceed(), 30000);  // the kept 12000 bytes once
    EXPECT_EQ(loader.ResourceState().ResourceSize(), 30000);
    EXPECT_TRUE(stream.DataString() == body);
    // 30000 - 12000 leaves 18000 bytes, from 12000 to 29999. With a single part the last request
    // is the one that fetched them.
    EXPECT_EQ(server.Requests().back().Header("Range"), "bytes=12000-29999");
}

TEST_F(DownLoaderTest, ResourceInformationIsFetchedOnceAndThenCached) {
    ScriptedHttpServer server;
    server.Script("/info.bin", FileAnswer(Pattern(3000)));
    TnvDownLoader loader;
    int infoEvents = 0;
    loader.OnGetResourceInfo = [&](TnvSingleInternetControl&, TnvResourceInfo*) { ++infoEvents; };
    loader.SetURL(server.Url("/info.bin"));
    TnvResourceInfo* info = loader.GetResourceInfo(false);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Size(), 3000);
    // The second call returns the same object without another request, yet raises the event again:
    // one request and two events in all.
    EXPECT_EQ(loader.GetResourceInfo(false), info);
    EXPECT_EQ(server.RequestCount("/info.bin"), 1u);
    EXPECT_EQ(infoEvents, 2);
}

TEST_F(DownLoaderTest, UrlCredentialsFillTheItemAndChangesDiscardParts) {
    TnvDownLoader loader;
    loader.SetURL("http://ann:pw@127.0.0.1:1/x.bin");
    EXPECT_EQ(loader.UserName(), "ann");
    EXPECT_EQ(loader.Password(), "pw");
    // An address without credentials clears those taken from the address before it, so they are
    // not carried over to another URL. Nothing is started here, and the addresses are never
    // contacted.
    loader.SetURL("http://127.0.0.1:1/y.bin");
    EXPECT_EQ(loader.UserName(), "");
    TnvResourceStateList saved;
    saved.SplitResource(1000, 1);
    loader.ResourceState().Assign(&saved);
    int changes = 0;
    // Attached only now, so that the one change counted belongs to SetLocalFile and not to the
    // setup above.
    loader.OnChanged = [&](TnvSingleInternetControl&) { ++changes; };
    loader.SetLocalFile(Path("z.bin"));
    EXPECT_EQ(loader.ResourceState().Count(), 0);
    EXPECT_EQ(changes, 1);
}

TEST_F(DownLoaderTest, AKeptConnectionServesTheNextUrlAfterItWasClosed) {
    ScriptedHttpServer server;
    server.Script("/one.bin", FileAnswer(Pattern(3000)));
    server.Script("/two.bin", FileAnswer(Pattern(4000)));
    TnvDownLoader loader;
    loader.SetKeepConnection(true);
    loader.SetURL(server.Url("/one.bin"));
    loader.SetLocalFile(Path("one.bin"));
    loader.Start(false);
    EXPECT_EQ(loader.ResourceState().Status(), psSuccess);
    // A new address closes the kept connection; the next start opens it again.
    loader.SetURL(server.Url("/two.bin"));
    // The name is set again because the loader would otherwise go on with the file of the first
    // download.
    loader.SetLocalFile(Path("two.bin"));
    loader.Start(false);
    EXPECT_EQ(loader.ResourceState().Status(), psSuccess);
    EXPECT_TRUE(ReadFile(Path("two.bin")) == Pattern(4000));
    // The same through GetResourceInfo after an explicit close.
    loader.CloseConnection();
    // Asking for the information alone has to reopen the connection too, not just a full start.
    loader.SetURL(server.Url("/one.bin"));
    TnvResourceInfo* info = loader.GetResourceInfo(false);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Size(), 3000);
}

TEST_F(DownLoaderTest, AHandlerThatRaisesFailsTheRunWhichStillCompletes) {
    ScriptedHttpServer server;
    server.Script("/x.bin", FileAnswer(Pattern(3000)));
    TnvDownLoader loader;
    loader.SetURL(server.Url("/x.bin"));
    loader.SetLocalFile(Path("x.bin"));
    loader.OnGetResourceInfo = [](TnvSingleInternetControl&, TnvResourceInfo*) {
        throw std::runtime_error("refused by the handler");
    };
    int completed = 0;
    // A counter and not a flag, so that a completion reported twice would be noticed.
    loader.OnProcessCompleted = [&](TnvSingleInternetControl&) { ++completed; };
    // The handler's exception does not escape from Start. It ends up in the error list with its
    // own text, and the run is marked as failed.
    loader.Start(false);
    EXPECT_EQ(completed, 1);
    EXPECT_FALSE(loader.Item().IsBusy());
    ASSERT_EQ(loader.Errors().Count(), 1);
    EXPECT_EQ(loader.Errors().Text(0), "refused by the handler");
    EXPECT_EQ(loader.ResourceState().Status(), psFailed);
}

// A minimal multi control over download items, for admission and busy counting.
class TestItem : public TnvDownLoadItem {
public:
    using TnvDownLoadItem::TnvDownLoadItem;
    // An item finds its control through the owner of its collection, which TestMultiControl sets
    // to itself. The result is null for an item outside a collection or one whose owner is no
    // internet control.
    TnvCustomInternetControl* GetControl() const override {
        return Collection() ? dynamic_cast<TnvCustomInternetControl*>(Collection()->Owner()) : nullptr;
    }
};

// Owns its items in a collection whose factory builds a TestItem for each Add, which is what makes
// the cast in GetItem valid. The destructor stops the items, waits for their threads and then
// clears the collection, in that order. This must happen in the derived destructor: once its body
// is done, the collection and the overrides that items and threads rely on are gone.
class TestMultiControl : public TnvMultiInternetControl {
public:
    TestMultiControl() : items([](TCollection* c) { return std::make_unique<TestItem>(c); }, this) {}
    ~TestMultiControl() override {
        Stop();
        for (int i = 0; i < items.Count(); ++i) GetItem(i)->WaitForThreaders();
        items.Clear();
    }
    TnvInternetItem* GetItem(int index) const override { return static_cast<TnvInternetItem*>(items.Items(index)); }
    int GetItemCount() const override { return items.Count(); }
    TCollection items;
};

TEST_F(DownLoaderTest, AdmissionQueueAndBusyChanges) {
    ScriptedHttpServer server;
    TestMultiControl control;
    control.SetMaxStartedItems(2);
    int busyChanges = 0;
    control.OnIsBusyChanged = [&](TnvCustomInternetControl&) { ++busyChanges; };
    int completed = 0;
    control.OnProcessCompleted = [&](TnvMultiInternetControl&, TnvInternetItem&) { ++completed; };
    for (int i = 0; i < 3; ++i) {
        const std::string name = "/m" + std::to_string(i) + ".bin";
        // Each body has its own length, 20000, 20001 and 20002, so that data stored under the
        // wrong item would not compare equal.
        server.Script(name, FileAnswer(Pattern(20000 + i)));
        auto* item = static_cast<TestItem*>(control.items.Add());
        item->SetURL(server.Url(name));
        item->SetLocalFile(Path(name.substr(1)));
    }
    for (int i = 0; i < 3; ++i) control.GetItem(i)->Start(true);
    // The counts are taken before the event loop is served: two items hold the places and the
    // third waits for one of them.
    EXPECT_EQ(control.StartedCount(), 2);
    EXPECT_EQ(control.PendingCount(), 1);
    ServiceUntil([&] { return completed == 3; });
    EXPECT_EQ(busyChanges, 2);  // busy once, idle once, though the items overlapped
    EXPECT_EQ(control.StartedCount(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReadFile(Path("m" + std::to_string(i) + ".bin")) == Pattern(20000 + i));
}

TEST_F(DownLoaderTest, AWaitingItemIsQueuedOnceAndLeavesTheQueueWhenStartedNow) {
    ScriptedHttpServer server;
    TestMultiControl control;
    control.SetMaxStartedItems(1);
    int completed = 0;
    control.OnProcessCompleted = [&](TnvMultiInternetControl&, TnvInternetItem&) { ++completed; };
    ScriptedAnswer held = FileAnswer(Pattern(20000));
    // While the server holds this body the only place stays taken, so the other two items have to
    // wait in the queue.
    held.Fault = test::BodyFault::Stall;  // keeps the first item running until released
    server.Script("/first.bin", held);
    server.Script("/second.bin", FileAnswer(Pattern(5001)));  // one part each: below BatchSize
    server.Script("/third.bin", FileAnswer(Pattern(5002)));
    for (const char* name : {"first.bin", "second.bin", "third.bin"}) {
        auto* item = static_cast<TestItem*>(control.items.Add());
        item->SetURL(server.Url(std::string("/") + name));
        item->SetLocalFile(Path(name));
    }
    TnvInternetItem& first = *control.GetItem(0);
    TnvInternetItem& second = *control.GetItem(1);
    TnvInternetItem& third = *control.GetItem(2);
    first.Start(true);
    second.Start(true);
    second.Start(true);  // already waiting: not queued again
    third.GetResourceInfo(true);
    third.Start(true);  // waiting for its information only: now for the whole download
    // Four calls were made for the two waiting items, but each item has one entry.
    EXPECT_EQ(control.PendingCount(), 2);
    // A synchronous start runs at once and takes the item out of the queue; its end lets the
    // next waiting item start.
    second.Start(false);
    EXPECT_EQ(second.ResourceState().Status(), psSuccess);
    EXPECT_EQ(control.PendingCount(), 0);
    server.Release("/first.bin");
    ServiceUntil([&] { return completed == 3; });
    EXPECT_EQ(control.PendingCount(), 0);
    EXPECT_EQ(control.StartedCount(), 0);
    EXPECT_EQ(server.RequestCount("/second.bin"), 1u);  // information and data in one answer, once
    // The earlier request for information was widened to the whole download while it waited, so a
    // single answer served both.
    EXPECT_EQ(server.RequestCount("/third.bin"), 1u);
    EXPECT_TRUE(ReadFile(Path("third.bin")) == Pattern(5002));
}

TEST_F(DownLoaderTest, TwoItemsShareTheControlsConnection) {
    ScriptedHttpServer server;
    // Declared before the control, so that it is destroyed after the control and its items, which
    // use it.
    TnvInternetConnection connection;
    TestMultiControl control;
    control.SetConnection(&connection);
    int completed = 0;
    control.OnProcessCompleted = [&](TnvMultiInternetControl&, TnvInternetItem&) { ++completed; };
    std::vector<std::string> errors;
    control.OnError = [&](TnvMultiInternetControl&, TnvInternetItem&, const std::string& text, int) {
        errors.push_back(text);
    };
    for (int i = 0; i < 2; ++i) {
        const std::string name = "/shared" + std::to_string(i) + ".bin";
        // Bodies of 50000 bytes would be enough for five parts each if the items had connections
        // of their own.
        server.Script(name, FileAnswer(Pattern(50000 + i)));
        auto* item = static_cast<TestItem*>(control.items.Add());
        item->SetURL(server.Url(name));
        item->SetLocalFile(Path(name.substr(1)));
    }
    control.GetItem(0)->Start(true);
    control.GetItem(1)->Start(true);
    ServiceUntil([&] { return completed == 2; });
    // The text after the check is evaluated only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(control.GetItem(i)->ResourceState().Status(), psSuccess);
        EXPECT_EQ(control.GetItem(i)->ResourceState().Count(), 1);  // a shared connection serves one thread
        EXPECT_TRUE(ReadFile(Path("shared" + std::to_string(i) + ".bin")) == Pattern(50000 + i));
    }
    // Back at zero, the count shows that neither item still holds the connection after its end.
    EXPECT_EQ(connection.ActionCount(), 0);
}

TEST_F(DownLoaderTest, TheRequestsFieldsMakeTheQueryAndItsLinesGoAlong) {
    ScriptedHttpServer server;
    const std::string body = Pattern(3000);
    server.Script("/q.bin", FileAnswer(body));
    // Declared outside the loop, so it outlives the loaders that borrow it and each row starts
    // from the same fields and header lines.
    TnvHttpRequest request;
    request.AddFormField("a", "1");
    request.AddFormField("b", "x y");
    request.Header().ExtraFields().Add("X-Token: 7");
    // The line break must not split the header. The server has to receive one value with a space
    // in its place, and the X-Token line after it has to arrive as well.
    request.Header().SetCacheControl("no-cache\r\nmax-age=0");  // written folded, before X-Token
    // The space in "x y" becomes a plus sign in the query. With the switch off the fields stay out
    // of the URL, though the request's header lines are sent all the same.
    const struct {
        const char* path;
        bool useRequest;
        const char* target;
    } cases[] = {
        {"/q.bin", true, "/q.bin?a=1&b=x+y"},
        {"/q.bin?v=2", true, "/q.bin?v=2&a=1&b=x+y"},  // joins the URL's own query
        {"/q.bin", false, "/q.bin"},                   // the header lines still go
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The server's record runs on through the rows, so only requests from this index onwards
        // belong to the current one. The later check that there are more makes sure the loop has
        // something to look at.
        const std::size_t before = server.Requests().size();
        TnvDownLoader loader;
        loader.SetTimeOut(20000);
        loader.SetHttpRequest(&request);
        loader.SetUseHttpRequest(c.useRequest);
        loader.SetURL(server.Url(c.path));
        loader.SetLocalFile(Path("q.bin"));
        loader.Start(false);
        EXPECT_EQ(loader.ResourceState().Status(), psSuccess);
        EXPECT_TRUE(ReadFile(Path("q.bin")) == body);
        const std::vector<test::RecordedRequest> requests = server.Requests();
        ASSERT_GT(requests.size(), before);
        for (std::size_t i = before; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].Target, c.target);
            EXPECT_EQ(requests[i].Header("X-Token"), "7");
            EXPECT_EQ(requests[i].Header("Cache-Control"), "no-cache max-age=0");
            EXPECT_EQ(requests[i].Header("Accept"), "*/*");
            EXPECT_FALSE(requests[i].HasHeader("Content-Type"));  // the body does not go with a download
        }
    }
}

TEST_F(DownLoaderTest, ARequestDestroyedWhileTheDownloadRunsIsDropped) {
    ScriptedHttpServer server;
    const std::string body = Pattern(40000);
    server.Script("/r.bin", FileAnswer(body));
    // Held by a pointer so that the test can destroy it in the middle of the run.
    auto request = std::make_unique<TnvHttpRequest>();
    request->AddFormField("k", "v");
    request->Header().ExtraFields().Add("X-Token: 7");
    TnvDownLoader loader;
    loader.SetTimeOut(20000);
    loader.SetURL(server.Url("/r.bin"));
    loader.SetLocalFile(Path("r.bin"));
    loader.SetHttpRequest(request.get());
    loader.SetUseHttpRequest(true);
    bool completed = false;
    loader.OnProcessCompleted = [&](TnvSingleInternetControl&) { completed = true; };
    loader.Start(true);
    // The information thread has its URL and header lines already; the data threads take the
    // URL it parsed, but nothing more from the request that is gone.
    request.reset();
    // The loader has noticed the destruction and cleared its pointer, so it cannot reach a request
    // that no longer exists.
    EXPECT_EQ(loader.HttpRequest(), nullptr);
    ServiceUntil([&] { return completed; });
    EXPECT_EQ(loader.ResourceState().Status(), psSuccess);
    EXPECT_TRUE(ReadFile(Path("r.bin")) == body);
    const std::vector<test::RecordedRequest> requests = server.Requests();
    // 40000 / 8192 allows four parts, so data requests follow the first one. They still carry the
    // query k=v, which is part of the parsed URL, but no longer the token.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front().Header("X-Token"), "7");
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].Target, "/r.bin?k=v");
        EXPECT_FALSE(requests[i].HasHeader("X-Token"));
    }
}

TEST_F(DownLoaderTest, ARequestThatCannotBeBuiltFailsTheStartWithNothingRunning) {
    ScriptedHttpServer server;
    server.Script("/s.bin", FileAnswer(Pattern(100)));
    TnvHttpRequest request;
    // The file is never created, so the request cannot be built. The pointer is kept in order to
    // remove the item later.
    TnvSubmitFileRequestItem* missing = request.AddSubmitFile("f", Path("gone.bin"));
    TnvDownLoader loader;
    loader.SetTimeOut(20000);
    loader.SetURL(server.Url("/s.bin"));
    loader.SetLocalFile(Path("s.bin"));
    loader.SetHttpRequest(&request);
    // The error reaches the caller from the start itself, before a request is sent, and also when
    // asynchronous work was asked for.
    EXPECT_THROW(loader.Start(false), EFOpenError);
    EXPECT_THROW(loader.GetResourceInfo(true), EFOpenError);
    EXPECT_FALSE(loader.IsBusy());
    // A busy mark left behind would make the next start fail as already in progress.
    EXPECT_FALSE(loader.Item().IsBusy());
    EXPECT_EQ(server.Requests().size(), 0u);
    // Deleting the item takes it out of the request, which can then be built. The same loader
    // starts normally after its two failures.
    delete missing;
    loader.Start(false);
    EXPECT_EQ(loader.ResourceState().Status(), psSuccess);
    EXPECT_TRUE(ReadFile(Path("s.bin")) == Pattern(100));
}

TEST_F(DownLoaderTest, ARequestSharedByItemsIsDroppedFromEveryOneStillHoldingIt) {
    TnvHttpRequest outlived;  // destroyed after the control, which then no longer listens to it
    TestMultiControl control;
    auto* first = static_cast<TestItem*>(control.items.Add());
    auto* second = static_cast<TestItem*>(control.items.Add());
    auto* third = static_cast<TestItem*>(control.items.Add());
    auto shared = std::make_unique<TnvHttpRequest>();
    int changes = 0;
    control.OnChanged = [&](TnvMultiInternetControl&, TnvInternetItem*) { ++changes; };
    first->SetHttpRequest(shared.get());
    second->SetHttpRequest(shared.get());
    // Assign takes over the pointer to the request, so the third item also has to be cleared when
    // that request goes.
    third->Assign(second);
    EXPECT_EQ(third->HttpRequest(), shared.get());
    // The first item moves on; the control must still hear of the shared request's end.
    first->SetHttpRequest(&outlived);
    // Read only after the assignments above, since those may raise changes of their own.
    const int changesBefore = changes;
    // Destroying the request clears it in the second and third items, while the first keeps the
    // one it moved on to.
    shared.reset();
    EXPECT_EQ(first->HttpRequest(), &outlived);
    EXPECT_EQ(second->HttpRequest(), nullptr);
    EXPECT_EQ(third->HttpRequest(), nullptr);
    EXPECT_EQ(changes, changesBefore);  // dropped without further notification
}

}  // namespace
}  // namespace nv
