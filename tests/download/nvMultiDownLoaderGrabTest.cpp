#include "norvane/download/nvMultiDownLoader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "norvane/content/nvHtmlParser.h"
#include "norvane/platform/Dispatcher.h"
#include "norvane/platform/Event.h"
#include "norvane/platform/FileUtils.h"
#include "support/NginxServer.h"
#include "support/RequireServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempFolder.h"

namespace nv {
namespace {

namespace fs = std::filesystem;

// The server labels a file by its extension from this map, and the grab options are judged against
// that label: x.gif counts as an image, f.zip does not.
const char* const kTypes = "text/html htm html; image/gif gif; application/zip zip;";

// Runs the thread's queue until the downloader is idle; fails the test after a minute.
::testing::AssertionResult RunUntilIdle(TnvMultiDownLoader& loader) {
    auto queue = TDispatcher::Current();
    // Nothing here signals this event. It gives WaitFor something to watch, so that a wait ends
    // without it and the loop can test IsBusy and the deadline again.
    TEvent never(true, false);
    TEvent* events[] = {&never};
    // A steady clock does not jump when the system time is set, so the minute is neither cut short
    // nor stretched.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (loader.IsBusy() && std::chrono::steady_clock::now() < deadline) queue->WaitFor(events, 5, true);
    // Asks the downloader and not the clock, so a run that finishes right at the deadline still
    // passes.
    if (loader.IsBusy()) return ::testing::AssertionFailure() << "the downloader was still busy after a minute";
    return ::testing::AssertionSuccess();
}

// Every file below `root`, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& root) {
    std::set<std::string> files;
    // The iterator throws when `root` does not exist, so a grab that created no folder ends the
    // test with an exception and does not pass as an empty set. Folders are left out of the
    // result; an empty one goes unnoticed.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// Undoes percent-encoding, so that a link can be compared with a file name. In "a%20b" the '%' at
// index 1 takes "20" as hexadecimal 32, a space, and i moves on to 3; the loop's own step then
// reaches 'b'. Two characters that are no hexadecimal number make std::stoi throw.
std::string Decoded(const std::string& link) {
    std::string result;
    for (std::size_t i = 0; i < link.size(); ++i) {
        // Both digits have to lie inside the string; a '%' with fewer than two characters behind
        // it is copied as it stands.
        if (link[i] == '%' && i + 2 < link.size()) {
            result += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            result += link[i];
        }
    }
    return result;
}

// The links of a local page that point at local files, resolved to paths below `root`.
std::vector<std::string> LocalLinks(const std::string& root, const std::string& page) {
    TnvHtmlParser parser;
    TStringList lines;
    lines.LoadFromFile(root + "/" + page);
    parser.ParseLines(lines);
    std::vector<std::string> links;
    const auto add = [&](const TnvHtmlTag& tag, const char* name) {
        std::string link = tag.GetAttributeValue(name);
        // Without a '#', find gives npos and substr keeps the whole link. "a.htm#top" becomes
        // "a.htm", while "#top" becomes empty and is dropped by the next test.
        link = link.substr(0, link.find('#'));
        if (link.empty() || link.find(':') != std::string::npos) return;  // in-page, or another scheme
        // A link counts from the folder of its page: "../deep.htm" in "sub/b.htm" gives
        // "sub/../deep.htm", which normalizes to "deep.htm", the form FilesBelow returns. Decoding
        // comes after the tests for '#' and ':', so an encoded one stays part of the name.
        links.push_back(fs::path(page).parent_path().append(Decoded(link)).lexically_normal().string());
    };
    // The parser keeps anchors, images and frames in separate lists, so the result is grouped by
    // kind and not in page order. Repeated links stay in it and count again.
    for (int i = 0; i < parser.LinkList.Count(); ++i) add(*parser.LinkList.Items(i), "href");
    for (int i = 0; i < parser.ImageList.Count(); ++i) add(*parser.ImageList.Items(i), "src");
    for (int i = 0; i < parser.FrameList.Count(); ++i) add(*parser.FrameList.Items(i), "src");
    return links;
}

// Adds each comparison as 0 or 1, so a URL queued twice gives 2. The text has to match exactly,
// which means a relative or differently spelled link is found only if the downloader resolved it
// to the same URL.
int ItemsWithUrl(const TnvMultiDownLoader& loader, const std::string& url) {
    int count = 0;
    for (int i = 0; i < loader.DownLoadList().Count(); ++i) count += loader.DownLoadList().Items(i)->URL() == url;
    return count;
}

// A small site: pages that link down, back up and to themselves, an image, a zip file, a page
// two levels deep and links that lead off the site.
class GrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_SERVER(server_.Available(), server_.UnavailableReason());
        // Three anchors name a.htm, with double quotes, single quotes and no quotes plus a
        // fragment, and have to end up as one item. The query link and the mail link both contain
        // the server's own address, so a host check that merely searched the text would take them
        // for pages of the site.
        server_.WriteFile("index.htm",
                          "<html><head><title>Home</title></head><body>\n"
                          "<a href=\"a.htm\">A</a> <a href='a.htm'>A again</a> <a href=a.htm#top>A top</a>\n"
                          "<a href=\"#top\">top</a> <a href=\"sub/b.htm\">B</a> <img src=\"img/x.gif\">\n"
                          "<a href=\"files/f.zip\">zip</a> <a href=\"http://other.invalid/x.htm\">off site</a>\n"
                          "<a href=\"http://other.invalid/?h=127.0.0.1\">host in the query</a>\n"
                          "<a href=\"mailto:someone@127.0.0.1\">mail</a></body></html>\n");
        server_.WriteFile("a.htm", "<a href=\"index.htm\">home</a><a href=\"sub/b.htm\">B</a><img src=img/x.gif>");
        server_.WriteFile("sub/b.htm", "<a href=\"../deep.htm\">deep</a><img src=\"../img/x.gif\"><a href=../a.htm>A</a>");
        // The link home closes a circle: the grab can end only if a URL that already has an item
        // is not queued again.
        server_.WriteFile("deep.htm", "<a href=\"index.htm\">home</a>");
        // Ten bytes, the size that the first test expects on disk.
        server_.WriteFile("img/x.gif", "GIF89a....");
        server_.WriteFile("files/f.zip", "PK....");
        // The grab folder lies one level below the temporary one, which leaves room beside it to
        // see a file that was written outside.
        loader_.SetLocalFolder(folder_.Path() + "/site");
        loader_.SetReconnectAfter(10);
    }

    std::string Site() const { return folder_.Path() + "/site"; }

    // Members are destroyed in reverse order, so the downloader goes first, while its folder and
    // the server still exist.
    test::NginxServer server_{{.Types = kTypes}};
    test::TempFolder folder_;
    TnvMultiDownLoader loader_;
};

TEST_F(GrabTest, FetchesPagesAndImagesOfTheSiteOnceEach) {
    // A limit of 0 means no limit: deep.htm, two links away from the start page, is fetched as
    // well.
    ASSERT_NE(loader_.Grab(server_.Url("/index.htm"), 0), nullptr);
    EXPECT_TRUE(loader_.IsGrabbing());
    ASSERT_TRUE(RunUntilIdle(loader_));
    EXPECT_FALSE(loader_.IsGrabbing());
    // No options were set, so this is also what the defaults bring: pages and images.
    const std::set<std::string> expected = {"index.htm", "a.htm", "sub/b.htm", "deep.htm", "img/x.gif"};
    EXPECT_EQ(FilesBelow(Site()), expected);  // the zip file is no image, nothing off the site
    for (const char* path : {"/index.htm", "/a.htm", "/sub/b.htm", "/deep.htm", "/img/x.gif"})
        EXPECT_EQ(ItemsWithUrl(loader_, server_.Url(path)), 1) << path;
    const std::string log = server_.AccessLog();
    // A fragment is for the reader of the page and does not belong in a request; "#top" in the log
    // would mean it was sent.
    EXPECT_EQ(log.find("#"), std::string::npos);
    EXPECT_EQ(log.find("other.invalid"), std::string::npos);
    EXPECT_EQ(fs::file_size(Site() + "/img/x.gif"), 10u);
}

TEST_F(GrabTest, TheLevelLimitStopsBelowTheStartPageLinks) {
    // The start page is level 0 and the pages it links are level 1. deep.htm would be level 2,
    // which a limit of 2 leaves out.
    ASSERT_NE(loader_.Grab(server_.Url("/index.htm"), 2), nullptr);
    ASSERT_TRUE(RunUntilIdle(loader_));
    const std::set<std::string> expected = {"index.htm", "a.htm", "sub/b.htm", "img/x.gif"};
    EXPECT_EQ(FilesBelow(Site()), expected);  // deep.htm is linked only from level 1
    // The file must not merely be missing on disk, it must not have been requested either.
    EXPECT_EQ(server_.AccessLog().find("/deep.htm"), std::string::npos);
}

TEST_F(GrabTest, DataOptionFetchesTheZipFile) {
    // The set replaces the defaults and does not add to them: with gaGrabData alone the zip file
    // arrives and img/x.gif does not. Pages come in any case, since the links are found in them.
    loader_.SetGrabOptions({gaGrabData});
    ASSERT_NE(loader_.Grab(server_.Url("/index.htm"), 0), nullptr);
    ASSERT_TRUE(RunUntilIdle(loader_));
    const std::set<std::string> expected = {"index.htm", "a.htm", "sub/b.htm", "deep.htm", "files/f.zip"};
    EXPECT_EQ(FilesBelow(Site()), expected);
}

TEST_F(GrabTest, ABrowsableCopyLinksToItsOwnFiles) {
    loader_.SetGrabOptions({gaGrabImages, gaMakeBrowsable});
    ASSERT_NE(loader_.Grab(server_.Url("/index.htm"), 0), nullptr);
    ASSERT_TRUE(RunUntilIdle(loader_));
    const std::set<std::string> files = FilesBelow(Site());
    int followed = 0;
    for (const std::string page : {"index.htm", "a.htm", "sub/b.htm", "deep.htm"}) {
        for (const std::string& link : LocalLinks(Site(), page)) {
            ++followed;
            EXPECT_TRUE(files.count(link)) << page << " links to " << link;
        }
    }
    EXPECT_EQ(followed, 13);
    TStringList lines;
    lines.LoadFromFile(Site() + "/sub/b.htm");
    EXPECT_NE(lines.Text().find("href=\"../deep.htm\""), std::string::npos) << lines.Text();
    lines.LoadFromFile(Site() + "/index.htm");
    EXPECT_NE(lines.Text().find("href=\"http://other.invalid/x.htm\""), std::string::npos);  // off-site stays
    EXPECT_NE(lines.Text().find("href=a.htm#top"), std::string::npos);
    // The zip file's item was refused by its content type: its link leads to the site.
    EXPECT_NE(lines.Text().find("href=\"" + server_.Url("/files/f.zip") + "\""), std::string::npos)
        << lines.Text();
}

// Links are read as a browser reads them: character references decoded and relative to the
// page's <base href>; a folder is saved under IndexFileName; in a browsable copy a link beyond
// the level limit leads to the site, one to a saved file to that file.
TEST_F(GrabTest, LinksAreReadAsABrowserReadsThem) {
    server_.WriteFile("start.htm",
                      "<html><head><base href=\"/docs/\"></head><body>\n"
                      "<a href=\"page.htm?a=1&amp;b=2\">page</a> <a href=\"sub/\">folder</a>\n"
                      "<img src=\"../img/x.gif\"></body></html>\n");
    server_.WriteFile("docs/page.htm", "<a href=\"far.htm\">far</a>");
    server_.WriteFile("docs/far.htm", "far");
    server_.WriteFile("docs/sub/index.html", "folder page");
    loader_.SetGrabOptions({gaGrabImages, gaMakeBrowsable});
    loader_.SetIndexFileName("index.html");
    loader_.SetIndexFileName("a/b");  // ignored: a name holds no folder
    EXPECT_EQ(loader_.IndexFileName(), "index.html");
    ASSERT_NE(loader_.Grab(server_.Url("/start.htm"), 2), nullptr);
    ASSERT_TRUE(RunUntilIdle(loader_));
    const std::set<std::string> expected = {"start.htm", "docs/page.htm", "docs/sub/index.html",
                                            "img/x.gif"};
    EXPECT_EQ(FilesBelow(Site()), expected);
    EXPECT_EQ(ItemsWithUrl(loader_, server_.Url("/docs/page.htm?a=1&b=2")), 1);
    EXPECT_NE(server_.AccessLog().find("GET /docs/page.htm?a=1&b=2 "), std::string::npos)
        << server_.AccessLog();
    TStringList lines;
    lines.LoadFromFile(Site() + "/start.htm");
    EXPECT_NE(lines.Text().find("href=\"docs/page.htm\""), std::string::npos) << lines.Text();
    EXPECT_NE(lines.Text().find("href=\"docs/sub/index.html\""), std::string::npos) << lines.Text();
    EXPECT_NE(lines.Text().find("src=\"img/x.gif\""), std::string::npos) << lines.Text();
    lines.LoadFromFile(Site() + "/docs/page.htm");
    EXPECT_NE(lines.Text().find("href=\"" + server_.Url("/docs/far.htm") + "\""), std::string::npos)
        << lines.Text();
}

// A link whose absolute URL holds what would end the attribute is written back escaped.
TEST_F(GrabTest, AnAbsoluteLinkWrittenBackStaysOneAttributeValue) {
    server_.WriteFile("quote.htm", "<a href='deep.htm?x=&quot;&gt;&lt;b onclick=1'>q</a>");
    loader_.SetGrabOptions({gaGrabImages, gaMakeBrowsable});
    ASSERT_NE(loader_.Grab(server_.Url("/quote.htm"), 1), nullptr);
    ASSERT_TRUE(RunUntilIdle(loader_));
    TStringList lines;
    lines.LoadFromFile(Site() + "/quote.htm");
    EXPECT_EQ(lines.Text().find_first_of("\"<>", lines.Text().find("href=")),
              lines.Text().find(">q<"))
        << lines.Text();
    EXPECT_NE(lines.Text().find("&quot;&gt;&lt;b"), std::string::npos) << lines.Text();
}

// With gaUpdateExisting a second grab into the same folder asks for each file it finds there only
// when it changed: every answer is 304, no file gets a second name, and the unchanged pages are
// searched for links all the same; without it, each file gets a new name.
TEST_F(GrabTest, AnEarlierCopyIsUpdatedInPlace) {
    loader_.SetGrabOptions({gaGrabImages, gaUpdateExisting});
    ASSERT_NE(loader_.Grab(server_.Url("/index.htm"), 0), nullptr);
    ASSERT_TRUE(RunUntilIdle(loader_));
    const std::set<std::string> expected = {"index.htm", "a.htm", "sub/b.htm", "deep.htm",
                                            "img/x.gif"};
    ASSERT_EQ(FilesBelow(Site()), expected);
    const auto answered = [&](const std::string& status) {
        const std::string log = server_.AccessLog();
        int count = 0;
        for (std::size_t at = log.find(" " + status + " "); at != std::string::npos;
             at = log.find(" " + status + " ", at + 1))
            ++count;
        return count;
    };
    const int before = answered("304");

    TnvMultiDownLoader again;
    again.SetLocalFolder(Site());
    again.SetReconnectAfter(10);
    again.SetGrabOptions({gaGrabImages, gaUpdateExisting});
    ASSERT_NE(again.Grab(server_.Url("/index.htm"), 0), nullptr);
    ASSERT_TRUE(RunUntilIdle(again));
    EXPECT_EQ(FilesBelow(Site()), expected);
    // All five: deep.htm too, which only the unchanged pages link to.
    EXPECT_EQ(answered("304") - before, 5) << server_.AccessLog();

    TnvMultiDownLoader renaming;
    renaming.SetLocalFolder(Site());
    renaming.SetReconnectAfter(10);
    ASSERT_NE(renaming.Grab(server_.Url("/index.htm"), 1), nullptr);
    ASSERT_TRUE(RunUntilIdle(renaming));
    EXPECT_TRUE(FilesBelow(Site()).count("index1.htm"));
}

TEST_F(GrabTest, FileExistsActionsDecideAboutAnExistingFile) {
    const struct {
        TnvFileExistsAction action;
        const char* kept;     // content of the existing file afterwards
        const char* renamed;  // content of the other name afterwards ("" when absent)
        // False for faStop alone: it ends the run and with it the item still waiting, whereas
        // faSkip gives up just the one file.
        bool secondFetched;
    } cases[] = {
        {faReplace, "GIF89a....", "", true},
        {faRename, "old", "GIF89a....", true},
        {faSkip, "old", "", true},
        {faStop, "old", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        test::TempFolder folder;
        folder.WriteFile("x.gif", "old");
        TnvMultiDownLoader loader;
        loader.SetReconnectAfter(10);
        // One item at a time keeps the second waiting while the question about x.gif is answered.
        // Started side by side, deep.htm could be on disk before faStop takes effect.
        loader.SetMaxStartedItems(1);
        loader.SetLocalFolder(folder.Path());
        int asked = 0;
        // The handler offers a new name in all four cases, so the missing renamed.gif in the other
        // three shows that faRename alone makes use of it.
        loader.OnFileExists = [&](TnvMultiDownLoader&, const std::string& name, std::string& newName,
                                  TnvFileExistsAction& action) {
            ++asked;
            EXPECT_EQ(name, folder.File("x.gif"));
            newName = folder.File("renamed.gif");
            action = c.action;
        };
        TnvDownLoadItem* first = loader.DownLoadList().Add();
        first->SetURL(server_.Url("/img/x.gif"));
        TnvDownLoadItem* second = loader.DownLoadList().Add();
        second->SetURL(server_.Url("/deep.htm"));
        first->Start(true);
        second->Start(true);  // waits for the first in the queue
        ASSERT_TRUE(RunUntilIdle(loader));
        // Just x.gif existed beforehand; deep.htm raises no question.
        EXPECT_EQ(asked, 1);
        EXPECT_NE(first->ResourceInfo(), nullptr);  // a new name keeps what the run has learnt
        EXPECT_EQ(folder.ReadFile("x.gif"), c.kept);
        EXPECT_EQ(folder.ReadFile("renamed.gif"), c.renamed);
        EXPECT_EQ(FileExists(folder.File("deep.htm")), c.secondFetched);
    }
}

TEST_F(GrabTest, HostileLinksStayInsideTheFolder) {
    // Each of the five links climbs in another spelling: plain dots, encoded dots, encoded
    // slashes, backslashes, and a rooted path with dots and backslashes encoded. The image name
    // has 304 characters, more than the 255 that common file systems allow for one name.
    server_.WriteFile("evil.htm",
                      "<a href=\"../../../../escape1.htm\">1</a><a href=\"%2e%2e/%2E%2E/escape2.htm\">2</a>"
                      "<a href=\"..%2f..%2fescape3.htm\">3</a><a href=\"sub\\..\\..\\escape4.htm\">4</a>"
                      "<a href=\"/%2e%2e%5c%2e%2e%5cescape5.htm\">5</a><img src=\"/" + std::string(300, 'n') +
                          ".gif\"><a href=evil.htm>self</a><a href=\"./evil.htm\">self again</a>");
    loader_.SetGrabOptions({gaGrabAll, gaMakeBrowsable});
    ASSERT_NE(loader_.Grab(server_.Url("/evil.htm"), 0), nullptr);
    ASSERT_TRUE(RunUntilIdle(loader_));
    // Nothing but the site folder was written next to it, and nothing in it has a name that the
    // file system could not hold.
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(folder_.Path())) beside.insert(entry.path().filename().string());
    EXPECT_EQ(beside, std::set<std::string>{"site"});
    for (const std::string& file : FilesBelow(Site())) {
        // Iterating a path yields its parts one by one, which fits the limit: 255 applies to a
        // single name, not to the whole path.
        for (const auto& part : fs::path(file)) {
            EXPECT_NE(part, "..");
            EXPECT_LE(part.string().size(), 255u);
        }
    }
    EXPECT_EQ(ItemsWithUrl(loader_, server_.Url("/evil.htm")), 1);  // its links back are no new items
}

TEST_F(GrabTest, FrameHostsCountAsTheSiteOnlyWithTheFrameOption) {
    // The frame is on "localhost", which is this server too but another host by name.
    const std::string frame = "http://localhost:" + std::to_string(server_.HttpPort()) + "/frame.htm";
    server_.WriteFile("frames.htm", "<frameset><frame src=\"" + frame + "\"></frameset>");
    server_.WriteFile("frame.htm", "<a href=\"deep.htm\">deep</a>");
    for (const bool frames : {false, true}) {
        SCOPED_TRACE(frames ? "with gaGrabFrames" : "without");
        // Both rounds use the same folder. Files left from the first would be counted in the
        // second and could take the names it wants. Removing a folder that does not exist yet is
        // no error.
        fs::remove_all(Site());
        // A new downloader for each round, so that no frame host or item carries over from the one
        // before.
        TnvMultiDownLoader loader;
        loader.SetReconnectAfter(10);
        loader.SetLocalFolder(Site());
        loader.SetGrabOptions(frames ? TnvGrabOptions{gaGrabFrames} : TnvGrabOptions{});
        ASSERT_NE(loader.Grab(server_.Url("/frames.htm"), 0), nullptr);
        ASSERT_TRUE(RunUntilIdle(loader));
        // With the option the grab goes on from frame.htm to deep.htm, whose home link leads to
        // index.htm on "localhost" and from there to a.htm and sub/b.htm. The image and the zip
        // file stay out, as their options are not set. Without it the frame counts as off the site
        // and the start page is all there is.
        const std::set<std::string> expected =
            frames ? std::set<std::string>{"frames.htm", "frame.htm", "deep.htm", "index.htm", "a.htm", "sub/b.htm"}
                   : std::set<std::string>{"frames.htm"};
        EXPECT_EQ(FilesBelow(Site()), expected);
        // The host is recorded by name alone, without the port that the frame's URL carries.
        EXPECT_EQ(loader.FrameHosts().IndexOf("localhost") >= 0, frames);
    }
}

TEST(GrabLocalFileTest, UrlPathsMapToSafePathsInsideTheFolder) {
    TnvMultiDownLoader loader;
    loader.SetLocalFolder("/dl");
    // Without this option a taken name gets a number, as the next test shows; with it the plain
    // mapping is seen.
    loader.SetGrabOptions({gaReplaceExisting});
    const std::string longName(300, 'n');
    // The rules the table fixes: the query is dropped, a path without a file name gets index.htm,
    // and empty parts vanish. Slashes and literal backslashes separate parts, but an encoded slash
    // is decoded into the name and becomes '_', so "..%2f..%2fx.htm" is the one name
    // ".._.._x.htm". A part made of dots alone becomes "_", and so does each control character.
    const struct {
        std::string url, expected;
    } cases[] = {
        {"http://h/docs/", "/dl/docs/index.htm"},
        {"http://h/a/b.gif", "/dl/a/b.gif"},
        {"http://h", "/dl/index.htm"},
        {"http://h/a%20b.htm?x=1", "/dl/a b.htm"},
        {"http://h/%2e%2e/%2E%2E/x.htm", "/dl/_/_/x.htm"},
        {"http://h/..%2f..%2fx.htm", "/dl/.._.._x.htm"},
        {"http://h/a\\..\\..\\x.htm", "/dl/a/_/_/x.htm"},
        {"http://h/a/.../x.htm", "/dl/a/_/x.htm"},
        {"http://h/a%00b/c%0a.htm", "/dl/a_b/c_.htm"},
        {"http://h//a//b.htm", "/dl/a/b.htm"},
    };
    for (const auto& c : cases) EXPECT_EQ(loader.GetGrabLocalFile(c.url), c.expected) << c.url;
    const std::string shortened = loader.GetGrabLocalFile("http://h/" + longName + ".gif");
    // rfind with position 0 matches at the start alone, so this tests for a prefix.
    EXPECT_EQ(shortened.rfind("/dl/nnnn", 0), 0u);
    EXPECT_LE(ExtractFileName(shortened).size(), 200u);
    EXPECT_EQ(ExtractFileExt(shortened), ".gif");
    // The two names differ just behind their 300th character, beyond the point where both are cut,
    // and must still not share a file.
    EXPECT_NE(shortened, loader.GetGrabLocalFile("http://h/" + longName + "x.gif"));  // still distinct
}

TEST(GrabLocalFileTest, WithoutReplacingAFreeNameIsChosen) {
    test::TempFolder folder;
    folder.WriteFile("a/b.gif", "x");
    folder.WriteFile("a/b1.gif", "x");
    folder.WriteFile("readme", "x");
    TnvMultiDownLoader loader;
    loader.SetLocalFolder(folder.Path());
    // b.gif and b1.gif are taken, so the count goes on to 2. The number stands before the
    // extension, or at the end of a name that has none, such as readme1.
    EXPECT_EQ(loader.GetGrabLocalFile("http://h/a/b.gif"), folder.File("a/b2.gif"));
    EXPECT_EQ(loader.GetGrabLocalFile("http://h/readme"), folder.File("readme1"));
    // A name an item already has is taken too, before its file exists.
    loader.DownLoadList().Add()->SetLocalFile(folder.File("page.htm"));
    // Without its query the URL maps to page.htm, which belongs to the item above. Pages that
    // differ in the query alone thus get files of their own.
    EXPECT_EQ(loader.GetGrabLocalFile("http://h/page.htm?id=2"), folder.File("page1.htm"));
}

// A grab with N items at a time reaches the site over at most N + 1 connections, each page asked
// for once: the connections that finished items leave idle serve the next ones.
TEST(Grab, NItemsAtATimeUseAtMostNPlusOneConnections) {
    test::ScriptedHttpServer server;
    const auto page = [](const std::string& body) {
        return test::ScriptedAnswer{200, {{"Content-Type", "text/html"}}, "<html><body>" + body + "</body></html>"};
    };
    std::string links;
    constexpr int kPages = 40;
    for (int i = 0; i < kPages; ++i) {
        links += "<a href=\"p" + std::to_string(i) + ".htm\">" + std::to_string(i) + "</a>";
        server.Script("/p" + std::to_string(i) + ".htm", page("<a href=\"index.htm\">home</a>"));
    }
    server.Script("/index.htm", page(links));
    test::TempFolder folder;
    for (const int workers : {1, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " at a time");
        const std::size_t connectionsBefore = server.ConnectionCount();
        const std::size_t requestsBefore = server.Requests().size();
        TnvMultiDownLoader loader;
        loader.SetMaxStartedItems(workers);
        loader.SetLocalFolder(folder.File("site" + std::to_string(workers)));
        ASSERT_NE(loader.Grab(server.Url("/index.htm"), 0), nullptr);
        ASSERT_TRUE(RunUntilIdle(loader));
        EXPECT_EQ(FilesBelow(folder.File("site" + std::to_string(workers))).size(), static_cast<std::size_t>(kPages + 1));
        EXPECT_EQ(server.Requests().size() - requestsBefore, static_cast<std::size_t>(kPages + 1));
        EXPECT_LE(server.ConnectionCount() - connectionsBefore, static_cast<std::size_t>(workers + 1));
    }
}

// A page of 100,000 links becomes 100,000 items at once: each link is looked up among the items
// and the names taken by its index, not by comparing it with every item (which takes hours here).
TEST(Grab, APageOfManyLinksTakesTimeInProportionToItsLinks) {
    test::ScriptedHttpServer server;
    constexpr int kLinks = 100000;
    std::string links;
    for (int i = 0; i < kLinks; ++i) links += "<a href=\"p" + std::to_string(i) + ".htm\">x</a>\n";
    server.Script("/index.htm", test::ScriptedAnswer{200, {{"Content-Type", "text/html"}}, links});
    // The first link's answer waits: every other item waits for it, and nothing else is asked for.
    test::ScriptedAnswer held{200, {{"Content-Type", "text/html"}}, "<html></html>"};
    held.Fault = test::BodyFault::Stall;
    server.Script("/p0.htm", held);
    test::TempFolder folder;
    TnvMultiDownLoader loader;
    loader.SetMaxStartedItems(1);
    loader.SetLocalFolder(folder.Path());
    int found = 0;
    loader.OnProcessNextUrl = [&](TnvMultiDownLoader&, TnvDownLoadItem&, bool&, bool&) { ++found; };
    ASSERT_NE(loader.Grab(server.Url("/index.htm"), 0), nullptr);
    auto queue = TDispatcher::Current();
    TEvent never(true, false);
    TEvent* events[] = {&never};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (found <= kLinks && std::chrono::steady_clock::now() < deadline) queue->WaitFor(events, 5, true);
    ASSERT_EQ(found, kLinks + 1);  // the start page too
    loader.Stop(nullptr);
    server.Release("/p0.htm");
    ASSERT_TRUE(RunUntilIdle(loader));
    EXPECT_EQ(loader.DownLoadList().Count(), kLinks + 1);
    EXPECT_EQ(ItemsWithUrl(loader, server.Url("/p99999.htm")), 1);
    EXPECT_LT(server.Requests().size(), 100u);  // the stopped items asked for nothing
}

}  // namespace
}  // namespace nv
