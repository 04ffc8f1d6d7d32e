// End-to-end tests of the nvgrab program against nginx on 127.0.0.1.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/LoopbackPort.h"
#include "support/NginxServer.h"
#include "support/RequireServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempFolder.h"
#include "support/TestData.h"

// Runs the nvgrab program from its command line and judges it from outside: by its exit code, the
// lines it prints, the files it leaves and the requests a server recorded. The fixture gives a
// test a small linked site and a temporary folder; tests that need TLS or a broken transfer start
// a server of their own. Small helpers reduce a folder to a set of relative paths, and a log or
// output to counts of matching lines. Within a test the order of the runs matters, as later runs
// often start from the copy an earlier one left.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using Result = nv::test::ProgramResult;

Result RunNvgrab(std::vector<std::string> arguments, const nv::test::TempFolder& folder) {
    return nv::test::RunProgram(NVGRAB_PATH, std::move(arguments), folder.Path());
}

// Only regular files count, so an empty directory goes unnoticed. Paths are relative to root, as
// in deep/b.htm, and the set makes the order of the directory walk irrelevant. A root that doesn't
// exist makes the iterator throw, which fails the test.
std::set<std::string> FilesBelow(const std::string& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// Counts the lines that begin with start; a match further along a line doesn't count. For "saved
// a\nsaved   b\n" the checks fall at 0 and 10, then at becomes 20, the size, and the loop ends
// with 2. Empty text gives 0.
int Lines(const std::string& text, const std::string& start) {
    int count = 0;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (text.compare(at, start.size(), start) == 0) ++count;
        // A last line without a newline has to end the loop here: npos + 1 wraps to 0, and the
        // scan would start over without end.
        if (text.find('\n', at) == std::string::npos) break;
    }
    return count;
}

// GoogleTest builds a new fixture object for each test, so no test sees the files or log of
// another.
class NvgrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_SERVER(server_.Available(), server_.UnavailableReason());
        // The site has a loop (a.htm links back to index.htm), a dead link (missing.htm is never
        // written) and an image used by two pages. deep/b.htm is two links from the start and
        // f.zip one, which the depth and kind tests rely on. Changing a link here changes the
        // counts they expect.
        server_.WriteFile("index.htm", "<a href=\"a.htm\">a</a><a href=\"missing.htm\">gone</a><img src=\"x.gif\">"
                                       "<a href=\"f.zip\">zip</a>");
        server_.WriteFile("a.htm", "<a href=\"index.htm\">home</a><a href=\"deep/b.htm\">b</a>");
        server_.WriteFile("deep/b.htm", "<img src=\"../x.gif\">");
        server_.WriteFile("x.gif", "GIF89a");
        server_.WriteFile("f.zip", "PK");
    }
    std::string Copy() const { return folder_.File("copy"); }

    // The types cover the extensions of all pages written through server_: htm, html, gif and zip.
    // A test that adds another kind of file needs its type here.
    nv::test::NginxServer server_{
        {.Types = "text/html htm html; image/gif gif; application/zip zip;"}};
    nv::test::TempFolder folder_;
};

TEST_F(NvgrabTest, MirrorsTheSiteWithALinePerItemAndASummary) {
    // Credentials in the URL are used but never shown.
    std::string url = server_.Url("/index.htm");
    url.insert(url.find("//") + 2, "user:secret@");
    const Result result = RunNvgrab({url, "-d", Copy(), "-j", "2"}, folder_);
    EXPECT_EQ(result.Errors.find("secret"), std::string::npos) << result.Errors;
    EXPECT_EQ(result.ExitCode, 4) << result.Errors;  // the missing page is a server error
    const std::set<std::string> expected = {"index.htm", "a.htm", "deep/b.htm", "x.gif"};
    EXPECT_EQ(FilesBelow(Copy()), expected);
    // The spaces belong to the match: the words are padded to a column of eight characters. Four
    // saved, one skipped and one failed make up the six addresses of the site, so x.gif and
    // index.htm, linked twice, are reported once.
    EXPECT_EQ(Lines(result.Errors, "saved   "), 4) << result.Errors;
    EXPECT_EQ(Lines(result.Errors, "skipped "), 1) << result.Errors;  // the zip file
    EXPECT_EQ(Lines(result.Errors, "failed  "), 1) << result.Errors;
    // In nvgrab's words, without the transfer's codes unless -v.
    EXPECT_NE(result.Errors.find("missing.htm: the server answered with status 404 Not Found\n"), std::string::npos)
        << result.Errors;
    // The spelling is that of the transfer's own message, which the -v run below matches in full.
    // Spelled otherwise, this check would pass whatever was printed.
    EXPECT_EQ(result.Errors.find("occured"), std::string::npos) << result.Errors;
    // -v adds the transfer's codes and every request and answer, the credentials masked.
    const Result verbose = RunNvgrab({url, "-d", folder_.File("verbose"), "-v"}, folder_);
    EXPECT_NE(
        verbose.Errors.find("Not Found [HTTP resource access error occured, code = 404, code 404]"),
        std::string::npos)
        << verbose.Errors;
    EXPECT_NE(verbose.Errors.find("> GET /index.htm HTTP/1.1\n"), std::string::npos)
        << verbose.Errors;
    EXPECT_NE(verbose.Errors.find("> GET /deep/b.htm HTTP/1.1\n"), std::string::npos)
        << verbose.Errors;
    EXPECT_NE(verbose.Errors.find("< HTTP/1.1 404 Not Found\n"), std::string::npos)
        << verbose.Errors;
    EXPECT_EQ(verbose.Errors.find("secret"), std::string::npos) << verbose.Errors;
    // Back to the first run's output. The summary is matched in two pieces, which leaves the byte
    // count between them open.
    EXPECT_NE(result.Errors.find("nvgrab: 4 files, "), std::string::npos) << result.Errors;
    EXPECT_NE(result.Errors.find(", 1 skipped, 1 failures"), std::string::npos) << result.Errors;
}

TEST_F(NvgrabTest, OptionsChooseDepthAndKinds) {
    // Depth counts links from the start page: 0 leaves out even the page's own image, and 1 stops
    // before deep/b.htm. With --data the zip file is taken and the image is not, the reverse of a
    // run without kind options.
    const struct {
        std::vector<std::string> options;
        std::set<std::string> files;
    } cases[] = {
        {{"--depth", "0"}, {"index.htm"}},
        {{"--depth", "1", "--data"}, {"index.htm", "a.htm", "f.zip"}},
        {{"--all", "--browsable"}, {"index.htm", "a.htm", "deep/b.htm", "x.gif", "f.zip"}},
    };
    for (const auto& c : cases) {
        // The first option is read without a check, so a case needs at least one; the second may
        // be absent.
        SCOPED_TRACE(c.options[0] + " " + (c.options.size() > 1 ? c.options[1] : ""));
        // Files left by the case before would otherwise show up in this one's set. On the first
        // pass there is nothing to remove, which remove_all doesn't treat as an error.
        fs::remove_all(Copy());
        std::vector<std::string> arguments = {server_.Url("/index.htm"), "-d", Copy(), "-q"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Result result = RunNvgrab(arguments, folder_);
        EXPECT_EQ(FilesBelow(Copy()), c.files) << result.Errors;
        EXPECT_EQ(Lines(result.Errors, "saved   "), 0);  // quiet: the summary only
    }
    // Reads the copy left by the last case, so the case with --all and --browsable has to stay
    // last. The link must still climb out of deep/ to reach the image.
    EXPECT_NE(nv::test::ReadFile(folder_.File("copy/deep/b.htm")).find("src=\"../x.gif\""), std::string::npos);
}

// The codes told apart here are 0 for success, 2 for bad usage, 3 for a certificate file that
// can't be used and 4 for items that failed.
TEST_F(NvgrabTest, BadUsageAndUnreachableServersHaveTheirExitCodes) {
    EXPECT_EQ(RunNvgrab({server_.Url("/index.htm")}, folder_).ExitCode, 2);  // no folder
    EXPECT_EQ(RunNvgrab({"ftp://127.0.0.1/", "-d", Copy()}, folder_).ExitCode, 2);
    EXPECT_EQ(RunNvgrab({server_.Url("/index.htm"), "-d", Copy(), "--depth", "-1"}, folder_).ExitCode, 2);
    EXPECT_EQ(RunNvgrab({server_.Url("/index.htm"), "-d", Copy(), "-T", "30"}, folder_).ExitCode, 2);
    // The time needs its unit: a bare 30 is refused above, 30s is taken. Depth 0 keeps the run
    // away from missing.htm, which would turn the 0 into a 4.
    EXPECT_EQ(RunNvgrab({server_.Url("/index.htm"), "-d", Copy(), "-T", "30s", "--depth", "0"}, folder_).ExitCode, 0);
    EXPECT_EQ(RunNvgrab({server_.Url("/index.htm"), "-d", Copy(), "--cacert", Copy() + "/none.pem"}, folder_).ExitCode, 3);
    EXPECT_EQ(RunNvgrab({server_.Url("/index.htm"), "-d", Copy(), "--ignore-cert", "date,colour"}, folder_).ExitCode, 2);
    // A free port has no listener, so the connection itself fails and no HTTP status is involved.
    const std::string closed = "http://127.0.0.1:" + std::to_string(nv::test::FreeLoopbackPort()) + "/";
    const Result result = RunNvgrab({closed, "-d", Copy(), "-t", "1"}, folder_);
    EXPECT_EQ(result.ExitCode, 4) << result.Errors;
    EXPECT_NE(result.Errors.find("0 files"), std::string::npos) << result.Errors;
    EXPECT_EQ(result.Errors.find("retrying"), std::string::npos)
        << result.Errors;  // one try: no retry
}

// --cacert makes the certificates of its file the trusted ones.
TEST_F(NvgrabTest, TheCertificateFileGivenIsTrusted) {
    nv::test::NginxServer tls({.Tls = true, .Types = "text/html htm;"});
    NV_REQUIRE_SERVER(tls.Available(), tls.UnavailableReason());
    tls.WriteFile("index.htm", "<p>over tls</p>");
    const std::string url = tls.HttpsUrl("/index.htm");
    // The same run without --cacert has to fail first; this shows that the success below comes
    // from the option. It gets a folder of its own so that Copy() starts empty.
    EXPECT_EQ(RunNvgrab({url, "-d", folder_.File("untrusted"), "-t", "1"}, folder_).ExitCode, 4);
    const std::string ca = nv::test::TestCertificates::Shared().CaFile();
    const Result result = RunNvgrab({url, "-d", Copy(), "-t", "1", "--cacert", ca}, folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(nv::test::ReadFile(folder_.File("copy/index.htm")), "<p>over tls</p>");
}

// --ignore-cert accepts the problems it names for every item of the grab.
TEST_F(NvgrabTest, AcceptedCertificateProblemsHoldForEveryItem) {
    nv::test::NginxServer tls({.Tls = true, .Certificate = nv::test::CertificateKind::SelfSigned,
                               .Types = "text/html htm;"});
    NV_REQUIRE_SERVER(tls.Available(), tls.UnavailableReason());
    tls.WriteFile("index.htm", "<a href=\"a.htm\">a</a>");
    // The second page matters: with index.htm alone, the test couldn't tell an acceptance for the
    // whole grab from one for the start URL.
    tls.WriteFile("a.htm", "<p>linked</p>");
    const std::string url = tls.HttpsUrl("/index.htm");
    EXPECT_EQ(RunNvgrab({url, "-d", folder_.File("refused"), "-t", "1"}, folder_).ExitCode, 4);
    const Result result = RunNvgrab({url, "-d", Copy(), "-t", "1", "--ignore-cert", "authority"}, folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    // The parentheses around the set keep the comma within its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(FilesBelow(Copy()), (std::set<std::string>{"index.htm", "a.htm"})) << result.Errors;
}

// --version names the build's version, which the User-Agent carries too.
TEST_F(NvgrabTest, TheVersionIsTheBuildsAndTheUserAgentCarriesIt) {
    const Result version = RunNvgrab({"--version"}, folder_);
    EXPECT_EQ(version.ExitCode, 0);
    // Searching backwards from position 0 can match only there, so this is a test for a prefix.
    // The newline in front of the two library names below likewise ties them to the start of a
    // later line.
    EXPECT_EQ(version.Out.rfind(std::string("nvgrab ") + NV_PROJECT_VERSION + "\n", 0), 0u) << version.Out;
    EXPECT_NE(version.Out.find("\nlibcurl "), std::string::npos) << version.Out;
    EXPECT_NE(version.Out.find("\nOpenSSL "), std::string::npos) << version.Out;
    nv::test::ScriptedHttpServer scripted;
    scripted.Script("/index.htm", nv::test::ScriptedAnswer{200, {{"Content-Type", "text/html"}}, "<p>one page</p>"});
    const Result result = RunNvgrab({scripted.Url("/index.htm"), "-d", Copy(), "-q"}, folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    const auto requests = scripted.Requests();
    // Without a request the loop below would check nothing and the test would pass.
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests)
        EXPECT_EQ(request.Header("User-Agent"), std::string("nvgrab/") + NV_PROJECT_VERSION);
}

// A retry says so, one line each, with the item's URL.
TEST_F(NvgrabTest, EachRetryIsALine) {
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(nv::test::FreeLoopbackPort()) + "/";
    Result result = RunNvgrab({closed, "-d", Copy(), "-t", "2"}, folder_);
    EXPECT_EQ(result.ExitCode, 4) << result.Errors;
    // -t counts tries, not retries: with 2, the first failure announces try 2 of 2, and the second
    // failure ends the item with no further line.
    EXPECT_NE(result.Errors.find(closed + ": retrying (2/2) in 1 s: "), std::string::npos)
        << result.Errors;
    EXPECT_EQ(Lines(result.Errors, closed + ": retrying"), 1) << result.Errors;
    result = RunNvgrab({closed, "-q", "-d", Copy(), "-t", "2"}, folder_);
    EXPECT_EQ(result.Errors.find("retrying"), std::string::npos) << result.Errors;
}

// The number of requests of the access log that got `status`.
int Answered(const std::string& log, const std::string& status) {
    int count = 0;
    std::istringstream lines(log);
    for (std::string method, uri, got, rest;
         lines >> method >> uri >> got && std::getline(lines, rest);)
        if (got == status) ++count;
    return count;
}

// A second run over the same folder asks for each file only when it changed and updates it in
// place: an unchanged one is kept (304), a changed one replaced, never saved beside as index1.html.
TEST_F(NvgrabTest, ASecondRunUpdatesTheCopyInPlace) {
    server_.WriteFile("site/index.html", "<a href=\"page.htm\">page</a><img src=\"x.gif\">");
    server_.WriteFile("site/page.htm", "first");
    server_.WriteFile("site/x.gif", "GIF89a");
    // An hour old, so that the change below gets a time of its own.
    for (const char* name : {"index.html", "page.htm", "x.gif"}) {
        const fs::path file = fs::path(server_.DocumentRoot()) / "site" / name;
        // HTTP dates carry whole seconds. A page rewritten within the second of its first version
        // would keep the same Last-Modified and be answered with 304.
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    }
    const std::string start = server_.Url("/site/");
    Result result = RunNvgrab({start, "-d", Copy()}, folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    const std::set<std::string> expected = {"site/index.html", "site/page.htm", "site/x.gif"};
    EXPECT_EQ(FilesBelow(Copy()), expected);  // a folder's page is index.html

    const std::string before = server_.AccessLog(3);
    // Counts what the first run logged instead of assuming it, so the wait below is for three
    // entries more than that.
    const auto logged = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    result = RunNvgrab({start, "-d", Copy()}, folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(FilesBelow(Copy()), expected);
    // A 304 has no body, yet page.htm and x.gif are still reached: the links of an unchanged
    // index.html must be followed too.
    EXPECT_EQ(Lines(result.Errors, "kept    "), 3) << result.Errors;
    EXPECT_NE(result.Errors.find("nvgrab: 0 files, 0 B, 3 unchanged, 0 skipped, 0 failures"),
              std::string::npos)
        << result.Errors;
    const std::string log = server_.AccessLog(logged + 3);
    EXPECT_EQ(Answered(log, "304"), 3) << log;
    // The log holds both runs, so three answers of 200 in all means that the second run
    // transferred no file again.
    EXPECT_EQ(Answered(log, "200"), 3) << log;  // those of the first run

    // The server's page changes: it alone is fetched again.
    server_.WriteFile("site/page.htm", "second version");
    result = RunNvgrab({start, "-d", Copy()}, folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(FilesBelow(Copy()), expected);
    EXPECT_EQ(nv::test::ReadFile(Copy() + "/site/page.htm"), "second version");
    EXPECT_EQ(Lines(result.Errors, "saved   "), 1) << result.Errors;
    EXPECT_EQ(Lines(result.Errors, "kept    "), 2) << result.Errors;

    // --replace fetches everything again.
    result = RunNvgrab({start, "-d", Copy(), "--replace"}, folder_);
    EXPECT_EQ(Lines(result.Errors, "saved   "), 3) << result.Errors;
    EXPECT_EQ(FilesBelow(Copy()), expected);

    // The pages of a browsable copy lead to the local files: they are fetched whole again, to be
    // searched for the site's links, and the image they lead to is kept.
    const std::string browsable = folder_.File("browsable");
    // A fresh folder, since this part needs a first and a second run that are both browsable.
    // ASSERT stops the test here if there is no copy to update.
    ASSERT_EQ(RunNvgrab({start, "-d", browsable, "--browsable"}, folder_).ExitCode, 0);
    result = RunNvgrab({start, "-d", browsable, "--browsable"}, folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(FilesBelow(browsable), expected);
    EXPECT_EQ(Lines(result.Errors, "saved   "), 2) << result.Errors;
    EXPECT_EQ(Lines(result.Errors, "kept    "), 1) << result.Errors;
    // The start page has now been fetched and written twice, and its link must still be the local
    // one.
    EXPECT_NE(nv::test::ReadFile(browsable + "/site/index.html").find("href=\"page.htm\""),
              std::string::npos);
}

// An update that fails midway leaves the earlier copy as it was, and no partial file.
TEST(Nvgrab, AFailedUpdateKeepsTheEarlierCopy) {
    nv::test::TempFolder folder;
    nv::test::ScriptedHttpServer server;
    const nv::test::HeaderList headers = {{"Content-Type", "text/html"},
                                          {"Last-Modified", "Sat, 01 Jan 2022 00:00:00 GMT"}};
    server.Script("/p.htm", nv::test::ScriptedAnswer{200, headers, "<p>the earlier page</p>"});
    const std::string copy = folder.File("copy");
    Result result = RunNvgrab({server.Url("/p.htm"), "-d", copy, "-t", "1"}, folder);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    // Changed on the server, and cut short on the way.
    nv::test::ScriptedAnswer cut{200, headers, "<p>the new page, which never arrives whole</p>"};
    cut.Fault = nv::test::BodyFault::Drop;
    // Ten bytes reach as far as "<p>the new", so the transfer breaks after part of the new page
    // has been sent.
    cut.FaultAfterBytes = 10;
    // Scripting the same path again puts the broken answer in place of the whole one for the next
    // run.
    server.Script("/p.htm", cut);
    result = RunNvgrab({server.Url("/p.htm"), "-d", copy, "-t", "1"}, folder);
    EXPECT_EQ(result.ExitCode, 4) << result.Errors;
    EXPECT_EQ(nv::test::ReadFile(copy + "/p.htm"), "<p>the earlier page</p>");
    // The whole folder is compared, so a leftover partial file would show under whatever name it
    // had.
    const std::set<std::string> files = {"p.htm"};
    EXPECT_EQ(FilesBelow(copy), files);
    // The request asked for a newer copy only.
    const auto requests = server.Requests();
    // Guards the back() below, which is undefined on an empty list. The last request is the second
    // run's, and its date must be the Last-Modified that the first answer carried.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Header("If-Modified-Since"), "Sat, 01 Jan 2022 00:00:00 GMT");
}

}  // namespace
