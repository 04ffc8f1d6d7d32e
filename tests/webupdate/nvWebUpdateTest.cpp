#include "norvane/webupdate/nvWebUpdate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "norvane/platform/Application.h"
#include "norvane/platform/DateTime.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/ProcessRunner.h"
#include "support/EventLoop.h"
#include "support/Minisign.h"
#include "support/NginxServer.h"
#include "support/RequireServer.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempFolder.h"
#include "support/TestData.h"
#include "norvane/webupdate/nvArchiveInstall.h"
#include "norvane/webupdate/nvCheckSchedule.h"
#include "norvane/webupdate/nvRollout.h"
#include "norvane/webupdate/nvUpdateInfoForm.h"

namespace nv {
namespace {

using test::NginxServer;
using test::Pattern;
using test::ReadFile;
using test::ServiceUntil;

// One "update" element of a site's update information file.
struct SiteEntry {
    std::string Url;
    std::string Version;
    std::string Script;  // lines separated by "\n"
    bool Terminate = false;
    std::string Sha256;     // written only when given
    std::string LocalFile;  // written only when given
};

std::string SiteXml(const std::vector<SiteEntry>& entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updateinfo>\n";
    for (const SiteEntry& entry : entries)
        xml += "  <update url=\"" + entry.Url + "\" version=\"" + entry.Version + "\" size=\"1 KB\"" +
               (entry.Sha256.empty() ? "" : " sha256=\"" + entry.Sha256 + "\"") +
               (entry.LocalFile.empty() ? "" : " localfile=\"" + entry.LocalFile + "\"") + " terminate=\"" +
               (entry.Terminate ? "yes" : "no") + "\">\n    <script><![CDATA[" + entry.Script +
               "]]></script>\n  </update>\n";
    return xml + "</updateinfo>\n";
}

void WriteBytes(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// One entry of a local record written before a process.
struct RecordEntry {
    std::string Url;
    std::string Version;
    TnvUpdateStatus Status = usSuccess;
    std::string Script;
    bool Terminate = false;
    std::string Sha256;
};

// A script line that appends word to "ran.txt" in the update folder.
std::string Append(const std::string& word) { return "echo " + word + " >> \"$(update)/ran.txt\""; }

// The component with its folders and the shell its scripts run with.
class TestWebUpdate : public TnvWebUpdate {
public:
    std::string AppFolder;
    std::string Shell = "/bin/sh";
    std::int64_t Now = 0;  // the clock of the schedule and the rollout; 0: the system's

protected:
    std::string GetApplicationFolder() const override { return AppFolder; }
    int ExecuteCommand(const std::string& commandLine) override { return nv::ExecuteCommand(commandLine, Shell); }
    std::int64_t CurrentTime() const override { return Now != 0 ? Now : TnvWebUpdate::CurrentTime(); }
};

class WebUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(AppFolder());
        previousHook_ = SetUpdateInfoDialogHook([this](const TnvUpdateInfoDialogModel& dialog) {
            events_.push_back("Dialog");
            dialogs_.push_back(dialog.Updates);
            return answer_;
        });
    }
    void TearDown() override { SetUpdateInfoDialogHook(previousHook_); }

    std::string AppFolder() const { return folder_.File("app"); }
    std::string UpdateDir() const { return folder_.File("upd"); }
    std::string UpdateFile(const std::string& name) const { return UpdateDir() + "/" + name; }
    std::string RecordPath() const { return UpdateFile("lastupdate.xml"); }

    // A component for the site at updateUrl that writes every event into events_.
    std::unique_ptr<TestWebUpdate> MakeUpdater(const std::string& updateUrl) {
        auto updater = std::make_unique<TestWebUpdate>();
        updater->AppFolder = AppFolder();
        updater->SetUpdateURL(updateUrl);
        updater->SetUpdateDir(UpdateDir());
        updater->SetTimeOut(30000);
        updater->OnGetUpdateInfo = [this](TnvWebUpdate&, TnvUpdateInfoList&, TnvUpdateInfoList&) {
            events_.push_back("GetUpdateInfo");
        };
        updater->OnHasUpdate = [this](TnvWebUpdate&, const TnvUpdateInfoItem& item, TnvUpdateInfoList&, bool&, bool&) {
            events_.push_back("HasUpdate " + item.Version());
        };
        updater->OnShowInfo = [this](TnvWebUpdate&, TnvWebUpdate&, bool&) { events_.push_back("ShowInfo"); };
        updater->OnBeforeDownload = [this](TnvWebUpdate&, const std::string&, const std::string& file) {
            events_.push_back("BeforeDownload " + ExtractFileName(file));
        };
        updater->OnDownloadProgress = [this](TnvWebUpdate&, int updateNo, std::int64_t downloaded, std::int64_t total) {
            const std::string event = "Progress " + std::to_string(updateNo);
            if (events_.empty() || events_.back() != event) events_.push_back(event);
            lastProgress_ = {downloaded, total};
        };
        updater->OnAfterDownload = [this](TnvWebUpdate&, const std::string&, const std::string& file) {
            events_.push_back("AfterDownload " + ExtractFileName(file));
        };
        updater->OnRunUpdate = [this](TnvWebUpdate&, TStringList& script, bool needTerminate, bool&,
                                      TnvRunUpdateResult&, std::string&) {
            // "echo <word> >> ...": the word names the update.
            std::istringstream words(script.Count() > 0 ? script[0] : "");
            std::string echo, word;
            words >> echo >> word;
            events_.push_back("RunUpdate " + word + (needTerminate ? " terminate" : ""));
        };
        updater->OnError = [this](TnvWebUpdate&, int updateNo, const std::string& error, int code) {
            events_.push_back("Error " + std::to_string(updateNo) + " " + std::to_string(code) + " " + error);
        };
        updater->OnNoUpdatesFound = [this](TnvWebUpdate&) { events_.push_back("NoUpdatesFound"); };
        updater->OnProcessCompleted = [this](TnvWebUpdate&) {
            events_.push_back("ProcessCompleted");
            completed_ = true;
        };
        updater->OnTerminating = [this](TnvWebUpdate&, bool& canTerminate) {
            events_.push_back("Terminating");
            canTerminate = canTerminate_;
        };
        return updater;
    }

    // Runs one whole process, servicing the queue as an application's main loop would.
    void RunProcess(TnvWebUpdate& updater) {
        completed_ = false;
        updater.Start();
        ServiceUntil([&] { return completed_; });
    }

    void WriteRecord(const std::vector<RecordEntry>& entries) const {
        std::filesystem::create_directories(UpdateDir());
        TnvUpdateInfoList record;
        for (const RecordEntry& entry : entries) {
            TnvUpdateInfoItem* item = record.Add();
            item->SetURL(entry.Url);
            item->SetVersion(entry.Version);
            item->SetStatus(entry.Status);
            item->Script().SetText(entry.Script);
            item->SetNeedTerminate(entry.Terminate);
            item->SetSha256(entry.Sha256);
            item->SetLocalFile(UpdateFile(ExtractFileName(entry.Url)));
        }
        record.SaveToFile(RecordPath());
    }

    std::unique_ptr<TnvUpdateInfoList> ReadRecord() const {
        auto record = std::make_unique<TnvUpdateInfoList>();
        record->LoadFromFile(RecordPath());
        return record;
    }

    std::vector<TnvUpdateStatus> RecordStatuses() const {
        std::vector<TnvUpdateStatus> statuses;
        const auto record = ReadRecord();
        for (int i = 0; i < record->Count(); ++i) statuses.push_back(record->Items(i)->Status());
        return statuses;
    }

    bool CommandFilesLeft() const {
        return FileExists(AppFolder() + "/" + UpdateCommandFileName) ||
               FileExists(AppFolder() + "/" + UpdateLogFileName);
    }

    test::TempFolder folder_;
    std::vector<std::string> events_;
    std::vector<TStringList> dialogs_;
    std::pair<std::int64_t, std::int64_t> lastProgress_{0, 0};
    bool answer_ = true;
    bool canTerminate_ = true;
    bool completed_ = false;
    TnvUpdateInfoDialogHook previousHook_;
};

TEST_F(WebUpdateTest, TwoNewUpdatesAreDownloadedAndRunWithTheirEventsInOrder) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    const std::string one = Pattern(30000), two = Pattern(70000);
    server.WriteFile("site/u1.bin", one);
    server.WriteFile("site/files/u2.bin", two);
    server.WriteFile("site/webupdate.xml", SiteXml({{"u1.bin", "1.1", Append("one")},
                                                    {server.Url("/site/files/u2.bin"), "1.2", Append("two")}}));
    WriteRecord({{server.Url("/site/u0.bin"), "1.0", usSuccess}});
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    std::vector<std::int64_t> totals;
    updater->OnAfterDownload = [&](TnvWebUpdate& sender, const std::string&, const std::string& file) {
        events_.push_back("AfterDownload " + ExtractFileName(file));
        totals.push_back(lastProgress_.first);
        EXPECT_EQ(lastProgress_.first, lastProgress_.second);
        sender.Start();  // ignored: a process is running
    };
    RunProcess(*updater);

    const std::vector<std::string> expected = {
        "GetUpdateInfo", "HasUpdate 1.1", "HasUpdate 1.2", "ShowInfo", "Dialog",
        "BeforeDownload u1.bin", "Progress 1", "AfterDownload u1.bin",
        "BeforeDownload u2.bin", "Progress 2", "AfterDownload u2.bin",
        "RunUpdate one", "RunUpdate two", "ProcessCompleted"};
    EXPECT_EQ(events_, expected);
    EXPECT_EQ(totals, (std::vector<std::int64_t>{30000, 70000}));
    EXPECT_FALSE(updater->IsBusy());
    EXPECT_TRUE(ReadFile(UpdateFile("u1.bin")) == one);
    EXPECT_TRUE(ReadFile(UpdateFile("u2.bin")) == two);
    EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), "one\ntwo\n");
    EXPECT_FALSE(CommandFilesLeft());

    // The dialog listed the entries with their resolved addresses.
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0], (TStringList{"Version: 1.1, Size: 1 KB, URL: " + server.Url("/site/u1.bin"),
                                        "Version: 1.2, Size: 1 KB, URL: " + server.Url("/site/files/u2.bin")}));
    // The record holds every outcome, with the local files and today's date.
    const auto record = ReadRecord();
    ASSERT_EQ(record->Count(), 3);
    EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usSuccess, usSuccess, usSuccess}));
    EXPECT_EQ(record->Items(2)->URL(), server.Url("/site/files/u2.bin"));
    EXPECT_EQ(record->Items(2)->LocalFile(), UpdateFile("u2.bin"));
    EXPECT_EQ(record->Items(2)->UpdateDate(), DateToStr(Date()));
    EXPECT_EQ(record->Items(1)->Script()[0], Append("one"));  // recorded unexpanded

    // A second process finds nothing new and nothing pending.
    events_.clear();
    RunProcess(*updater);
    EXPECT_EQ(events_, (std::vector<std::string>{"GetUpdateInfo", "HasUpdate 1.1", "HasUpdate 1.2", "NoUpdatesFound",
                                                 "ProcessCompleted"}));
}

TEST_F(WebUpdateTest, SelectionFollowsTheVersionFormatAndTheLastRecordedEntry) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    const struct {
        TnvVersionFormat format;
        std::vector<std::string> recorded;
        std::vector<std::string> remote;
        std::vector<std::string> appended;
    } cases[] = {
        {vfStandard, {"1.0"}, {"1.1", "1.2"}, {"1.1", "1.2"}},
        {vfStandard, {"1.0"}, {"1.2", "1.1"}, {"1.2"}},  // descending: only the first
        {vfStandard, {"1.9"}, {"1.10"}, {"1.10"}},
        {vfStandard, {"1.2"}, {"1.2", "1.2a"}, {}},
        {vfStandard, {"2.0"}, {"1.0.0"}, {"1.0.0"}},      // more components weigh more
        {vfNumber, {"9"}, {"12", "x12", "10"}, {"12"}},
        {vfNumber, {}, {"3", "2", "1"}, {"3"}},
        {vfNumber, {"5", ""}, {"1"}, {"1"}},              // the last entry's empty version
        {vfNumber, {"5"}, {"-1", "5"}, {}},
    };
    answer_ = false;  // the selection is all this test looks at
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " remote " + c.remote.front());
        std::vector<SiteEntry> site;
        for (const std::string& version : c.remote) site.push_back({"u" + version + ".bin", version, ""});
        server.WriteFile("site/webupdate.xml", SiteXml(site));
        std::vector<RecordEntry> record;
        for (const std::string& version : c.recorded) record.push_back({server.Url("/old" + version), version});
        WriteRecord(record);
        auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
        updater->SetVersionFormat(c.format);
        events_.clear();
        RunProcess(*updater);

        std::vector<std::string> appended;
        for (int i = static_cast<int>(c.recorded.size()); i < updater->ActualInfo().Count(); ++i)
            appended.push_back(updater->ActualInfo().Items(i)->Version());
        EXPECT_EQ(appended, c.appended);
        const bool offered = std::count(events_.begin(), events_.end(), "Dialog") == 1;
        const bool nothingFound = std::count(events_.begin(), events_.end(), "NoUpdatesFound") == 1;
        EXPECT_EQ(offered, !c.appended.empty());
        EXPECT_EQ(nothingFound, c.appended.empty());
        EXPECT_EQ(ReadRecord()->Count(), static_cast<int>(c.recorded.size()));  // declined: not saved
    }
}

TEST_F(WebUpdateTest, ADeclinedDialogOffersTheSameEntriesNextTime) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    server.WriteFile("site/u1.bin", Pattern(5000));
    server.WriteFile("site/webupdate.xml", SiteXml({{"u1.bin", "2", Append("one")}}));
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    answer_ = false;
    RunProcess(*updater);
    EXPECT_EQ(events_, (std::vector<std::string>{"GetUpdateInfo", "HasUpdate 2", "ShowInfo", "Dialog",
                                                 "ProcessCompleted"}));
    EXPECT_FALSE(FileExists(RecordPath()));
    EXPECT_FALSE(FileExists(UpdateFile("u1.bin")));
    EXPECT_EQ(server.AccessLog(1).find("/site/u1.bin"), std::string::npos);

    // OnShowInfo's answer does not count while the dialog is shown.
    updater->OnShowInfo = [&](TnvWebUpdate&, TnvWebUpdate& self, bool& canUpdate) {
        EXPECT_EQ(&self, updater.get());
        canUpdate = false;
    };
    answer_ = true;
    events_.clear();
    RunProcess(*updater);
    ASSERT_EQ(dialogs_.size(), 2u);
    EXPECT_EQ(dialogs_[0], dialogs_[1]);
    EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usSuccess});
    EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), "one\n");

    // Without the dialog, OnShowInfo decides.
    server.WriteFile("site/webupdate.xml", SiteXml({{"u1.bin", "3", Append("three")}}));
    updater->SetNeedShowInfo(false);
    events_.clear();
    RunProcess(*updater);
    EXPECT_EQ(events_, (std::vector<std::string>{"GetUpdateInfo", "HasUpdate 3", "ProcessCompleted"}));
    EXPECT_EQ(ReadRecord()->Count(), 1);
}

TEST_F(WebUpdateTest, ASkippedVersionIsNotOfferedAgainButANewerOrACriticalOneIs) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    WriteRecord({{server.Url("/site/u1.bin"), "1", usSuccess}});
    bool skip = true;
    std::vector<bool> critical;
    SetUpdateInfoDialogHook([&](TnvUpdateInfoDialogModel& dialog) {
        events_.push_back("Dialog");
        critical.push_back(dialog.Critical);
        dialog.SkipChosen = skip;
        return false;
    });
    const auto offer = [&](const std::string& xml) {
        server.WriteFile("site/webupdate.xml", xml);
        auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
        updater->SetVersionFormat(vfNumber);
        events_.clear();
        RunProcess(*updater);
        return std::count(events_.begin(), events_.end(), "Dialog") == 1;
    };
    EXPECT_TRUE(offer(SiteXml({{"u2.bin", "2", Append("two")}, {"u3.bin", "3", Append("three")}})));
    // Skipped: the offered entries are not recorded, the last version is.
    EXPECT_EQ(ReadRecord()->Count(), 1);
    EXPECT_EQ(ReadRecord()->SkippedVersion(), "3");
    EXPECT_FALSE(
        offer(SiteXml({{"u2.bin", "2", Append("two")}, {"u3.bin", "3", Append("three")}})));
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "NoUpdatesFound"), 1);

    // A critical one is offered although skipped, and the dialog's skip does not count for it.
    std::string criticalXml = SiteXml({{"u3.bin", "3", Append("three")}});
    criticalXml.replace(criticalXml.find(" terminate="), 0, " critical=\"yes\"");
    EXPECT_TRUE(offer(criticalXml));
    EXPECT_EQ(critical.back(), true);
    EXPECT_EQ(ReadRecord()->Count(), 1);
    EXPECT_EQ(ReadRecord()->SkippedVersion(), "3");

    // A newer version is offered; declined without a skip, the skipped version stays.
    skip = false;
    EXPECT_TRUE(offer(SiteXml({{"u4.bin", "4", Append("four")}})));
    EXPECT_EQ(critical.back(), false);
    EXPECT_EQ(ReadRecord()->SkippedVersion(), "3");

    // SkipVersion records one without a process.
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    updater->SkipVersion("4");
    EXPECT_EQ(ReadRecord()->SkippedVersion(), "4");
    EXPECT_EQ(ReadRecord()->Count(), 1);

    // A download left from an earlier process is no offer of this list: a skip declines it only.
    WriteRecord({{server.Url("/site/u1.bin"), "1", usSuccess}, {server.Url("/site/u5.bin"), "5", usDownload}});
    updater->SkipVersion("4");
    skip = true;
    EXPECT_TRUE(offer(SiteXml({})));
    EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usSuccess, usDownload}));
    EXPECT_EQ(ReadRecord()->SkippedVersion(), "4");
}

TEST_F(WebUpdateTest, AnUpdateLeftToTheRestartWaitsUntilTheApplicationConfirmsIt) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    server.WriteFile("site/webupdate.xml", SiteXml({}));
    WriteRecord({{server.Url("/site/u0.bin"), "1", usSuccess},
                 {server.Url("/site/u1.bin"), "2", usReady, Append("one"), true}});
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    std::vector<int> handedOver;
    updater->OnRunUpdate = [&](TnvWebUpdate& sender, TStringList&, bool needTerminate, bool& canRun,
                               TnvRunUpdateResult& result, std::string&) {
        events_.push_back("RunUpdate");
        if (!needTerminate) return;
        handedOver.push_back(sender.CurrentUpdate());
        canRun = false;
        result = urRestart;
    };
    RunProcess(*updater);
    EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usSuccess, usWaiting}));
    EXPECT_EQ(handedOver, std::vector<int>{1});
    EXPECT_FALSE(FileExists(UpdateFile("ran.txt")));  // the application applies it, not the engine

    // Not confirmed: the next process hands it over again.
    events_.clear();
    RunProcess(*updater);
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "RunUpdate"), 1);
    EXPECT_EQ(handedOver, (std::vector<int>{1, 1}));

    // Confirmed: only waiting entries among the given ones change.
    EXPECT_EQ(updater->ConfirmWaitingUpdates({0, 1, 7, -1}), 1);
    EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usSuccess, usSuccess}));
    EXPECT_EQ(updater->ConfirmWaitingUpdates({1}), 0);
    events_.clear();
    RunProcess(*updater);
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "RunUpdate"), 0);
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "NoUpdatesFound"), 1);

    // Without a handler that leaves it to the restart (as nvupdate), a waiting update runs.
    WriteRecord({{server.Url("/site/u1.bin"), "2", usWaiting, Append("one"), true}});
    updater->OnRunUpdate = nullptr;
    RunProcess(*updater);
    EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usSuccess});
    EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), "one\n");
}

TEST_F(WebUpdateTest, AStoppedDownloadResumesFromItsSavedRangesAtTheNextStart) {
    test::NginxOptions options;
    options.LimitRateBytesPerSecond = 64 * 1024;  // per connection: the second file takes a while
    NginxServer server(options);
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    const std::string one = Pattern(20000), two = Pattern(600000), three = Pattern(20000);
    server.WriteFile("site/u1.bin", one);
    server.WriteFile("site/u2.bin", two);
    server.WriteFile("site/u3.bin", three);
    server.WriteFile("site/webupdate.xml", SiteXml({{"u1.bin", "1", Append("one")},
                                                    {"u2.bin", "2", Append("two")},
                                                    {"u3.bin", "3", Append("three")}}));
    {
        auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
        updater->SetVersionFormat(vfNumber);
        bool stopped = false;
        updater->OnDownloadProgress = [&](TnvWebUpdate& sender, int updateNo, std::int64_t downloaded, std::int64_t) {
            if (stopped || updateNo != 1 || downloaded < 200000) return;
            stopped = true;
            sender.Stop();
            // The stopped download has not ended yet: a new process may not begin before it.
            EXPECT_THROW(sender.Start(), EnvInternetError);
        };
        RunProcess(*updater);
        EXPECT_EQ(events_.back(), "ProcessCompleted");
        EXPECT_EQ(std::count(events_.begin(), events_.end(), "RunUpdate one"), 0);
    }
    EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usReady, usDownload, usDownload}));
    const auto saved = ReadRecord();
    const TnvResourceStateList& parts = saved->Items(1)->ResourceState();
    ASSERT_EQ(parts.Count(), 5);
    EXPECT_EQ(parts.ResourceSize(), 600000);
    EXPECT_GE(parts.BytesProceed(), 200000);
    EXPECT_LT(parts.BytesProceed(), 600000);
    EXPECT_EQ(saved->Items(2)->ResourceState().Count(), 0);

    // A new component over the same record: nothing new on the server, the two downloads are
    // offered again, the second resumes, then all three run in order.
    events_.clear();
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    updater->SetVersionFormat(vfNumber);
    RunProcess(*updater);
    EXPECT_EQ(events_, (std::vector<std::string>{
                           "GetUpdateInfo", "HasUpdate 1", "HasUpdate 2", "HasUpdate 3", "ShowInfo", "Dialog",
                           "BeforeDownload u2.bin", "Progress 1", "AfterDownload u2.bin",
                           "BeforeDownload u3.bin", "Progress 2", "AfterDownload u3.bin",
                           "RunUpdate one", "RunUpdate two", "RunUpdate three", "ProcessCompleted"}));
    EXPECT_TRUE(ReadFile(UpdateFile("u2.bin")) == two);
    EXPECT_TRUE(ReadFile(UpdateFile("u3.bin")) == three);
    EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), "one\ntwo\nthree\n");
    EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usSuccess, usSuccess, usSuccess}));

    // The server was asked for the rest of every started part, and no started part was asked
    // for from its first byte more than once (the first process).
    const std::string log = server.AccessLog();
    const auto rangeRequests = [&](std::int64_t first, std::int64_t last) {
        const std::string range = "range=\"bytes=" + std::to_string(first) + "-" + std::to_string(last) + "\"";
        int count = 0;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("GET /site/u2.bin ", 0) == 0 && line.find(range) != std::string::npos) ++count;
        return count;
    };
    for (int i = 0; i < parts.Count(); ++i) {
        const TnvResourceStateItem* part = parts.Items(i);
        SCOPED_TRACE("part " + std::to_string(i));
        const std::int64_t last = part->ResourcePos() + part->BytesToProceed() - 1;
        if (part->BytesProceed() > 0) {
            EXPECT_LE(rangeRequests(part->ResourcePos(), last), 1);
        }
        if (part->BytesProceed() < part->BytesToProceed()) {
            EXPECT_EQ(rangeRequests(part->ResourcePos() + part->BytesProceed(), last), 1);
        }
    }
}

TEST_F(WebUpdateTest, DestroyingTheComponentMidDownloadKeepsTheRanges) {
    test::NginxOptions options;
    options.LimitRateBytesPerSecond = 64 * 1024;
    NginxServer server(options);
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    server.WriteFile("site/big.bin", Pattern(600000));
    server.WriteFile("site/webupdate.xml", SiteXml({{"big.bin", "1", Append("big")}}));
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    bool started = false;
    updater->OnDownloadProgress = [&](TnvWebUpdate&, int, std::int64_t downloaded, std::int64_t) {
        started = downloaded >= 100000;
    };
    updater->Start();
    ServiceUntil([&] { return started; });
    updater.reset();  // stops, and services the queue until the download has reported its end

    EXPECT_EQ(events_.back(), "ProcessCompleted");
    EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usDownload});
    EXPECT_GE(ReadRecord()->Items(0)->ResourceState().BytesProceed(), 100000);
}

TEST_F(WebUpdateTest, ARecordLeftAtAnyStepIsPickedUpByTheNextStart) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    const std::string one = Pattern(20000), two = Pattern(30000);
    server.WriteFile("site/u1.bin", one);
    server.WriteFile("site/u2.bin", two);
    server.WriteFile("site/webupdate.xml", SiteXml({{"u1.bin", "1", Append("one")}, {"u2.bin", "2", Append("two")}}));
    // The record as a process killed at each of its steps would leave it ("" for none yet).
    std::vector<std::string> snapshots{""};
    const auto snapshot = [&] {
        const std::string record = ReadFile(RecordPath());
        if (record != snapshots.back()) snapshots.push_back(record);
    };
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    updater->SetVersionFormat(vfNumber);
    updater->OnBeforeDownload = [&](TnvWebUpdate&, const std::string&, const std::string&) { snapshot(); };
    updater->OnAfterDownload = [&](TnvWebUpdate&, const std::string&, const std::string&) { snapshot(); };
    updater->OnRunUpdate = [&](TnvWebUpdate&, TStringList&, bool, bool&, TnvRunUpdateResult&, std::string&) {
        snapshot();
    };
    updater->OnProcessCompleted = [&](TnvWebUpdate&) {
        snapshot();
        completed_ = true;
    };
    RunProcess(*updater);
    updater.reset();
    // None; both to download; the first ready; both ready; the first run; both run.
    ASSERT_EQ(snapshots.size(), 6u);

    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        std::filesystem::remove(RecordPath());
        if (!snapshots[i].empty()) folder_.WriteFile("upd/lastupdate.xml", snapshots[i]);
        std::string expectedRuns;
        {
            const auto left = ReadRecord();
            for (int entry = 0; entry < 2; ++entry)
                if (entry >= left->Count() || left->Items(entry)->Status() != usSuccess)
                    expectedRuns += entry == 0 ? "one\n" : "two\n";
        }
        std::filesystem::remove(UpdateFile("ran.txt"));
        auto next = MakeUpdater(server.Url("/site/webupdate.xml"));
        next->SetVersionFormat(vfNumber);
        RunProcess(*next);
        EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usSuccess, usSuccess}));
        EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), expectedRuns);
        EXPECT_TRUE(ReadFile(UpdateFile("u1.bin")) == one);
        EXPECT_TRUE(ReadFile(UpdateFile("u2.bin")) == two);
    }
}

TEST_F(WebUpdateTest, AFailedFetchWritesNothingAndAnUnreadableRecordCountsAsEmpty) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    server.WriteFile("site/webupdate.xml", SiteXml({{"u1.bin", "1", Append("one")}, {"u2.bin", "2", Append("two")}}));
    auto missing = MakeUpdater(server.Url("/site/missing.xml"));
    missing->SetTryCount(1);
    RunProcess(*missing);
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].rfind("Error -1 404 ", 0), 0u) << events_[0];
    EXPECT_EQ(events_[1], "ProcessCompleted");
    EXPECT_FALSE(std::filesystem::exists(UpdateDir() + "/lastupdate.xml"));

    // A damaged record reads as empty: every remote entry is new again (the first, then the
    // second against it).
    folder_.WriteFile("upd/lastupdate.xml", "<updateinfo><update url=\"x\" status=\"success\"");
    answer_ = false;
    events_.clear();
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    updater->SetVersionFormat(vfNumber);
    RunProcess(*updater);
    EXPECT_EQ(events_, (std::vector<std::string>{"GetUpdateInfo", "HasUpdate 1", "HasUpdate 2", "ShowInfo", "Dialog",
                                                 "ProcessCompleted"}));
    EXPECT_EQ(updater->ActualInfo().Count(), 2);
}

TEST_F(WebUpdateTest, PendingReadyEntriesRunWithoutTheDialogWhateverTheServerOffers) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    // What is no update list is an error, never "no updates"; what was pending still runs.
    const std::string notAList = "Error -1 12152 The update information at " + server.Url("/site/webupdate.xml") +
                                 " is not an update list: it is not used";
    const struct {
        const char* name;
        std::string remote;
        TnvUpdateStatus pending;
        std::vector<std::string> events;
    } cases[] = {
        {"nothing new", SiteXml({{"u1.bin", "1", Append("new")}}), usReady,
         {"GetUpdateInfo", "HasUpdate 1", "RunUpdate one", "ProcessCompleted"}},
        {"an error page", "<html><body>Not Found</body>", usReady, {notAList, "RunUpdate one", "ProcessCompleted"}},
        {"a cut file", SiteXml({{"u9.bin", "9", Append("nine")}}).substr(0, 60), usReady,
         {notAList, "RunUpdate one", "ProcessCompleted"}},
        {"binary data", std::string("\x1f\x8b\x08\0\xff\xfe", 6), usReady, {notAList, "RunUpdate one", "ProcessCompleted"}},
        {"an error page, nothing pending", "<html><body>Not Found</body>", usSuccess, {notAList, "ProcessCompleted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.WriteFile("site/webupdate.xml", c.remote);
        WriteRecord({{server.Url("/site/u0.bin"), "0", usSuccess},
                     {server.Url("/site/u1.bin"), "1", c.pending, Append("one")}});
        std::filesystem::remove(UpdateFile("ran.txt"));
        std::filesystem::remove(UpdateFile("webupdate.xml"));
        auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
        updater->SetVersionFormat(vfNumber);
        events_.clear();
        RunProcess(*updater);
        EXPECT_EQ(events_, c.events);
        EXPECT_EQ(ReadRecord()->Items(1)->Status(), usSuccess);
        // Nothing of an answer that is no list is kept.
        EXPECT_EQ(FileExists(UpdateFile("webupdate.xml")), c.events[0] != notAList);
        EXPECT_FALSE(FileExists(UpdateFile("webupdate.xml.nvpart")));
        EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), c.pending == usReady ? "one\n" : "");
    }
}

TEST_F(WebUpdateTest, AnErrorWordInTheLogFailsTheEntryAndEndsTheRuns) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    server.WriteFile("site/webupdate.xml", SiteXml({}));
    WriteRecord({{server.Url("/site/u1.bin"), "1", usReady, "echo one\necho 'Copying failed.'"},
                 {server.Url("/site/u2.bin"), "2", usReady, Append("two")}});
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    RunProcess(*updater);
    EXPECT_EQ(events_, (std::vector<std::string>{
                           "GetUpdateInfo", "RunUpdate one",
                           "Error 0 -1 The updating of u1.bin file was returned with errors (Copying failed.). ",
                           "ProcessCompleted"}));
    EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usFailed, usReady}));
    EXPECT_FALSE(FileExists(UpdateFile("ran.txt")));
    EXPECT_FALSE(CommandFilesLeft());

    // The application's own answers: its error text, a cancel, a script it applies itself.
    WriteRecord({{server.Url("/site/u1.bin"), "1", usReady, Append("one")},
                 {server.Url("/site/u2.bin"), "2", usReady, Append("two")},
                 {server.Url("/site/u3.bin"), "3", usReady, Append("three")},
                 {server.Url("/site/u4.bin"), "4", usReady, Append("four")}});
    updater->OnRunUpdate = [&](TnvWebUpdate&, TStringList& script, bool, bool& canRun, TnvRunUpdateResult& result,
                               std::string& errors) {
        if (script[0].find("one") != std::string::npos) canRun = false;
        if (script[0].find("two") != std::string::npos) result = urCancel;
        if (script[0].find("three") != std::string::npos)
            script.SetText("echo changed >> \"" + UpdateFile("ran.txt") + "\"");
        if (script[0].find("four") != std::string::npos) {
            result = urError;
            errors = "own reason";
        }
    };
    events_.clear();
    RunProcess(*updater);
    EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usSuccess, usReady, usSuccess, usFailed}));
    EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), "changed\n");
    EXPECT_EQ(events_[1], "Error 3 -1 The updating of u4.bin file was returned with errors (own reason). ");
}

TEST_F(WebUpdateTest, TerminatingFollowsTheProcessWhenARunUpdateNeedsIt) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    server.WriteFile("site/webupdate.xml", SiteXml({}));
    const struct {
        const char* name;
        std::string script;
        bool terminate;
        bool canTerminate;
        bool terminated;
        bool cancel = false;  // the application answers urCancel
    } cases[] = {
        {"run", Append("one"), true, true, true},
        {"failed run", "echo one\necho fatal", true, true, true},
        {"cancelled run", Append("one"), true, true, true, true},
        {"refused", Append("one"), true, false, false},
        {"no need", Append("one"), false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TApplication application;
        WriteRecord({{server.Url("/site/u1.bin"), "1", usReady, c.script, c.terminate}});
        auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
        canTerminate_ = c.canTerminate;
        if (c.cancel)
            updater->OnRunUpdate = [](TnvWebUpdate&, TStringList&, bool, bool&, TnvRunUpdateResult& result,
                                      std::string&) { result = urCancel; };
        events_.clear();
        RunProcess(*updater);
        ASSERT_GE(events_.size(), 2u);
        const auto completed = std::find(events_.begin(), events_.end(), "ProcessCompleted");
        EXPECT_EQ(events_.end() - completed, c.terminate ? 2 : 1);  // Terminating comes last
        if (c.terminate) {
            EXPECT_EQ(events_.back(), "Terminating");
        }
        EXPECT_EQ(application.Terminated(), c.terminated);
        const bool failed = c.script.find("fatal") != std::string::npos;
        const TnvUpdateStatus outcome = c.cancel ? usReady : failed ? usFailed : usSuccess;
        EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{outcome});
    }
}

TEST_F(WebUpdateTest, CredentialsReachTheFilesOfTheUpdateServerOnly) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    test::ScriptedHttpServer other;
    // Another server that asks for the same user: it must not get the component's password.
    test::ScriptedAnswer guarded{200, {{"Content-Type", "application/octet-stream"}}, "other host"};
    guarded.ServerAuth = test::AuthRequirement{};
    guarded.ServerAuth->BasicRealm = "other";
    other.Script("/other.bin", guarded);
    server.WriteFile("protected/u.bin", "protected file");
    const std::string ownUser =
        "http://user:secret@127.0.0.1:" + std::to_string(server.HttpPort()) + "/protected/u.bin";
    const struct {
        const char* name;
        const char* site;     // where the update information is
        const char* user;
        const char* password;
        std::string entryUrl;
        bool downloaded;
    } cases[] = {
        {"the component's", "/protected/webupdate.xml", "user", "secret", "u.bin", true},
        {"none", "/webupdate.xml", "", "", "protected/u.bin", false},
        {"the address's own", "/webupdate.xml", "user", "wrong", ownUser, true},
        {"another server gets none", "/protected/webupdate.xml", "user", "secret", other.Url("/other.bin"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.WriteFile(std::string(c.site).substr(1), SiteXml({{c.entryUrl, "1", Append("one")}}));
        std::filesystem::remove_all(UpdateDir());
        auto updater = MakeUpdater(server.Url(c.site));
        updater->SetUserName(c.user);
        updater->SetPassword(c.password);
        updater->SetTryCount(1);  // a refusal is not retried
        events_.clear();
        RunProcess(*updater);
        EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{c.downloaded ? usSuccess : usDownload});
        EXPECT_EQ(std::count(events_.begin(), events_.end(), "RunUpdate one"), c.downloaded ? 1 : 0);
    }
    ASSERT_FALSE(other.Requests().empty());
    for (const auto& request : other.Requests()) EXPECT_FALSE(request.HasHeader("Authorization"));
}

TEST_F(WebUpdateTest, UpdateFilesStayInTheUpdateFolder) {
    test::NginxOptions options;
    options.ContentDisposition = "attachment; filename=\"../../evil.sh\"";
    NginxServer server(options);
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    server.WriteFile("escape1.bin", "1");
    server.WriteFile("escape2.bin", "2");  // where the server resolves the encoded slashes
    server.WriteFile("attachment/get", "3");
    server.WriteFile("site/dir/index.html", "4");
    server.WriteFile("site/lastupdate.xml", "<updateinfo/>");
    // The names are the list's, never the server's (which names every file "../../evil.sh").
    const struct {
        const char* url;
        const char* localFile;  // the entry's localfile attribute
        const char* localName;  // "" when the entry is refused
    } cases[] = {
        {"../escape1.bin", "", "escape1.bin"},
        {"sub/..%2f..%2fescape2.bin", "", ""},  // a hidden name
        {"/attachment/get?id=1", "", "get"},
        {"/attachment/get?id=1", "../../named.bin", "named.bin"},
        {"dir/", "", ""},
        {"lastupdate.xml", "", ""},  // would overwrite the record
        {"u.bin", "webupdate.xml", ""},
        {"u.bin", "webupdate.xml.minisig", ""},
        {"u.bin", "starter.sh", ""},
        {"u.bin", "B1BD76091FF7.sh", ""},
        {"u.bin", "x.bin.nvpart", ""},
        {"u.bin", ".profile", ""},
    };
    const auto outside = [&] {
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path()))
            if (entry.path().string().rfind(UpdateDir(), 0) != 0) files.insert(entry.path().string());
        return files;
    };
    std::filesystem::create_directories(UpdateDir());
    const std::set<std::string> before = outside();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " as " + c.localFile);
        server.WriteFile("site/webupdate.xml", SiteXml({{c.url, "1", Append("one"), false, "", c.localFile}}));
        std::filesystem::remove(RecordPath());
        auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
        events_.clear();
        RunProcess(*updater);
        const auto record = ReadRecord();
        ASSERT_EQ(record->Count(), 1);
        if (*c.localName) {
            EXPECT_EQ(record->Items(0)->Status(), usSuccess);
            EXPECT_EQ(record->Items(0)->LocalFile(), UpdateFile(c.localName));
            EXPECT_TRUE(FileExists(UpdateFile(c.localName)));
        } else {
            EXPECT_EQ(record->Items(0)->Status(), usDownload);
            EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                                    [](const std::string& e) { return e.rfind("Error 0 -1 ", 0) == 0; }),
                      1);
        }
        EXPECT_EQ(outside(), before);
    }
}

TEST_F(WebUpdateTest, AChannelAddsItsUpdatesToTheStableOnes) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    const auto entry = [](const char* version, const char* channel) {
        return std::string("  <update url=\"u") + version + ".bin\" version=\"" + version + "\"" +
               (*channel ? std::string(" channel=\"") + channel + "\"" : "") + "><script></script></update>\n";
    };
    server.WriteFile("site/webupdate.xml", "<updateinfo>\n" + entry("2", "") + entry("3", "beta") +
                                               entry("4", "stable") + entry("5", "nightly") + "</updateinfo>\n");
    const struct {
        const char* channel;
        std::vector<std::string> offered;
    } cases[] = {
        {"", {"HasUpdate 2", "HasUpdate 4"}},
        {"stable", {"HasUpdate 2", "HasUpdate 4"}},
        {"beta", {"HasUpdate 2", "HasUpdate 3", "HasUpdate 4"}},
        {"BETA", {"HasUpdate 2", "HasUpdate 3", "HasUpdate 4"}},
        {"nightly", {"HasUpdate 2", "HasUpdate 4", "HasUpdate 5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("channel \"") + c.channel + "\"");
        std::filesystem::remove_all(UpdateDir());
        auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
        updater->SetVersionFormat(vfNumber);
        updater->SetChannel(c.channel);
        answer_ = false;
        events_.clear();
        RunProcess(*updater);
        std::vector<std::string> offered;
        for (const std::string& event : events_)
            if (event.rfind("HasUpdate ", 0) == 0) offered.push_back(event);
        EXPECT_EQ(offered, c.offered);
    }
}

TEST_F(WebUpdateTest, APhasedRolloutHoldsBackOnlyScheduledChecksBeforeTheirTurn) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    constexpr std::int64_t kPublished = 1'799'884'800;  // 2027-01-14T00:00:00Z
    constexpr std::int64_t kHour = 3600;
    const auto entry = [](const char* version, const char* attributes) {
        return std::string("  <update url=\"u") + version + ".bin\" version=\"" + version + "\" " + attributes +
               "><script></script></update>\n";
    };
    server.WriteFile("site/webupdate.xml",
                     "<updateinfo published=\"2027-01-14T00:00:00Z\">\n" + entry("2", "rollout=\"0\"") +
                         entry("3", "rollout=\"100\"") + entry("4", "rollout=\"0\" critical=\"yes\"") +
                         entry("5", "rolloutgroups=\"2\" rolloutinterval=\"1h\"") + entry("6", "") + "</updateinfo>\n");
    // The installation's identifier puts it in group 1 of version 5: it comes an hour after the
    // publication.
    std::string installId;
    TnvUpdateInfoList probe;
    TnvUpdateInfoItem& five = *probe.Add();
    five.SetURL(server.Url("/site/u5.bin"));
    five.SetVersion("5");
    for (int i = 0; installId.empty(); ++i) {
        const std::string id = Format("%016x", 0x5eed0000 + i);
        if (RolloutGroup(id, five, 2) == 1) installId = id;
    }
    const struct {
        const char* name;
        bool userStarted;
        std::int64_t now;
        std::vector<std::string> offered;
    } cases[] = {
        {"the user's check takes all", true, kPublished, {"2", "3", "4", "5", "6"}},
        {"the user's check before the publication", true, kPublished - kHour, {"2", "3", "4", "5", "6"}},
        {"scheduled, group 1 waits", false, kPublished, {"3", "4", "6"}},
        {"scheduled, a second before its turn", false, kPublished + kHour - 1, {"3", "4", "6"}},
        {"scheduled, its turn", false, kPublished + kHour, {"3", "4", "5", "6"}},
        {"scheduled, before the publication", false, kPublished - 1, {"3", "4", "6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(UpdateDir());
        WriteRecord({});
        {
            TnvUpdateInfoList record;
            record.SetInstallId(installId);
            record.SaveToFile(RecordPath());
        }
        auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
        updater->SetVersionFormat(vfNumber);
        updater->SetUserStarted(c.userStarted);
        updater->Now = c.now;
        answer_ = false;
        events_.clear();
        RunProcess(*updater);
        std::vector<std::string> offered;
        for (const std::string& event : events_)
            if (event.rfind("HasUpdate ", 0) == 0) offered.push_back(event.substr(10));
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(ReadRecord()->InstallId(), installId);
        for (const std::string& event : events_) EXPECT_EQ(event.rfind("Error", 0), std::string::npos) << event;
    }
}

TEST_F(WebUpdateTest, AScheduledCheckGivesTheRecordAnIdentifierThatNeverLeavesIt) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    server.WriteFile("site/webupdate.xml",
                     "<updateinfo published=\"2027-01-14\">"
                     "<update url=\"u2.bin\" version=\"2\" rollout=\"50\"><script></script></update>"
                     "<update url=\"u3.bin\" version=\"3\" rollout=\"half\"><script></script></update>"
                     "</updateinfo>\n");
    std::string first;
    for (int check = 0; check < 2; ++check) {
        auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
        updater->SetVersionFormat(vfNumber);
        updater->SetUserStarted(false);
        answer_ = false;
        events_.clear();
        RunProcess(*updater);
        const std::string id = ReadRecord()->InstallId();
        EXPECT_EQ(id.size(), 16u);
        if (check == 0) first = id;
        EXPECT_EQ(id, first);  // kept: the installation's place does not move between checks
        // A rollout the engine cannot read holds its update back, loudly.
        const auto refused = std::find_if(events_.begin(), events_.end(), [](const std::string& event) {
            return event.find("u3.bin is held back: rollout=\"half\" is no percentage") != std::string::npos;
        });
        EXPECT_NE(refused, events_.end()) << ::testing::PrintToString(events_);
        EXPECT_EQ(std::count(events_.begin(), events_.end(), "HasUpdate 3"), 0);
    }
    // Only the requests' lines reach the server: the identifier is in none of them.
    EXPECT_EQ(server.AccessLog().find(first), std::string::npos) << server.AccessLog();
    // A check the user started needs no identifier and makes none.
    std::filesystem::remove_all(UpdateDir());
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    updater->SetVersionFormat(vfNumber);
    updater->SetCheckInterval(3600);
    answer_ = false;
    RunProcess(*updater);
    EXPECT_EQ(ReadRecord()->InstallId(), "");
}

TEST_F(WebUpdateTest, ScriptThatCannotStartLeavesTheEntryReady) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    server.WriteFile("site/webupdate.xml", SiteXml({}));
    WriteRecord({{server.Url("/site/u1.bin"), "1", usReady, Append("one")}});
    const std::string dateBefore = ReadRecord()->Items(0)->UpdateDate();
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    updater->Shell = "/nonexistent/sh";
    updater->Start();
    ServiceUntil([&] { return !events_.empty() && events_.back().rfind("Error", 0) == 0; });
    EXPECT_EQ(events_, (std::vector<std::string>{"GetUpdateInfo", "RunUpdate one",
                                                 "Error 0 -1 Can not run cmd file, error 2"}));
    EXPECT_TRUE(updater->IsBusy());  // until Stop
    // The entry is as it was: neither its status nor its date changed.
    EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usReady});
    EXPECT_EQ(ReadRecord()->Items(0)->UpdateDate(), dateBefore);
    EXPECT_FALSE(CommandFilesLeft());
    updater->Start();  // ignored while active
    EXPECT_EQ(events_.size(), 3u);

    updater->Stop();
    EXPECT_FALSE(updater->IsBusy());
    updater->Shell = "/bin/sh";
    events_.clear();
    RunProcess(*updater);
    EXPECT_EQ(events_, (std::vector<std::string>{"GetUpdateInfo", "RunUpdate one", "ProcessCompleted"}));
    EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usSuccess});
}

TEST_F(WebUpdateTest, TimeStampsAreTheServersDatesOfTheFiles) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    // Files with dates one day apart.
    const std::int64_t base = 1700000000;
    std::map<std::string, TDateTime> dates;
    for (const auto& [name, offset] : {std::pair{"a.bin", 0}, std::pair{"b.bin", 1}, std::pair{"c.bin", 2}}) {
        server.WriteFile(std::string("site/") + name, name);
        const timeval times[2] = {{base, 0}, {base + offset * 86400, 0}};
        ASSERT_EQ(::utimes((server.DocumentRoot() + "/site/" + name).c_str(), times), 0);
        ASSERT_TRUE(UtcToLocal(UnixToDateTime(base + offset * 86400), dates[name]));
    }
    server.WriteFile("site/webupdate.xml", SiteXml({{"a.bin", "r1", Append("a")}, {"b.bin", "r2", Append("b")},
                                                    {"c.bin", "r3", Append("c")}, {"missing.bin", "r4", ""}}));
    const auto version = [](TDateTime date) { return FloatToStr(date); };
    // a: recorded older, b: recorded newer, c: not recorded, missing: recorded, its date unknown.
    WriteRecord({{server.Url("/site/a.bin"), version(dates["a.bin"] - 1)},
                 {server.Url("/site/B.BIN"), version(dates["b.bin"] + 0.5)},
                 {server.Url("/site/missing.bin"), "1"}});
    answer_ = false;
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    updater->SetVersionFormat(vfTimeStamp);
    RunProcess(*updater);
    const TnvUpdateInfoList& actual = updater->ActualInfo();
    ASSERT_EQ(actual.Count(), 5);
    EXPECT_EQ(actual.Items(3)->URL(), server.Url("/site/a.bin"));
    EXPECT_EQ(actual.Items(4)->URL(), server.Url("/site/c.bin"));
    EXPECT_NEAR(ParseTimeStampVersion(actual.Items(3)->Version()), dates["a.bin"], 1e-6);
    EXPECT_NEAR(ParseTimeStampVersion(actual.Items(4)->Version()), dates["c.bin"], 1e-6);
    // The remote versions were replaced by the dates; a failed query leaves an empty one.
    EXPECT_EQ(updater->UpdateInfo().Items(3)->Version(), "");
    EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                            [](const std::string& e) { return e.rfind("Error -1 ", 0) == 0; }),
              1);
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0][0], "Version: " + actual.Items(3)->Version() + ", Size: 1 KB, URL: " +
                                  server.Url("/site/a.bin"));

    // Against an empty record every entry is new and is recorded with its date: the next process
    // finds nothing new until a file changes.
    std::filesystem::remove(RecordPath());
    server.WriteFile("site/webupdate.xml", SiteXml({{"a.bin", "", Append("a")}, {"c.bin", "", Append("c")}}));
    answer_ = true;
    events_.clear();
    RunProcess(*updater);
    EXPECT_EQ(RecordStatuses(), (std::vector<TnvUpdateStatus>{usSuccess, usSuccess}));
    EXPECT_NEAR(ParseTimeStampVersion(ReadRecord()->Items(1)->Version()), dates["c.bin"], 1e-6);
    events_.clear();
    RunProcess(*updater);
    EXPECT_EQ(events_, (std::vector<std::string>{"GetUpdateInfo", "HasUpdate ", "HasUpdate ", "NoUpdatesFound",
                                                 "ProcessCompleted"}));
}

TEST(WebUpdate, SettingsAndTheirDownloaderPassThrough) {
    TnvWebUpdate updater;
    EXPECT_EQ(updater.UpdateDir(), "./");
    EXPECT_EQ(updater.ActualUpdateInfoFile(), "lastupdate.xml");
    EXPECT_EQ(updater.VersionFormat(), vfStandard);
    EXPECT_TRUE(updater.NeedShowInfo());
    EXPECT_EQ(updater.ErrorWords(), (TStringList{"fatal", "failed", "error"}));
    EXPECT_EQ(updater.InternetAgent(), "Mozilla/4.0 (compatible; Norvane Internet Suite 7.2)");
    EXPECT_EQ(updater.TryCount(), 5);
    EXPECT_EQ(updater.TimeOut(), 5000);
    EXPECT_EQ(updater.ReconnectAfter(), 5000);
    EXPECT_EQ(updater.ThreadCount(), 5);
    EXPECT_EQ(updater.BatchSize(), 8192);
    EXPECT_EQ(updater.Port(), 0);
    EXPECT_FALSE(updater.PassiveFtpMode());
    EXPECT_FALSE(updater.IsBusy());
    updater.Stop();  // safe when idle
    // The downloader's checks apply.
    updater.SetThreadCount(11);
    updater.SetTryCount(0);
    updater.SetBatchSize(-1);
    updater.SetPort(70000);
    EXPECT_EQ(updater.ThreadCount(), 5);
    EXPECT_EQ(updater.TryCount(), 5);
    EXPECT_EQ(updater.BatchSize(), 8192);
    EXPECT_EQ(updater.Port(), 0);
    updater.SetThreadCount(2);
    updater.SetPort(8080);
    updater.SetProxyBypass(TStringList{"localhost"});
    EXPECT_EQ(updater.ThreadCount(), 2);
    EXPECT_EQ(updater.Port(), 8080);
    EXPECT_EQ(updater.ProxyBypass(), TStringList{"localhost"});
    TStringList words{"oops"};
    updater.SetErrorWords(words);
    words.Add("more");
    EXPECT_EQ(updater.ErrorWords(), TStringList{"oops"});  // a copy
}

TEST(WebUpdate, UpdateDirMovesTheRecordExceptWhileLoading) {
    const struct {
        const char* record;
        const char* dir;
        const char* moved;
    } cases[] = {
        {"lastupdate.xml", "/var/upd", "/var/upd/lastupdate.xml"},
        {"lastupdate.xml", "/var/upd/", "/var/upd/lastupdate.xml"},
        {"/old/place/record.xml", "./webupdate", "./webupdate/record.xml"},
        {"/old/record.xml", "", "record.xml"},
    };
    for (const auto& c : cases) {
        TnvWebUpdate updater;
        updater.SetActualUpdateInfoFile(c.record);
        updater.SetUpdateDir(c.dir);
        EXPECT_EQ(updater.UpdateDir(), c.dir);
        EXPECT_EQ(updater.ActualUpdateInfoFile(), c.moved) << c.dir;
    }
    TnvWebUpdate loading;
    loading.BeginLoading();
    loading.SetUpdateDir("/var/upd");
    loading.EndLoading();
    EXPECT_EQ(loading.UpdateDir(), "/var/upd");
    EXPECT_EQ(loading.ActualUpdateInfoFile(), "lastupdate.xml");
}

// ---- authenticated updates

// The SHA-256 of data in hexadecimal, made here with OpenSSL's one-shot digest.
std::string Sha256Of(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) hex += Format("%02x", digest[i]);
    return hex;
}

// Requests in the access log for path, of any status or of the given one (the downloader asks
// once without a range for the resource's information, then for the ranges: 206).
int Requests(const std::string& log, const std::string& path, const std::string& status = "") {
    const std::string start = "GET " + path + " " + (status.empty() ? "" : status + " ");
    int count = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0) ++count;
    return count;
}

// An update site signed with a key pair made for the test.
class SignedWebUpdateTest : public WebUpdateTest {
protected:
    void SetUp() override {
        WebUpdateTest::SetUp();
        NV_REQUIRE_SERVER(server_.Available(), server_.UnavailableReason());
        NV_REQUIRE_SERVER(test::HaveMinisign(), "the minisign program (Debian package minisign)");
        ASSERT_TRUE(key_.Valid());
    }

    std::string SitePath(const std::string& name) const { return server_.DocumentRoot() + "/site/" + name; }

    // Writes the list and signs it (prehashed unless legacy).
    void PublishList(const std::vector<SiteEntry>& entries, bool legacy = false) {
        server_.WriteFile("site/webupdate.xml", SiteXml(entries));
        ASSERT_TRUE(key_.Sign(SitePath("webupdate.xml"), legacy));
    }

    std::unique_ptr<TestWebUpdate> MakeSignedUpdater() {
        auto updater = MakeUpdater(server_.Url("/site/webupdate.xml"));
        updater->SetVersionFormat(vfNumber);
        updater->SetTryCount(1);
        updater->SetPublicKey(key_.PublicKeyText());
        EXPECT_TRUE(updater->IsAuthenticated());
        return updater;
    }

    std::vector<std::string> Errors() const {
        std::vector<std::string> errors;
        for (const std::string& event : events_)
            if (event.rfind("Error ", 0) == 0) errors.push_back(event);
        return errors;
    }

    NginxServer server_;
    test::TempFolder keyFolder_;
    test::MinisignKey key_{keyFolder_.Path()};
};

TEST_F(SignedWebUpdateTest, ASignedListInEitherFormIsUsedAndItsFilesInstalled) {
    const std::string one = Pattern(30000);
    server_.WriteFile("site/u1.bin", one);
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy form" : "prehashed form");
        std::filesystem::remove_all(UpdateDir());
        PublishList({{"u1.bin", "1", Append("one"), false, Sha256Of(one)}}, legacy);
        auto updater = MakeSignedUpdater();
        // Only the base64 line of the key, as a configuration may hold it.
        updater->SetPublicKey(key_.PublicKeyLine());
        events_.clear();
        RunProcess(*updater);
        EXPECT_EQ(events_, (std::vector<std::string>{"GetUpdateInfo", "HasUpdate 1", "ShowInfo", "Dialog",
                                                     "BeforeDownload u1.bin", "Progress 0", "AfterDownload u1.bin",
                                                     "RunUpdate one", "ProcessCompleted"}));
        EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), "one\n");
        EXPECT_EQ(ReadRecord()->Items(0)->Sha256(), Sha256Of(one));
    }
    // One request each time: the information's answer brings the signature.
    EXPECT_EQ(Requests(server_.AccessLog(), "/site/webupdate.xml.minisig", "200"), 2) << server_.AccessLog();
    EXPECT_EQ(Requests(server_.AccessLog(), "/site/webupdate.xml.minisig"), 2) << server_.AccessLog();
}

TEST_F(SignedWebUpdateTest, AListThatDoesNotVerifyOffersNothing) {
    const std::string one = Pattern(30000);
    server_.WriteFile("site/u1.bin", one);
    const std::vector<SiteEntry> good = {{"u1.bin", "2", Append("one"), false, Sha256Of(one)}};
    test::TempFolder otherFolder;
    test::MinisignKey otherKey(otherFolder.Path());
    ASSERT_TRUE(otherKey.Valid());
    const auto replaceLine = [&](int index, const std::string& text) {
        std::istringstream in(ReadFile(SitePath("webupdate.xml.minisig")));
        std::string out, line;
        for (int i = 0; std::getline(in, line); ++i) out += (i == index ? text : line) + "\n";
        server_.WriteFile("site/webupdate.xml.minisig", out);
    };
    const struct {
        const char* Name;
        std::function<void()> Publish;
        const char* Expected;
    } cases[] = {
        {"list changed after signing",
         [&] {
             PublishList(good);
             server_.WriteFile("site/webupdate.xml", SiteXml({{"u1.bin", "2", Append("evil"), false, Sha256Of(one)}}));
         },
         "changed after signing"},
        {"trusted comment changed", [&] { PublishList(good); replaceLine(2, "trusted comment: anything"); },
         "trusted comment"},
        {"signed with another key",
         [&] {
             server_.WriteFile("site/webupdate.xml", SiteXml(good));
             ASSERT_TRUE(otherKey.Sign(SitePath("webupdate.xml")));
         },
         "another key"},
        {"no signature",
         [&] {
             PublishList(good);
             std::filesystem::remove(SitePath("webupdate.xml.minisig"));
         },
         "has no signature"},
        {"signature not in the format", [&] { PublishList(good); replaceLine(1, "garbage"); }, "minisign format"},
        {"an entry without sha256", [&] { PublishList({{"u1.bin", "2", Append("one")}}); }, "has no sha256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(UpdateDir());
        WriteRecord({{server_.Url("/site/u0.bin"), "1", usSuccess}});
        c.Publish();
        auto updater = MakeSignedUpdater();
        events_.clear();
        RunProcess(*updater);
        const std::vector<std::string> errors = Errors();
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors.back().find(c.Expected), std::string::npos) << errors.back();
        EXPECT_EQ(errors.back().rfind("Error -1 -2 ", 0), 0u) << errors.back();
        EXPECT_EQ(std::count(events_.begin(), events_.end(), "Dialog"), 0);
        EXPECT_EQ(std::count(events_.begin(), events_.end(), "GetUpdateInfo"), 0);  // handlers never see it
        EXPECT_EQ(events_.back(), "ProcessCompleted");
        EXPECT_FALSE(FileExists(UpdateFile("u1.bin")));
        EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usSuccess});
    }
    EXPECT_EQ(Requests(server_.AccessLog(), "/site/u1.bin"), 0);
}

TEST_F(SignedWebUpdateTest, OnlyTheVerifiedListNamesMirrors) {
    const std::string body = Pattern(5 * 16384);
    server_.WriteFile("site/u.bin", body);
    server_.WriteFile("site/m/u.bin", body);
    const std::string mirror = server_.Url("/site/m/u.bin");
    const auto mirrorRequests = [&] { return Requests(server_.AccessLog(), "/site/m/u.bin", "206"); };
    // The signed list names the mirror: it serves parts.
    server_.WriteFile("site/webupdate.xml", "<updateinfo><update url=\"u.bin\" version=\"2\" sha256=\"" +
                                                Sha256Of(body) + "\" terminate=\"no\"><mirror url=\"m/u.bin\"/>"
                                                "<script><![CDATA[" + Append("u") + "]]></script></update></updateinfo>\n");
    ASSERT_TRUE(key_.Sign(SitePath("webupdate.xml"), false));
    auto updater = MakeSignedUpdater();
    RunProcess(*updater);
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), "u\n");
    EXPECT_GE(mirrorRequests(), 1);
    // A pending entry of the record that names one, where the signed list does not: the download
    // goes to the list's address alone.
    std::filesystem::remove_all(UpdateDir());
    PublishList({{"u.bin", "2", Append("u"), false, Sha256Of(body)}});
    {
        std::filesystem::create_directories(UpdateDir());
        TnvUpdateInfoList record;
        TnvUpdateInfoItem* item = record.Add();
        item->SetURL(server_.Url("/site/u.bin"));
        item->SetVersion("2");
        item->SetStatus(usDownload);
        item->Script().SetText(Append("u"));
        item->SetSha256(Sha256Of(body));
        item->SetLocalFile(UpdateFile("u.bin"));
        item->Mirrors().Add(mirror);
        record.SaveToFile(RecordPath());
    }
    const int before = mirrorRequests();
    updater = MakeSignedUpdater();
    events_.clear();
    RunProcess(*updater);
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), "u\n");
    EXPECT_EQ(mirrorRequests(), before);
}

TEST_F(SignedWebUpdateTest, PendingEntriesRunOnlyWhenAListVerifiedNowHoldsThem) {
    const std::string one = Pattern(2000);
    server_.WriteFile("site/u1.bin", one);
    const SiteEntry signedEntry{"u1.bin", "1", Append("one"), false, Sha256Of(one)};
    const struct {
        const char* Name;
        std::function<void()> Publish;
        std::string RecordedSha256;
        std::string RecordedScript;
        std::string Ran;
        const char* Refusal;  // the last error, "" for none
    } cases[] = {
        {"the list holds it", [&] { PublishList({signedEntry}); }, Sha256Of(one), Append("one"), "one\n", ""},
        {"unsigned list",
         [&] {
             server_.WriteFile("site/webupdate.xml", SiteXml({signedEntry}));
             std::filesystem::remove(SitePath("webupdate.xml.minisig"));
         },
         Sha256Of(one), Append("one"), "", "is in no update information verified now"},
        {"the list no longer holds it", [&] { PublishList({}); }, Sha256Of(one), Append("one"), "",
         "is in no update information verified now"},
        {"another script in the record", [&] { PublishList({signedEntry}); }, Sha256Of(one), Append("evil"), "",
         "is in no update information verified now"},
        {"made ready without a key", [&] { PublishList({signedEntry}); }, "", Append("one"), "",
         "is in no update information verified now"},
    };
    // Ready, or waiting for a restart that did not apply it: the same rule.
    for (const TnvUpdateStatus pending : {usReady, usWaiting}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (pending == usWaiting ? ", waiting" : ", ready"));
            std::filesystem::remove_all(UpdateDir());
            c.Publish();
            WriteRecord({{server_.Url("/site/u1.bin"), "1", pending, c.RecordedScript, false, c.RecordedSha256}});
            WriteBytes(UpdateFile("u1.bin"), one);
            auto updater = MakeSignedUpdater();
            events_.clear();
            RunProcess(*updater);
            EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), c.Ran);
            EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{*c.Refusal ? pending : usSuccess});
            EXPECT_EQ(events_.back(), "ProcessCompleted");
            const std::vector<std::string> errors = Errors();
            if (!*c.Refusal) {
                EXPECT_TRUE(errors.empty()) << errors.front();
                continue;
            }
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors.back(), "Error 0 -2 The update " + server_.Url("/site/u1.bin") + " " + c.Refusal +
                                         ": it is not run");
        }
    }
}

TEST_F(SignedWebUpdateTest, AChangedUpdateFileIsDiscardedAndDownloadedAgain) {
    const std::string one = Pattern(40000);
    std::string changed = one;
    changed[12345] ^= 1;
    server_.WriteFile("site/u1.bin", changed);
    PublishList({{"u1.bin", "2", Append("one"), false, Sha256Of(one)}});
    auto updater = MakeSignedUpdater();
    RunProcess(*updater);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], "Error 0 -2 The update file u1.bin was discarded: its SHA-256 is " + Sha256Of(changed) +
                               ", not " + Sha256Of(one));
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "AfterDownload u1.bin"), 0);
    EXPECT_FALSE(FileExists(UpdateFile("u1.bin")));
    EXPECT_FALSE(FileExists(UpdateFile("ran.txt")));
    EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usDownload});
    EXPECT_EQ(ReadRecord()->Items(0)->ResourceState().Count(), 0);

    // The publisher's file is back: the next process downloads it whole and runs it.
    server_.WriteFile("site/u1.bin", one);
    events_.clear();
    const std::string logBefore = server_.AccessLog();
    const auto linesBefore = static_cast<std::size_t>(std::count(logBefore.begin(), logBefore.end(), '\n'));
    RunProcess(*updater);
    EXPECT_TRUE(Errors().empty()) << Errors().front();
    EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), "one\n");
    EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usSuccess});
    // Every byte came from this second process: the answer that brought the information holds
    // the first part, and ranges cover the rest.
    std::istringstream lines(server_.AccessLog());
    std::string line;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; std::getline(lines, line); ++i) {
        if (i < linesBefore || line.rfind("GET /site/u1.bin 206 ", 0) != 0) continue;
        std::istringstream fields(line);
        std::string method, uri, status, sent;
        fields >> method >> uri >> status >> sent;
        bytes += std::stoll(sent);
    }
    EXPECT_EQ(bytes, 30000) << server_.AccessLog();
    EXPECT_NE(server_.AccessLog().find("GET /site/u1.bin 200 40000 range=\"-\"", logBefore.size()),
              std::string::npos);
}

// A check asks for the list only when it changed since the one kept from the last check: an
// unchanged list costs its headers alone and is taken from the kept copy, verified again.
TEST_F(SignedWebUpdateTest, AListThatDidNotChangeIsNotDownloadedAgain) {
    const std::string one = Pattern(2000);
    server_.WriteFile("site/u1.bin", one);
    for (const bool signedList : {true, false}) {
        SCOPED_TRACE(signedList ? "with a key" : "without a key");
        std::filesystem::remove_all(UpdateDir());
        PublishList({{"u1.bin", "1", Append("one"), false, Sha256Of(one)}});
        auto updater = MakeSignedUpdater();
        if (!signedList) updater->SetPublicKey("");
        RunProcess(*updater);
        ASSERT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usSuccess});

        const auto listRequests = [&](std::size_t from) {
            const std::string log = server_.AccessLog().substr(from);
            return std::vector<int>{Requests(log, "/site/webupdate.xml", "200"), Requests(log, "/site/webupdate.xml", "304"),
                                    Requests(log, "/site/webupdate.xml.minisig")};
        };
        std::size_t logSize = server_.AccessLog().size();
        events_.clear();
        RunProcess(*updater);
        EXPECT_EQ(events_, (std::vector<std::string>{"GetUpdateInfo", "HasUpdate 1", "NoUpdatesFound",
                                                     "ProcessCompleted"}));
        // Not modified: the headers of an answer without a body, no signature fetched.
        EXPECT_EQ(listRequests(logSize), (std::vector<int>{0, 1, 0})) << server_.AccessLog().substr(logSize);
        EXPECT_NE(server_.AccessLog().find("GET /site/webupdate.xml 304 0 ", logSize), std::string::npos);

        // A new list on the server is downloaded whole.
        PublishList({{"u1.bin", "1", Append("one"), false, Sha256Of(one)},
                     {"u1.bin", "2", Append("two"), false, Sha256Of(one), "u2.bin"}});
        logSize = server_.AccessLog().size();
        answer_ = false;
        events_.clear();
        RunProcess(*updater);
        answer_ = true;
        EXPECT_EQ(std::count(events_.begin(), events_.end(), "Dialog"), 1);
        EXPECT_EQ(listRequests(logSize), (std::vector<int>{1, 0, signedList ? 1 : 0}));
        if (!signedList) continue;

        // A kept copy changed on the disk fails its verification: nothing of it is used.
        std::string kept = ReadFile(UpdateFile("webupdate.xml"));
        kept.replace(kept.find("echo two"), 8, "echo evil");
        WriteBytes(UpdateFile("webupdate.xml"), kept);
        events_.clear();
        RunProcess(*updater);
        ASSERT_FALSE(Errors().empty());
        EXPECT_NE(Errors().back().find("changed after signing"), std::string::npos) << Errors().back();
        EXPECT_EQ(std::count(events_.begin(), events_.end(), "Dialog"), 0);
        EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), "one\n");
    }
}

TEST_F(SignedWebUpdateTest, AnOlderSignedListIsNotReplayed) {
    const std::string file = Pattern(1000);
    server_.WriteFile("site/u.bin", file);
    const struct {
        const char* Name;
        std::vector<std::string> Remote;
        bool Refused;
    } cases[] = {
        {"all older", {"1", "2"}, true},
        {"newest first, older", {"2", "1"}, true},
        {"up to the installed one", {"2", "3"}, false},
        {"a newer one", {"3", "4"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<SiteEntry> site;
        for (const std::string& version : c.Remote)
            site.push_back({"u.bin", version, Append(version), false, Sha256Of(file)});
        PublishList(site);
        std::filesystem::remove_all(UpdateDir());
        WriteRecord({{server_.Url("/site/u.bin"), "3", usSuccess}, {server_.Url("/site/x.bin"), "0", usFailed}});
        answer_ = false;
        auto updater = MakeSignedUpdater();
        events_.clear();
        RunProcess(*updater);
        const std::vector<std::string> errors = Errors();
        EXPECT_EQ(errors.size(), c.Refused ? 1u : 0u);
        if (c.Refused) {
            EXPECT_NE(errors[0].find("older than the installed version (2, installed 3)"), std::string::npos)
                << errors[0];
        }
        EXPECT_EQ(std::count(events_.begin(), events_.end(), "GetUpdateInfo"), c.Refused ? 0 : 1);
    }
}

TEST_F(SignedWebUpdateTest, AResumedDownloadIsCheckedWhole) {
    test::NginxOptions options;
    options.LimitRateBytesPerSecond = 64 * 1024;
    NginxServer slow(options);
    NV_REQUIRE_SERVER(slow.Available(), slow.UnavailableReason());
    const std::string big = Pattern(600000);
    slow.WriteFile("site/big.bin", big);
    slow.WriteFile("site/webupdate.xml", SiteXml({{"big.bin", "1", Append("big"), false, Sha256Of(big)}}));
    ASSERT_TRUE(key_.Sign(slow.DocumentRoot() + "/site/webupdate.xml"));
    const auto makeUpdater = [&] {
        auto updater = MakeUpdater(slow.Url("/site/webupdate.xml"));
        updater->SetVersionFormat(vfNumber);
        updater->SetPublicKey(key_.PublicKeyText());
        return updater;
    };
    // Two interrupted processes: the first left as it was, the second with a byte of its kept
    // data changed on disk.
    for (const bool damage : {false, true}) {
        SCOPED_TRACE(damage ? "kept data changed" : "kept data intact");
        std::filesystem::remove_all(UpdateDir());
        {
            auto updater = makeUpdater();
            bool started = false;
            updater->OnDownloadProgress = [&](TnvWebUpdate&, int, std::int64_t downloaded, std::int64_t) {
                started = downloaded >= 100000;
            };
            updater->Start();
            ServiceUntil([&] { return started; });
        }
        ASSERT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usDownload});
        ASSERT_GE(ReadRecord()->Items(0)->ResourceState().BytesProceed(), 100000);
        if (damage) {
            std::fstream file(UpdateFile("big.bin.nvpart"), std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(10);
            file.put(static_cast<char>(big[10] ^ 1));
        }
        auto updater = makeUpdater();
        events_.clear();
        RunProcess(*updater);
        if (!damage) {
            EXPECT_TRUE(Errors().empty()) << Errors().front();
            EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usSuccess});
            EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), "big\n");
            continue;
        }
        ASSERT_EQ(Errors().size(), 1u);
        EXPECT_NE(Errors()[0].find("big.bin was discarded"), std::string::npos) << Errors()[0];
        EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usDownload});
        EXPECT_FALSE(FileExists(UpdateFile("big.bin")));
        // The next process starts over and installs it.
        events_.clear();
        RunProcess(*updater);
        EXPECT_TRUE(Errors().empty()) << Errors().front();
        EXPECT_EQ(RecordStatuses(), std::vector<TnvUpdateStatus>{usSuccess});
        EXPECT_TRUE(ReadFile(UpdateFile("big.bin")) == big);
    }
}

// Tried as an attacker who controls the update server (its answers, names and lists) but not the
// publisher's key, or who planted links in the update folder: each case ends with nothing
// unsigned run, no file outside the update folder touched, and a clear error where it was refused.
TEST_F(SignedWebUpdateTest, AnAttackerWithoutTheKeyRunsNothingAndTouchesNothingOutside) {
    test::NginxOptions namingOptions;
    namingOptions.ContentDisposition = "attachment; filename=\"lastupdate.xml\"";
    NginxServer naming(namingOptions);
    NV_REQUIRE_SERVER(naming.Available(), naming.UnavailableReason());
    const std::string one = Pattern(3000);
    const std::string two = "2\n";
    const std::string three = "3\n";
    const std::string target = folder_.File("outside/target");
    // Random bytes do not shrink under gzip: nginx sends them compressed, without a length.
    std::string noise(4 << 20, '\0');
    for (std::size_t i = 0, x = 12345; i < noise.size(); ++i) noise[i] = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    const std::string forgedRecord =
        "<updateinfo><update url=\"" + naming.Url("/attachment/u1.bin") +
        "\" version=\"9\" status=\"ready\"><script><![CDATA[echo evil >> \"$(update)/ran.txt\"]]></script></update>"
        "</updateinfo>";
    const auto sign = [&](NginxServer& server, const std::string& path, const std::string& comment = "") {
        ASSERT_TRUE(key_.Sign(server.DocumentRoot() + path, false, comment));
    };
    const auto publishOne = [&] {
        server_.WriteFile("site/u1.bin", one);
        PublishList({{"u1.bin", "1", Append("one"), false, Sha256Of(one)}});
    };
    const auto link = [&](const std::string& name) {
        return [&, name](TnvWebUpdate&) {
            publishOne();
            std::filesystem::create_directories(UpdateDir());
            std::filesystem::create_symlink(target, UpdateFile(name));
        };
    };
    const auto replay = [&](TnvVersionFormat format) {
        return [&, format](TnvWebUpdate& updater) {
            server_.WriteFile("site/u1.bin", one);
            server_.WriteFile("site/webupdate.xml", SiteXml({{"u1.bin", "1", Append("one"), false, Sha256Of(one)}}));
            sign(server_, "/site/webupdate.xml", "timestamp:1000000000\tfile:webupdate.xml\thashed");
            TnvUpdateInfoList record;
            record.SetSignatureTime(1000000100);  // a later list was accepted
            std::filesystem::create_directories(UpdateDir());
            record.SaveToFile(RecordPath());
            updater.SetVersionFormat(format);
        };
    };
    const struct {
        const char* Name;
        std::string ListUrl;
        std::function<void(TnvWebUpdate&)> Arrange;
        std::string Ran;      // what the publisher's scripts wrote
        const char* Refusal;  // in the last error; "" when nothing is refused
    } cases[] = {
        {"the list's server names it lastupdate.xml", naming.Url("/attachment/webupdate.xml?product=x"),
         [&](TnvWebUpdate&) {
             naming.WriteFile("attachment/webupdate.xml", forgedRecord);
             WriteRecord({{naming.Url("/attachment/u0.bin"), "0", usSuccess}});
         },
         "", "has no signature"},
        {"an update's server names it lastupdate.xml", naming.Url("/attachment/webupdate.xml"),
         [&](TnvWebUpdate&) {
             naming.WriteFile("attachment/u1.bin", one);
             naming.WriteFile("attachment/webupdate.xml",
                              SiteXml({{"u1.bin?x=1", "1", Append("one"), false, Sha256Of(one)}}));
             sign(naming, "/attachment/webupdate.xml");
         },
         "one\n", ""},
        {"the server gives two updates one name", naming.Url("/attachment/webupdate.xml"),
         [&](TnvWebUpdate&) {
             naming.WriteFile("attachment/u2.bin", two);
             naming.WriteFile("attachment/u3.bin", three);
             naming.WriteFile("attachment/webupdate.xml",
                              SiteXml({{"u2.bin?a", "2", "cat \"$(update)/u2.bin\" >> \"$(update)/ran.txt\"", false,
                                        Sha256Of(two)},
                                       {"u3.bin?b", "3", "cat \"$(update)/u3.bin\" >> \"$(update)/ran.txt\"", false,
                                        Sha256Of(three)}}));
             sign(naming, "/attachment/webupdate.xml");
         },
         "2\n3\n", ""},
        {"two signed updates of one name", server_.Url("/site/webupdate.xml"),
         [&](TnvWebUpdate&) {
             server_.WriteFile("site/a/u.bin", two);
             server_.WriteFile("site/b/u.bin", three);
             PublishList({{"a/u.bin", "2", Append("two"), false, Sha256Of(two)},
                          {"b/u.bin", "3", Append("three"), false, Sha256Of(three)}});
         },
         "", "would share the file u.bin"},
        {"a link at an update file", server_.Url("/site/webupdate.xml"), link("u1.bin"), "one\n", ""},
        {"a link at the list", server_.Url("/site/webupdate.xml"), link("webupdate.xml"), "one\n", ""},
        {"a link at the signature", server_.Url("/site/webupdate.xml"), link("webupdate.xml.minisig"), "one\n", ""},
        {"a link at a partial file", server_.Url("/site/webupdate.xml"), link("u1.bin.nvpart"), "one\n", ""},
        {"a hard link at a partial file that is resumed", server_.Url("/site/webupdate.xml"),
         [&](TnvWebUpdate&) {
             publishOne();
             TnvUpdateInfoList record;
             TnvUpdateInfoItem* item = record.Add();
             item->SetURL(server_.Url("/site/u1.bin"));
             item->SetVersion("1");
             item->Script().SetText(Append("one"));
             item->SetSha256(Sha256Of(one));
             item->ResourceState().SetResourceSize(3000);
             TnvResourceStateItem* part = item->ResourceState().Add();
             part->SetBytesToProceed(3000);
             part->SetBytesProceed(1000);
             std::filesystem::create_directories(UpdateDir());
             record.SaveToFile(RecordPath());
             std::filesystem::create_hard_link(target, UpdateFile("u1.bin.nvpart"));
         },
         "one\n", ""},
        {"an older list replayed (standard)", server_.Url("/site/webupdate.xml"), replay(vfStandard), "",
         "before the list accepted last"},
        {"an older list replayed (number)", server_.Url("/site/webupdate.xml"), replay(vfNumber), "",
         "before the list accepted last"},
        {"an older list replayed (time stamp)", server_.Url("/site/webupdate.xml"), replay(vfTimeStamp), "",
         "before the list accepted last"},
        {"a list without end", server_.Url("/gzip/webupdate.xml"),
         [&](TnvWebUpdate& updater) {
             server_.WriteFile("gzip/webupdate.xml", noise);
             updater.SetMaxUpdateInfoSize(256 * 1024);
         },
         "", "is larger than 262144 bytes"},
        {"a list larger than it may be", server_.Url("/site/webupdate.xml"),
         [&](TnvWebUpdate& updater) {
             server_.WriteFile("site/webupdate.xml", noise);
             updater.SetMaxUpdateInfoSize(256 * 1024);
         },
         "", "is larger than 262144 bytes"},
        {"a signature without end", server_.Url("/gzip/webupdate.xml"),
         [&](TnvWebUpdate&) {
             server_.WriteFile("gzip/webupdate.xml", SiteXml({}));
             server_.WriteFile("gzip/webupdate.xml.minisig", noise);
         },
         "", "is larger than 4096 bytes"},
        {"a signed answer that is no update list", server_.Url("/site/webupdate.xml"),
         [&](TnvWebUpdate&) {
             server_.WriteFile("site/webupdate.xml", "<html><body>Not Found</body></html>");
             sign(server_, "/site/webupdate.xml");
         },
         "", "is not an update list"},
        {"a record that cannot be saved", server_.Url("/site/webupdate.xml"),
         [&](TnvWebUpdate& updater) {
             publishOne();
             updater.SetActualUpdateInfoFile(UpdateFile("missing/lastupdate.xml"));
         },
         "", "The update record cannot be saved"},
        {"a record that is a folder", server_.Url("/site/webupdate.xml"),
         [&](TnvWebUpdate&) {
             publishOne();
             std::filesystem::create_directories(RecordPath());
         },
         "", "cannot be read: it is not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(UpdateDir());
        std::filesystem::remove_all(folder_.File("outside"));
        std::filesystem::create_directories(folder_.File("outside"));
        WriteBytes(target, "untouched");
        const auto outside = [&] {
            std::map<std::string, std::string> files;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.Path()))
                if (entry.path().string().rfind(UpdateDir(), 0) != 0 && entry.is_regular_file())
                    files[entry.path().string()] = ReadFile(entry.path().string());
            return files;
        };
        const auto before = outside();
        auto updater = MakeUpdater(c.ListUrl);
        updater->SetVersionFormat(vfNumber);
        updater->SetTryCount(1);
        updater->SetPublicKey(key_.PublicKeyText());
        c.Arrange(*updater);
        events_.clear();
        RunProcess(*updater);
        EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), c.Ran);
        EXPECT_EQ(outside(), before);
        EXPECT_EQ(events_.back(), "ProcessCompleted");
        const std::vector<std::string> errors = Errors();
        if (!*c.Refusal) {
            EXPECT_TRUE(errors.empty()) << errors.front();
            EXPECT_EQ(RecordStatuses().back(), usSuccess);
        } else {
            ASSERT_FALSE(errors.empty());
            EXPECT_NE(errors.back().find(c.Refusal), std::string::npos) << errors.back();
        }
        // No partial file outlives a list or signature that was refused or used.
        for (const char* name : {"webupdate.xml.nvpart", "webupdate.xml.minisig.nvpart"})
            EXPECT_FALSE(std::filesystem::exists(UpdateFile(name))) << name;
    }
}

TEST_F(WebUpdateTest, ACheckWithAnIntervalRecordsItsTimeAndIsDueAnIntervalLater) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    constexpr std::int64_t kT = 1'800'000'000;
    constexpr std::int64_t kHour = 3600;
    server.WriteFile("site/webupdate.xml", SiteXml({{"u2.bin", "2", ""}}));
    auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
    updater->SetVersionFormat(vfNumber);
    updater->SetCheckInterval(kHour);
    answer_ = false;
    const struct {
        const char* name;
        std::int64_t now;
        bool check, due;
        std::int64_t lastCheck;
    } steps[] = {
        {"never checked", kT, false, true, 0},
        {"checked", kT, true, false, kT},
        {"a second before", kT + kHour - 1, false, false, kT},
        {"due", kT + kHour, false, true, kT},
        // Unchanged, the list answers 304: that is a check too.
        {"checked again", kT + kHour + 5, true, false, kT + kHour + 5},
        {"the clock set back", kT, false, true, kT + kHour + 5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        updater->Now = step.now;
        if (step.check) RunProcess(*updater);
        EXPECT_EQ(updater->IsCheckDue(), step.due);
        EXPECT_EQ(ReadRecord()->LastCheckTime(), step.lastCheck);
        const std::int64_t next = updater->NextCheckTime();
        const std::int64_t dueAt = step.due ? step.now : step.lastCheck + kHour;
        EXPECT_GE(next, dueAt);
        EXPECT_LE(next, dueAt + 360);
    }
    EXPECT_EQ(Requests(server.AccessLog(), "/site/webupdate.xml", "304"), 1);
    // An interval beyond ten years is no setting.
    updater->SetCheckInterval(MaxCheckInterval + 1);
    EXPECT_EQ(updater->CheckInterval(), kHour);
    // Without an interval nothing is due and no time is recorded.
    std::filesystem::remove_all(UpdateDir());
    updater->SetCheckInterval(0);
    RunProcess(*updater);
    EXPECT_FALSE(updater->IsCheckDue());
    EXPECT_EQ(updater->NextCheckTime(), -1);
    EXPECT_EQ(ReadRecord()->LastCheckTime(), 0);
}

TEST_F(WebUpdateTest, MirrorsServeTheUpdateAndItsHashDecides) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    // Five parts: the first address takes the first and the fourth, the mirrors the others.
    const std::string body = Pattern(5 * 16384);
    std::string other = body;
    other[30000] ^= 0x55;  // a byte in a mirror's part
    const struct {
        const char* name;
        std::string first, mirror1, mirror2;  // the files; "" for none
        bool hashed, installed;
        std::vector<std::string> mirrorRequests;  // "path status" of the mirrors, in order
    } cases[] = {
        {"mirrors that agree", body, body, body, true, true, {"/site/m1/u.bin 206", "/site/m2/u.bin 206"}},
        {"a mirror that is missing", body, "", body, true, true, {"/site/m1/u.bin 404", "/site/m2/u.bin 206"}},
        // Its bytes are caught by the hash: the file comes again from the first address alone.
        {"a mirror that disagrees", body, other, body, true, true, {"/site/m1/u.bin 206", "/site/m2/u.bin 206"}},
        {"every address disagrees", other, other, other, true, false,
         {"/site/m1/u.bin 206", "/site/m2/u.bin 206"}},
        // Without a hash nothing could tell a mirror's bytes apart: mirrors are not used.
        {"no hash", body, other, other, false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(UpdateDir());
        server.WriteFile("site/u.bin", c.first);
        std::filesystem::remove(server.DocumentRoot() + "/site/m1/u.bin");
        if (!c.mirror1.empty()) server.WriteFile("site/m1/u.bin", c.mirror1);
        server.WriteFile("site/m2/u.bin", c.mirror2);
        server.WriteFile("site/webupdate.xml",
                         "<updateinfo><update url=\"u.bin\" version=\"2\"" +
                             (c.hashed ? " sha256=\"" + Sha256Of(body) + "\"" : std::string()) +
                             "><mirror url=\"m1/u.bin\"/><mirror url=\"file:///etc/passwd\"/>"
                             "<mirror url=\"http://127.0.0.1:1/u.bin\"/><mirror url=\"" + server.Url("/site/m2/u.bin") +
                             "\"/><script><![CDATA[" + Append("u") + "]]></script></update></updateinfo>\n");
        const std::size_t logFrom = server.AccessLog().size();
        auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
        updater->SetVersionFormat(vfNumber);
        events_.clear();
        RunProcess(*updater);
        const std::vector<std::string> errors = [&] {
            std::vector<std::string> found;
            for (const std::string& event : events_)
                if (event.rfind("Error", 0) == 0) found.push_back(event);
            return found;
        }();
        EXPECT_EQ(std::count(events_.begin(), events_.end(), "RunUpdate u"), c.installed ? 1 : 0)
            << ::testing::PrintToString(events_);
        if (c.installed) {
            EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
            EXPECT_TRUE(ReadFile(UpdateFile("u.bin")) == body);
        } else {
            ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
            EXPECT_NE(errors[0].find("u.bin was discarded: its SHA-256 is"), std::string::npos) << errors[0];
            EXPECT_FALSE(FileExists(UpdateFile("u.bin")));
        }
        // The mirrors are asked once each, in the first download only.
        std::vector<std::string> mirrorRequests;
        std::istringstream lines(server.AccessLog().substr(logFrom));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string method, path, status;
            words >> method >> path >> status;
            if (path.find("/m1/") != std::string::npos || path.find("/m2/") != std::string::npos)
                mirrorRequests.push_back(path + " " + status);
        }
        std::sort(mirrorRequests.begin(), mirrorRequests.end());
        EXPECT_EQ(mirrorRequests, c.mirrorRequests);
    }
}

TEST_F(WebUpdateTest, WithoutAKeyNoSignatureIsFetchedButAGivenSha256IsStillChecked) {
    NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    const std::string one = Pattern(3000);
    server.WriteFile("site/u1.bin", one);
    const struct {
        const char* Name;
        std::string Sha256;
        std::string Ran;
    } cases[] = {
        {"no sha256", "", "one\n"},
        {"matching sha256", Sha256Of(one), "one\n"},
        {"another sha256", Sha256Of("other"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(UpdateDir());
        server.WriteFile("site/webupdate.xml", SiteXml({{"u1.bin", "1", Append("one"), false, c.Sha256}}));
        auto updater = MakeUpdater(server.Url("/site/webupdate.xml"));
        EXPECT_FALSE(updater->IsAuthenticated());
        RunProcess(*updater);
        EXPECT_EQ(ReadFile(UpdateFile("ran.txt")), c.Ran);
    }
    EXPECT_EQ(Requests(server.AccessLog(), "/site/webupdate.xml.minisig"), 0);
}

TEST(WebUpdate, APublicKeyThatIsNoKeyFailsEveryStart) {
    TnvWebUpdate updater;
    updater.SetUpdateURL("http://127.0.0.1:9/webupdate.xml");
    std::vector<std::string> events;
    updater.OnError = [&](TnvWebUpdate&, int updateNo, const std::string& error, int code) {
        events.push_back(std::to_string(updateNo) + " " + std::to_string(code) + " " + error);
    };
    updater.OnProcessCompleted = [&](TnvWebUpdate&) { events.push_back("ProcessCompleted"); };
    for (const char* key : {"RWQ not a key", "untrusted comment: x\nAAAA"}) {
        SCOPED_TRACE(key);
        updater.SetPublicKey(key);
        EXPECT_EQ(updater.PublicKey(), key);  // kept: the checks cannot be turned off by mistake
        EXPECT_FALSE(updater.IsAuthenticated());
        events.clear();
        updater.Start();
        EXPECT_EQ(events,
                  (std::vector<std::string>{"-1 -2 The public key is not a minisign public key: no update is fetched",
                                            "ProcessCompleted"}));
        EXPECT_FALSE(updater.IsBusy());
    }
    updater.SetPublicKey("  \n");  // blank: no key, no check
    EXPECT_FALSE(updater.IsAuthenticated());
}

// A switch interrupted after its exchange is finished at the engine's next start, before anything
// is fetched; the new version's ConfirmStart then records its update as a success.
TEST_F(WebUpdateTest, StartFinishesAnInterruptedSwitchAndConfirmStartRecordsItsSuccess) {
    folder_.WriteFile("app/program", "version 1");
    folder_.WriteFile("app.staging/program", "version 2");
    const std::string url = "http://127.0.0.1:1/app-2.tar.gz";
    TnvUpdateInfoList record;
    TnvUpdateInfoItem* item = record.Add();
    item->SetURL(url);
    item->SetVersion("2");
    item->SetInstall("archive");
    item->SetStatus(usWaiting);
    std::filesystem::create_directories(UpdateDir());
    record.SaveToFile(RecordPath());
    {
        TnvArchiveInstall install(AppFolder(), UpdateDir(), RecordPath());
        install.Switch().RecordStaged("2", url, true);
        // Steps: the journal, the marker, the journal, the exchange, then the journal again.
        install.Switch().OnStep = [](int step) {
            if (step == 5) throw Exception("killed");
        };
        EXPECT_THROW(install.Switch().Switch(TnvInstallKind::ikUpdate, "2", url, true), Exception);
    }
    auto updater = MakeUpdater("http://127.0.0.1:1/webupdate.xml");
    updater->Start();
    EXPECT_EQ(folder_.ReadFile("app/program"), "version 2");
    EXPECT_EQ(folder_.ReadFile("app.previous/program"), "version 1");
    EXPECT_FALSE(std::filesystem::exists(folder_.File("app.staging")));
    updater->Stop();
    ServiceUntil([&] { return !updater->IsBusy(); });
    EXPECT_TRUE(updater->ConfirmStart());
    EXPECT_EQ(updater->ActualInfo().Items(0)->Status(), usSuccess);
    EXPECT_FALSE(updater->ConfirmStart());
}

}  // namespace
}  // namespace nv
