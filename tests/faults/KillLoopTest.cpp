// nvget and nvupdate are killed with SIGKILL at random moments, a bounded number of times, and
// run again: a file under its final name is always the exact file, the records they keep always
// load, and the last run completes. The seed is printed; NV_FAULT_SEED=<seed> replays a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "norvane/download/nvResourceStateList.h"
#include "support/PollUntil.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempFolder.h"
#include "support/TestData.h"
#include "tools/nvgetResume.h"
#include "norvane/webupdate/nvUpdateInfo.h"
#include "norvane/webupdate/nvXmlUtils.h"

extern char** environ;

namespace nv {
namespace {

using test::Pattern;
using test::ReadFile;
using test::ScriptedAnswer;
using test::ScriptedHttpServer;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The seed of this run: NV_FAULT_SEED when set, otherwise a fresh one; printed either way.
unsigned Seed(const char* test) {
    const char* given = std::getenv("NV_FAULT_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::cout << "[faults] " << test << ": seed " << seed << " (replay with NV_FAULT_SEED=" << seed << ")\n";
    return seed;
}

// A program started with stdin from /dev/null and its output appended to a log.
class Program {
public:
    Program(const std::string& path, std::vector<std::string> arguments, const std::string& log) {
        arguments.insert(arguments.begin(), path);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return pid_ > 0; }
    // Kills it; true when it was still running, so that the kill struck.
    bool Kill() {
        ::kill(pid_, SIGKILL);
        return Wait() == 128 + SIGKILL;
    }
    // The exit code, or 128 + the signal that ended it.
    int Wait() {
        if (!ended_) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            ended_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return code_;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int code_ = -1;
};

// Each version of the served file differs from the others in every 101st byte.
std::string Version(const std::string& base, int version) {
    std::string body = base;
    for (std::size_t i = 0; i < body.size(); i += 101) body[i] = static_cast<char>(body[i] + version);
    return body;
}

// Sent slowly enough that kills land before, during and after the transfer.
ScriptedAnswer SlowFileAnswer(const std::string& body, int version) {
    ScriptedAnswer answer{200, {{"Content-Type", "application/octet-stream"},
                                {"ETag", "\"v" + std::to_string(version) + "\""}}, body};
    answer.TrickleBytes = 16384;
    answer.TrickleIntervalMs = 4;
    return answer;
}

// Waits before a kill. Later trials kill at a random moment of the run, which may also come after
// its end; the first kill comes while the program is surely at work: just after the server has
// seen its first request for `path`, whose trickled answer takes longer than that pause.
void PauseBeforeKill(int trial, const ScriptedHttpServer& server, std::string_view path, std::mt19937& random,
                     int longestPauseMs) {
    if (trial == 1) {
        EXPECT_TRUE(test::PollUntil([&] { return server.RequestCount(path) > 0; }, std::chrono::seconds(10),
                                    std::chrono::milliseconds(1)));
        longestPauseMs = 20;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, longestPauseMs)(random)));
}

class KillLoopTest : public ::testing::Test {
protected:
    // The folder of the command file of nvupdate's scripts: one of the test's own.
    std::string AppFolder() const {
        std::filesystem::create_directories(folder_.File("app"));
        return folder_.File("app");
    }
    test::TempFolder folder_;
    std::string Log() const { return ReadFile(folder_.File("log.txt")); }
};

TEST_F(KillLoopTest, NvgetKilledAtRandomEndsWithTheExactFile) {
    const unsigned seed = Seed("nvget kill loop");
    SCOPED_TRACE("NV_FAULT_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    ScriptedHttpServer server;
    const std::string base = Pattern(1024 * 1024 + 13);
    int version = 1;
    std::string body = Version(base, version);
    server.Script("/file.bin", SlowFileAnswer(body, version));
    const std::string url = server.Url("/file.bin");
    const std::string out = folder_.File("file.bin");
    const std::vector<std::string> arguments = {"-q", "-n", "4", "-t", "3", "-r", "10", "-T", "5000", "-o", out, url};

    const int trials = 16;
    int kills = 0, changes = 0;
    for (int trial = 1; trial <= trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Now and then the file changes between two runs.
        if (std::uniform_int_distribution<int>(0, 4)(random) == 0) {
            body = Version(base, ++version);
            server.Script("/file.bin", SlowFileAnswer(body, version));
            ++changes;
        }
        Program nvget(NVGET_PATH, arguments, folder_.File("log.txt"));
        ASSERT_TRUE(nvget.Started());
        PauseBeforeKill(trial, server, "/file.bin", random, 700);
        if (nvget.Kill()) {
            ++kills;
        } else {
            EXPECT_EQ(nvget.Wait(), 0) << Log();
        }
        // Only a complete file has the final name, and it is the version being served. (A kill
        // between the rename and the record's removal may leave the record beside it.)
        if (Exists(out)) {
            EXPECT_TRUE(ReadFile(out) == body) << "a wrong file under the final name";
            std::filesystem::remove(out);  // the next trial starts over
        }
        if (Exists(out + ".nvget")) {
            TnvResourceStateList parts;
            EXPECT_TRUE(TResumeRecord(out).Load(url, parts)) << ReadFile(out + ".nvget");
        }
        if (HasFailure()) break;
    }
    Program last(NVGET_PATH, arguments, folder_.File("log.txt"));
    ASSERT_EQ(last.Wait(), 0) << Log();
    EXPECT_TRUE(ReadFile(out) == body);
    EXPECT_FALSE(Exists(out + ".nvget"));
    EXPECT_FALSE(Exists(out + ".nvpart"));
    std::cout << "[faults] nvget: " << trials << " trials, " << kills << " kills during a transfer, "
              << changes << " file changes between runs\n";
    EXPECT_GT(kills, 0);
}

std::string UpdateList(int version) {
    const std::string v = std::to_string(version);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updateinfo>\n  <update url=\"u" + v +
           ".bin\" version=\"" + v + "\" size=\"1 MB\">\n    <description>version " + v +
           "</description>\n    <script><![CDATA[echo " + v + " >> \"$(update)/ran.txt\"]]></script>\n"
           "  </update>\n</updateinfo>\n";
}

TEST_F(KillLoopTest, NvupdateKilledAtRandomKeepsItsRecordLoadable) {
    const unsigned seed = Seed("nvupdate kill loop");
    SCOPED_TRACE("NV_FAULT_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    ScriptedHttpServer server;
    const std::string base = Pattern(1024 * 1024);
    int version = 1;
    const auto publish = [&] {
        const std::string v = std::to_string(version);
        server.Script("/site/webupdate.xml", ScriptedAnswer{200, {{"Content-Type", "text/xml"}}, UpdateList(version)});
        server.Script("/site/u" + v + ".bin", SlowFileAnswer(Version(base, version), version));
    };
    publish();
    const std::string updateFolder = folder_.File("upd");
    const std::string record = updateFolder + "/lastupdate.xml";
    const std::vector<std::string> apply = {"-q", "--url", server.Url("/site/webupdate.xml"), "--dir", updateFolder, "--app", AppFolder(),
                                            "--version-format", "number", "-t", "3", "apply", "--yes"};

    const int trials = 12;
    int kills = 0;
    for (int trial = 1; trial <= trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        Program nvupdate(NVUPDATE_PATH, apply, folder_.File("log.txt"));
        ASSERT_TRUE(nvupdate.Started());
        PauseBeforeKill(trial, server, "/site/u" + std::to_string(version) + ".bin", random, 1200);
        if (nvupdate.Kill()) {
            ++kills;
        } else {
            EXPECT_EQ(nvupdate.Wait(), 0) << Log();
            ++version;  // installed: the next trial has a new one to fetch
            publish();
        }
        if (Exists(record)) {
            TnvXmlDocument document;
            EXPECT_TRUE(document.LoadFromFile(record)) << "the update record does not load:\n" << ReadFile(record);
        }
        if (HasFailure()) break;
    }
    Program last(NVUPDATE_PATH, apply, folder_.File("log.txt"));
    ASSERT_EQ(last.Wait(), 0) << Log();
    TnvUpdateInfoList entries;
    entries.LoadFromFile(record);
    ASSERT_GT(entries.Count(), 0) << ReadFile(record);
    const TnvUpdateInfoItem* newest = entries.Items(entries.Count() - 1);
    EXPECT_EQ(newest->Version(), std::to_string(version));
    EXPECT_EQ(newest->Status(), usSuccess);
    std::cout << "[faults] nvupdate: " << trials << " trials, " << kills << " kills during a run\n";
    EXPECT_GT(kills, 0);
}

// Killed in the middle of a download, nvupdate resumes from the ranges it saved while the file
// came in: the next run asks only for what they do not hold, and installs the exact file.
TEST_F(KillLoopTest, NvupdateKilledMidDownloadAsksOnlyForTheMissingRanges) {
    ScriptedHttpServer server;
    const std::string body = Pattern(1024 * 1024);
    ScriptedAnswer file{200, {{"Content-Type", "application/octet-stream"}, {"ETag", "\"v1\""}}, body};
    file.TrickleBytes = 1024;
    file.TrickleIntervalMs = 20;  // about 50 KB/s for each connection: some seconds in all
    server.Script("/site/webupdate.xml", ScriptedAnswer{200, {{"Content-Type", "text/xml"}}, UpdateList(1)});
    server.Script("/site/u1.bin", file);
    const std::string updateFolder = folder_.File("upd");
    const std::string record = updateFolder + "/lastupdate.xml";
    const std::vector<std::string> apply = {"-q", "--url", server.Url("/site/webupdate.xml"), "--dir", updateFolder, "--app", AppFolder(),
                                            "--version-format", "number", "apply", "--yes"};
    const auto savedBytes = [&] {
        TnvUpdateInfoList entries;
        entries.LoadFromFile(record);
        return entries.Count() == 1 ? entries.Items(0)->ResourceState().BytesProceed() : 0;
    };
    {
        Program nvupdate(NVUPDATE_PATH, apply, folder_.File("log.txt"));
        ASSERT_TRUE(nvupdate.Started());
        ASSERT_TRUE(test::PollUntil([&] { return savedBytes() > 0; }, std::chrono::seconds(20),
                                    std::chrono::milliseconds(20)))
            << Log();
        ASSERT_TRUE(nvupdate.Kill()) << "it ended before the kill:\n" << Log();
    }
    const std::int64_t saved = savedBytes();
    ASSERT_GT(saved, 0);
    ASSERT_LT(saved, static_cast<std::int64_t>(body.size()));
    ASSERT_TRUE(Exists(updateFolder + "/u1.bin.nvpart")) << "killed after the download was complete";
    const std::size_t requestsBefore = server.Requests().size();

    Program last(NVUPDATE_PATH, apply, folder_.File("log.txt"));
    ASSERT_EQ(last.Wait(), 0) << Log();
    EXPECT_TRUE(ReadFile(updateFolder + "/u1.bin") == body);
    EXPECT_EQ(ReadFile(updateFolder + "/ran.txt"), "1\n");
    // The ranges asked for after the kill add up to what the record did not hold.
    std::int64_t asked = 0;
    const auto requests = server.Requests();
    for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
        const std::string range = requests[i].Header("Range");
        if (requests[i].Path != "/site/u1.bin" || range.empty()) continue;
        long long first = 0, lastByte = 0;
        ASSERT_EQ(std::sscanf(range.c_str(), "bytes=%lld-%lld", &first, &lastByte), 2) << range;
        asked += lastByte - first + 1;
    }
    EXPECT_EQ(asked, static_cast<std::int64_t>(body.size()) - saved);
}

}  // namespace
}  // namespace nv
