// The delta download of update files against nginx: a client that keeps version 1 of a file
// fetches a patch or the chunks it lacks for version 2, and every failure ends in the exact file
// through one download of the whole file.
#include "norvane/webupdate/nvWebUpdate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "norvane/platform/FileUtils.h"
#include "support/DeltaData.h"
#include "support/EventLoop.h"
#include "support/Minisign.h"
#include "support/NginxServer.h"
#include "support/RequireServer.h"
#include "support/TempFolder.h"
#include "support/TestData.h"
#include "norvane/webupdate/nvChunkIndex.h"
#include "norvane/webupdate/nvDeltaPatch.h"
#include "norvane/webupdate/nvFileHash.h"
#include "norvane/webupdate/nvUpdateInfoForm.h"

namespace nv {
namespace {

using test::NginxServer;

// What nginx sent for one file: its requests and the body bytes of their answers.
struct Served {
    int Requests = 0;
    std::int64_t RangeBytes = 0;  // of 206 answers
    bool Whole = false;           // a request without a Range header
};

Served ServedOf(const std::string& log, const std::string& path) {
    Served served;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string method, uri, status;
        std::int64_t bytes = 0;
        fields >> method >> uri >> status >> bytes;
        if (uri != path) continue;
        ++served.Requests;
        if (status == "206") served.RangeBytes += bytes;
        served.Whole = served.Whole || line.find("range=\"-\"") != std::string::npos;
    }
    return served;
}

// The component with an application folder of the test's own: the command file and its log are
// written there, and tests run side by side.
class FolderWebUpdate : public TnvWebUpdate {
public:
    std::string AppFolder;

protected:
    std::string GetApplicationFolder() const override { return AppFolder; }
};

// How the site offers version 2.
struct Offer {
    bool Patch = true;
    bool Index = true;
    std::string PatchSha256;  // signed for the patch; its real one when empty
};

class WebUpdateDeltaTest : public ::testing::Test {
protected:
    explicit WebUpdateDeltaTest(test::NginxOptions options = {}) : server_(std::move(options)) {}

    void SetUp() override {
        NV_REQUIRE_SERVER(server_.Available(), server_.UnavailableReason());
        NV_REQUIRE_SERVER(test::HaveMinisign(), "the minisign program (Debian package minisign)");
        ASSERT_TRUE(key_.Valid());
        previousHook_ =
            SetUpdateInfoDialogHook([](const TnvUpdateInfoDialogModel&) { return true; });
        PrepareSite();
    }
    void TearDown() override { SetUpdateInfoDialogHook(previousHook_); }

    // Version 1 kept by the client; version 2, its patch from version 1 and its chunk index on
    // the site.
    void PrepareSite() {
        RecordVersionOne(old_);
        server_.WriteFile("site/app.bin", new_);
        std::string error;
        ASSERT_TRUE(MakeDeltaPatch(UpdateDir() + "/app.bin", Site("app.bin"),
                                   Site("app.bin.1.patch"), error))
            << error;
        std::vector<TnvChunk> chunks;
        ASSERT_TRUE(ChunkFile(Site("app.bin"), chunks, error)) << error;
        ASSERT_TRUE(WriteChunkIndex(Site("app.bin.nvchunks"), chunks, error)) << error;
    }

    // Version 1 installed, its file (data) kept in the update folder with its SHA-256.
    void RecordVersionOne(const std::string& data) {
        std::filesystem::create_directories(UpdateDir());
        folder_.WriteFile("upd/app.bin", data);
        TnvUpdateInfoList record;
        TnvUpdateInfoItem* installed = record.Add();
        installed->SetURL(server_.Url("/site/app.bin"));
        installed->SetVersion("1");
        installed->SetSha256(FileSha256(UpdateDir() + "/app.bin"));
        installed->SetLocalFile(UpdateDir() + "/app.bin");
        installed->SetStatus(usSuccess);
        record.SaveToFile(UpdateDir() + "/lastupdate.xml");
    }

    std::string UpdateDir() const { return folder_.File("upd"); }
    std::string Site(const std::string& name) const {
        return server_.DocumentRoot() + "/site/" + name;
    }

    void Publish(const Offer& offer) {
        std::string xml = "<updateinfo>\n  <update url=\"app.bin\" version=\"2\" sha256=\"" +
                          FileSha256(Site("app.bin")) + "\"";
        if (offer.Index)
            xml += " chunkindex=\"app.bin.nvchunks\" chunkindexsize=\"" +
                   std::to_string(GetFileSize(Site("app.bin.nvchunks"))) +
                   "\" chunkindexsha256=\"" + FileSha256(Site("app.bin.nvchunks")) + "\"";
        xml += ">\n    <script><![CDATA[echo two >> \"$(update)/ran.txt\"]]></script>\n";
        if (offer.Patch)
            xml += "    <delta from=\"1\" url=\"app.bin.1.patch\" size=\"" +
                   std::to_string(GetFileSize(Site("app.bin.1.patch"))) + "\" sha256=\"" +
                   (offer.PatchSha256.empty() ? FileSha256(Site("app.bin.1.patch"))
                                              : offer.PatchSha256) +
                   "\"/>\n";
        xml += "  </update>\n</updateinfo>\n";
        server_.WriteFile("site/webupdate.xml", xml);
        ASSERT_TRUE(key_.Sign(Site("webupdate.xml")));
    }

    // Runs one process; events_ gets the delta events and errors.
    void RunProcess() {
        FolderWebUpdate updater;
        updater.AppFolder = folder_.File("app");
        std::filesystem::create_directories(updater.AppFolder);
        updater.SetUpdateURL(server_.Url("/site/webupdate.xml"));
        updater.SetUpdateDir(UpdateDir());
        updater.SetVersionFormat(vfNumber);
        updater.SetTryCount(1);
        updater.SetTimeOut(30000);
        updater.SetPublicKey(key_.PublicKeyText());
        updater.OnDeltaCompleted = [this](TnvWebUpdate&, int, TnvDeltaMethod method,
                                          std::int64_t fetched, std::int64_t size) {
            events_.push_back(method == dmPatch ? "Patch" : "Chunks");
            fetched_ = fetched;
            EXPECT_EQ(size, static_cast<std::int64_t>(new_.size()));
        };
        updater.OnDeltaFallback = [this](TnvWebUpdate&, int, const std::string& reason) {
            events_.push_back("Fallback " + reason);
        };
        updater.OnError = [this](TnvWebUpdate&, int, const std::string& error, int) {
            events_.push_back("Error " + error);
        };
        bool completed = false;
        updater.OnProcessCompleted = [&](TnvWebUpdate&) { completed = true; };
        updater.Start();
        test::ServiceUntil([&] { return completed; });
    }

    // The update was installed exactly, and nothing of the delta was left behind.
    void ExpectInstalled() {
        EXPECT_TRUE(test::ReadFile(UpdateDir() + "/app.bin") == new_)
            << "the installed file is not version 2";
        EXPECT_EQ(test::ReadFile(UpdateDir() + "/ran.txt"), "two\n");
        for (const auto& entry : std::filesystem::directory_iterator(UpdateDir()))
            EXPECT_EQ(entry.path().filename().string().find(".nvpart"), std::string::npos)
                << entry.path();
    }

    NginxServer server_;
    test::TempFolder folder_;
    test::TempFolder keyFolder_;
    test::MinisignKey key_{keyFolder_.Path()};
    TnvUpdateInfoDialogHook previousHook_;
    // 8 MiB of which 1% changed in 20 places.
    const std::string old_ = test::RandomBytes(8 << 20, 1);
    const std::string new_ = test::EditedCopy(old_, 20, (8 << 20) / 100 / 20, 2);
    std::vector<std::string> events_;
    std::int64_t fetched_ = 0;
};

TEST_F(WebUpdateDeltaTest, AKeptPreviousVersionFetchesOnlyThePatch) {
    Publish({});
    RunProcess();
    EXPECT_EQ(events_, std::vector<std::string>{"Patch"});
    ExpectInstalled();
    const std::string log = server_.AccessLog();
    EXPECT_EQ(ServedOf(log, "/site/app.bin").Requests, 0) << log;
    EXPECT_EQ(fetched_, GetFileSize(Site("app.bin.1.patch")));
    EXPECT_LT(fetched_, static_cast<std::int64_t>(new_.size()) * 15 / 1000);
}

TEST_F(WebUpdateDeltaTest, AnOlderFileWithoutAPatchFetchesOnlyTheMissingRanges) {
    Publish({.Patch = false});
    RunProcess();
    EXPECT_EQ(events_, std::vector<std::string>{"Chunks"});
    ExpectInstalled();
    const std::string log = server_.AccessLog();
    const Served served = ServedOf(log, "/site/app.bin");
    EXPECT_GT(served.Requests, 1) << log;
    // The index, and the ranges of the chunks around 20 edits: each edit and about a chunk
    // on either side.
    const std::int64_t index = GetFileSize(Site("app.bin.nvchunks"));
    EXPECT_GE(fetched_, index + static_cast<std::int64_t>(new_.size()) / 100);
    EXPECT_LE(fetched_, static_cast<std::int64_t>(new_.size()) / 8) << log;
    EXPECT_EQ(served.RangeBytes, fetched_ - index) << log;
}

TEST_F(WebUpdateDeltaTest, AKeptFileThatChangedSinceItsInstallIsNotPatched) {
    folder_.WriteFile("upd/app.bin", test::EditedCopy(old_, 5, 100, 3));
    Publish({.Index = false});
    RunProcess();
    EXPECT_EQ(events_, std::vector<std::string>{});
    ExpectInstalled();
    EXPECT_EQ(ServedOf(server_.AccessLog(), "/site/app.bin.1.patch").Requests, 0);
}

TEST_F(WebUpdateDeltaTest, EveryFailureEndsExactThroughOneWholeDownload) {
    const std::string patch = test::ReadFile(Site("app.bin.1.patch"));
    const std::string patchSha256 = FileSha256(Site("app.bin.1.patch"));
    std::string damaged = patch;
    damaged[damaged.size() / 2] ^= 0x20;
    std::string error;
    const struct {
        const char* Name;
        std::function<void()> Publish;
        const char* Reason;
    } cases[] = {
        {"a patch the server changed",
         [&] {
             server_.WriteFile("site/app.bin.1.patch", damaged);
             Publish({.Index = false, .PatchSha256 = patchSha256});
         },
         "the patch's SHA-256 is not the one of the update information"},
        {"a signed patch that does not apply",
         [&] {
             server_.WriteFile("site/app.bin.1.patch", damaged);
             Publish({.Index = false});
         },
         "the patch does not apply"},
        {"a missing index",
         [&] {
             Publish({.Patch = false});
             DeleteFile(Site("app.bin.nvchunks"));
         },
         "the chunk index could not be downloaded"},
        {"a kept file that is not the one the patch was made from",
         [&] {
             RecordVersionOne(test::EditedCopy(old_, 50, 2000, 9));
             Publish({.Index = false});
         },
         "the patch does not apply"},
        {"an index of another version (the kept one)",
         [&] {
             std::vector<TnvChunk> chunks;
             ASSERT_TRUE(ChunkFile(UpdateDir() + "/app.bin", chunks, error));
             ASSERT_TRUE(WriteChunkIndex(Site("app.bin.nvchunks"), chunks, error));
             Publish({.Patch = false});
         },
         "is not the update's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(UpdateDir());
        PrepareSite();
        c.Publish();
        events_.clear();
        RunProcess();
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].rfind("Fallback ", 0), 0u) << events_[0];
        EXPECT_NE(events_[0].find(c.Reason), std::string::npos) << events_[0];
        ExpectInstalled();
        const Served served = ServedOf(server_.AccessLog(), "/site/app.bin");
        EXPECT_TRUE(served.Whole);
    }
}

class WebUpdateDeltaWithoutRangesTest : public WebUpdateDeltaTest {
protected:
    WebUpdateDeltaWithoutRangesTest() : WebUpdateDeltaTest({.AcceptRanges = false}) {}
};

TEST_F(WebUpdateDeltaWithoutRangesTest, AServerWithoutRangesSendsTheWholeFileOnceAndSaysSo) {
    Publish({.Patch = false});
    RunProcess();
    EXPECT_EQ(events_, std::vector<std::string>{"Fallback the server did not send the missing byte "
                                                "ranges alone: the whole file came instead"});
    ExpectInstalled();
    const Served served = ServedOf(server_.AccessLog(), "/site/app.bin");
    EXPECT_TRUE(served.Whole);
    EXPECT_EQ(served.RangeBytes, 0);
}

}  // namespace
}  // namespace nv
