// End-to-end tests of the nvget program against real servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Base64.h"
#include "support/FtpServer.h"
#include "support/NginxServer.h"
#include "support/PollUntil.h"
#include "support/PseudoTerminal.h"
#include "support/RequireServer.h"
#include "support/ScopedEnvironment.h"
#include "support/ScriptedHttpServer.h"
#include "support/SilentServer.h"
#include "support/TempFolder.h"
#include "support/TestData.h"
#include "support/TinyProxy.h"

// Handed to posix_spawn, so nvget inherits the test's environment as it stands at that moment;
// this is how passwords, proxies, HOME and TMPDIR reach it. It is declared outside the unnamed
// namespace so that it names the C library's variable.
extern char** environ;

namespace {

using nv::test::Pattern;
using nv::test::ReadFile;

// access() follows links, so a dangling symbolic link counts as absent here; the tests that plant
// links use lstat() to look at the link itself.
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// nvget started in the background with its output in a file, and its input from `input` when
// given (a terminal, for a prompt); its standard output goes to `output` when given.
struct Process {
    // The tests send their signals to this id between the constructor and Wait().
    pid_t pid = -1;
    // Starts nvget and returns at once. There is no destructor that waits, so each Process needs
    // one call of Wait() to reap its child, also after a kill().
    Process(std::vector<std::string> arguments, const std::string& log,
            const std::string& input = "", const std::string& output = "") {
        // Done before the pointers below are taken: an insertion moves the strings and would leave
        // argv pointing at their old places. The vector is the constructor's own copy, so the
        // pointers hold until posix_spawn returns.
        arguments.insert(arguments.begin(), NVGET_PATH);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Opened for reading and writing as a terminal is, and with O_NOCTTY so that it does not
        // become the controlling terminal. Without an input the child keeps the test's own
        // standard input.
        if (!input.empty())
            posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDWR | O_NOCTTY, 0);
        // Standard output and standard error open the log separately, each with its own offset;
        // O_APPEND keeps one from writing over the other. It also means that a second run adds to
        // the same log, so a test that must see one run alone removes the file or names another.
        posix_spawn_file_actions_addopen(&actions, 1, (output.empty() ? log : output).c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Messages go to the log even when standard output is sent elsewhere, which keeps them out
        // of data written with "-o -".
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn(&pid, NVGET_PATH, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Blocks until the child ends. A normal exit gives its code; death by a signal gives 128 plus
    // the signal's number, so SIGKILL (9) shows as 137 and cannot be taken for one of nvget's own
    // small codes.
    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// One run from start to end, with both outputs in the log and no input of its own.
int RunNvget(const std::vector<std::string>& arguments, const std::string& log) { return Process(arguments, log).Wait(); }

// GoogleTest makes a new fixture object for each test, so each has a folder, and with it a log,
// that no other test has touched. Names given to Path() are joined to the folder and nothing is
// created for them.
class NvgetTest : public ::testing::Test {
protected:
    nv::test::TempFolder folder_;
    std::string Path(const std::string& name) const { return folder_.Path() + "/" + name; }
    // Everything written to log.txt since it was last removed, which may cover several runs of
    // nvget.
    std::string Log() const { return ReadFile(Path("log.txt")); }
};

// Downloads the same file twice, once to a name given with -o and once into a folder that does not
// exist yet, where the name comes from the URL.
TEST_F(NvgetTest, DownloadsAFileExactly) {
    nv::test::NginxServer nginx;
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    // 3145745 bytes: the 17 beyond 3 MiB keep the size off a power-of-two boundary, and it does
    // not divide evenly by the 3 of the second run, so uneven parts are covered.
    const std::string body = Pattern(3 * 1024 * 1024 + 17);
    nginx.WriteFile("data.bin", body);
    EXPECT_EQ(RunNvget({"-q", "-o", Path("out.bin"), nginx.Url("/data.bin")}, Path("log.txt")), 0) << Log();
    // The comparison is wrapped in EXPECT_TRUE because EXPECT_EQ would print megabytes of binary
    // data on a failure.
    EXPECT_TRUE(ReadFile(Path("out.bin")) == body);
    EXPECT_FALSE(Exists(Path("out.bin.nvget")));
    // Into a folder, named after the URL.
    EXPECT_EQ(RunNvget({"-q", "-n", "3", "-d", Path("dir"), nginx.Url("/data.bin")}, Path("log.txt")), 0) << Log();
    EXPECT_TRUE(ReadFile(Path("dir/data.bin")) == body);
}

// The resume record is saved about once a second: a download done sooner writes none, and is
// spared its synced write.
TEST_F(NvgetTest, AQuickDownloadWritesNoResumeRecord) {
    nv::test::NginxServer nginx;
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    const std::string body = Pattern(300 * 1000);
    nginx.WriteFile("quick.bin", body);
    // Non-blocking, so that the read loop below ends when the queue is empty instead of waiting
    // for another event.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watching starts before nvget does, so a file that exists for a moment and is removed again
    // still leaves its event. IN_MOVED_TO adds files that are written under another name and
    // renamed into place.
    ASSERT_GE(inotify_add_watch(watch, folder_.Path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const auto start = std::chrono::steady_clock::now();
    const int exitCode =
        RunNvget({"-q", "-o", Path("quick.bin"), nginx.Url("/quick.bin")}, Path("log.txt"));
    EXPECT_EQ(exitCode, 0) << Log();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(ReadFile(Path("quick.bin")) == body);
    std::vector<std::string> created;
    // The buffer is read as inotify_event structures, so it needs their alignment; a plain char
    // array does not promise it.
    alignas(inotify_event) char events[8192];
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (const char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0) created.emplace_back(event->name);
            // Events vary in length: the fixed structure is followed by len bytes of name, padding
            // included. Stepping by the structure alone would land inside a name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    // Shows that the watch worked. Without the partial file in the list, the absence of a record
    // below would prove nothing.
    EXPECT_NE(std::find(created.begin(), created.end(), "quick.bin.nvpart"), created.end());
    // A machine slow enough to take a second over it saves the record, rightly.
    if (took < std::chrono::milliseconds(900)) {
        for (const auto& name : created) EXPECT_EQ(name.find(".nvget"), std::string::npos) << name;
    }
}

// A part of a resume record: "part POS TO_PROCEED PROCEED".
struct SavedPart {
    // pos is the part's first byte in the file, toProceed its length and proceed how many bytes
    // from pos on are done, so the next byte wanted is pos + proceed. "part 0 100000 10000" leaves
    // bytes 10000 to 99999.
    long long pos = 0, toProceed = 0, proceed = 0;
};

// A 2 MiB download from a server that sends 256 KiB a second per connection, with nvget killed
// once it has saved its resume record, about a second in.
class NvgetKilledTest : public NvgetTest {
protected:
    void SetUp() override {
        nv::test::NginxOptions options;
        // With four connections the server sends 1 MiB a second in all, so the 2 MiB take about
        // two seconds. The record is saved about a second in, when a good part of the data is
        // still to come.
        options.LimitRateBytesPerSecond = 256 * 1024;
        nginx_ = std::make_unique<nv::test::NginxServer>(options);
        NV_REQUIRE_SERVER(nginx_->Available(), nginx_->UnavailableReason());
        nginx_->WriteFile("slow.bin", body_);
    }
    // Both runs use these same arguments: the second must name the same output and URL as the
    // first to find its record and continue it.
    std::vector<std::string> Arguments() const {
        return {"-q", "-n", "4", "-o", out_, nginx_->Url("/slow.bin")};
    }
    // The parts of the record nvget left.
    std::vector<SavedPart> KillOnceTheRecordIsSaved() {
        Process first(Arguments(), Path("log.txt"));
        // The wait ends as soon as the record exists, which is while the slow server still has
        // data to send.
        EXPECT_TRUE(nv::test::PollUntil([&] { return Exists(out_ + ".nvget"); })) << Log();
        // SIGKILL cannot be caught, so nvget gets no chance to save or tidy anything: what is left
        // is the record as it was last written and the partial file.
        kill(first.pid, SIGKILL);
        // The process must be gone before the record is read, or the file could still change under
        // the reader.
        first.Wait();
        std::istringstream record(ReadFile(out_ + ".nvget"));
        std::vector<SavedPart> parts;
        // Reads the record word by word and passes over everything up to the next "part", whose
        // three numbers follow it. A missing record gives an empty list, which the callers check
        // for.
        for (std::string word; record >> word;) {
            if (word != "part") continue;
            SavedPart part;
            record >> part.pos >> part.toProceed >> part.proceed;
            parts.push_back(part);
        }
        return parts;
    }
    // Made in SetUp() rather than as a plain member, because the rate limit has to be in the
    // options when the server is constructed.
    std::unique_ptr<nv::test::NginxServer> nginx_;
    const std::string body_ = Pattern(2 * 1024 * 1024);
    // Path() needs folder_, which is ready here because the base class is constructed before the
    // members of this one.
    const std::string out_ = Path("slow.bin");
};

// Works out from the record which ranges the second run has to ask for, then looks for exactly
// those in the server's access log.
TEST_F(NvgetKilledTest, ResumesEachPartWhereItStopped) {
    std::vector<std::string> expected;
    long long resumed = 0;
    for (const SavedPart& part : KillOnceTheRecordIsSaved()) {
        resumed += part.proceed;
        // A finished part needs no request. For the others the range starts after the bytes
        // already done and its end is inclusive: pos 524288, length 524288 and 262144 done give
        // "bytes=786432-1048575".
        if (part.proceed < part.toProceed)
            expected.push_back("range=\"bytes=" + std::to_string(part.pos + part.proceed) + "-" +
                               std::to_string(part.pos + part.toProceed - 1) + "\"");
    }
    // With no ranges to look for, the loop at the end would pass without checking anything.
    ASSERT_FALSE(expected.empty()) << "nothing left to resume";
    // The access log covers both runs. A part with no progress would have the same range in each,
    // so some progress is needed for a range to be proof of resuming.
    EXPECT_GT(resumed, 0) << "the record holds no progress";

    EXPECT_EQ(RunNvget(Arguments(), Path("log.txt")), 0) << Log();
    EXPECT_TRUE(ReadFile(out_) == body_);
    EXPECT_FALSE(Exists(out_ + ".nvget"));
    const std::string access = nginx_->AccessLog();
    for (const auto& range : expected) EXPECT_NE(access.find(range), std::string::npos) << range << "\n" << access;
}

// A power cut can keep written data from the disk while the synced record counts it: the lost
// bytes read back as a hole of the partial file. Such bytes are downloaded again, not left as
// zeros in a file called complete. The hole is punched into the first part of a genuine record.
TEST_F(NvgetKilledTest, BytesTheRecordCountsButTheFileLostAreDownloadedAgain) {
    const std::vector<SavedPart> parts = KillOnceTheRecordIsSaved();
    ASSERT_FALSE(parts.empty());
    ASSERT_EQ(parts[0].pos, 0);
    // The hole will cover bytes 4096 to 8191, so the record must count at least the first 8192
    // bytes as done; otherwise the hole would lie in data that is still to be downloaded anyway.
    ASSERT_GE(parts[0].proceed, 8192) << ReadFile(out_ + ".nvget");
    const int fd = open((out_ + ".nvpart").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Linux requires FALLOC_FL_KEEP_SIZE together with FALLOC_FL_PUNCH_HOLE. The file keeps its
    // length and the range reads back as zeros, so neither the size nor a read error gives the
    // loss away.
    ASSERT_EQ(fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 4096, 4096), 0)
        << strerror(errno);
    close(fd);

    EXPECT_EQ(RunNvget(Arguments(), Path("log.txt")), 0) << Log();
    EXPECT_TRUE(ReadFile(out_) == body_) << "the lost bytes were left as they were";
    // The request starts at the beginning of the hole, not at the position the record gives, so
    // the loss was noticed before the download went on.
    EXPECT_NE(nginx_->AccessLog().find("range=\"bytes=4096-"), std::string::npos)
        << nginx_->AccessLog();
}

// Interrupts a download that is waiting on a stalled server, and checks the exit code, the message
// to the user and that the record outlives the process.
TEST_F(NvgetTest, InterruptKeepsTheRecordAndSaysSo) {
    nv::test::ScriptedHttpServer server;
    nv::test::ScriptedAnswer stalled{200, {{"Content-Type", "application/octet-stream"}}, Pattern(100000)};
    stalled.Fault = nv::test::BodyFault::Stall;
    stalled.FaultAfterBytes = 10000;
    server.Script("/stall.bin", stalled);
    const std::string out = Path("stall.bin");
    // With a 4 s time-out a read hands over what it holds after 2 s: the record then shows the
    // 10000 bytes nvget has, and the interrupt comes while the download waits for the rest.
    Process run({"-n", "1", "-T", "4000", "-o", out, server.Url("/stall.bin")}, Path("log.txt"));
    // The server has sent its 10000 bytes once this returns, but nvget may not have stored them
    // yet; the poll for the record below covers that second half.
    ASSERT_TRUE(server.WaitUntilStalled("/stall.bin"));
    EXPECT_TRUE(nv::test::PollUntil(
        [&] { return ReadFile(out + ".nvget").find("part 0 100000 10000") != std::string::npos; }));
    kill(run.pid, SIGINT);
    // 130 is also what Wait() gives for a process killed by SIGINT (128 + 2), so the code alone
    // does not show that nvget handled the signal. The message checked next does.
    EXPECT_EQ(run.Wait(), 130);
    EXPECT_NE(Log().find("nvget: interrupted; run the same command again to resume\n"),
              std::string::npos)
        << Log();
    EXPECT_NE(ReadFile(out + ".nvget").find("part 0 100000 10000"), std::string::npos);
}

// Interrupts a download at 10000 of 100000 bytes, then runs it again with the remote file either
// the same or changed. The ETag is kept in the record; the unchanged file is continued and the
// changed one is fetched anew, each with its own message.
TEST_F(NvgetTest, ResumesOnlyTheSameVersionAndSaysWhichHappened) {
    const std::string first = Pattern(100000);
    std::string second = first;
    // The changed version has the same size, so the length cannot give it away. Every 101st byte
    // is inverted, 100 of them within the first 10000, so a file that kept the old beginning would
    // differ from the new one.
    for (std::size_t i = 0; i < second.size(); i += 101) second[i] = static_cast<char>(~second[i]);
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        nv::test::ScriptedHttpServer server;
        nv::test::ScriptedAnswer stalled{200, {{"Content-Type", "application/octet-stream"}, {"ETag", "\"one\""}}, first};
        stalled.Fault = nv::test::BodyFault::Stall;
        stalled.FaultAfterBytes = 10000;
        server.Script("/v.bin", stalled);
        const std::string out = Path(changed ? "changed.bin" : "same.bin");
        // A read hands over what it holds after half the time-out: the 10000 bytes before the
        // stall arrive as data, and the record is written with them.
        Process run({"-n", "1", "-t", "1", "-T", "4000", "-o", out, server.Url("/v.bin")}, Path("log.txt"));
        EXPECT_TRUE(nv::test::PollUntil(
            [&] { return ReadFile(out + ".nvget").find("part 0 100000 10000") != std::string::npos; }));
        kill(run.pid, SIGINT);
        EXPECT_EQ(run.Wait(), 130);
        const std::string record = ReadFile(out + ".nvget");
        EXPECT_NE(record.find("etag \"one\""), std::string::npos) << record;
        EXPECT_NE(record.find("part 0 100000 10000"), std::string::npos) << record;

        // Replaces the stalling answer with a whole one under the same path, so the second run can
        // finish; the ETag and the body change together.
        server.Script("/v.bin", nv::test::ScriptedAnswer{200,
                                                         {{"Content-Type", "application/octet-stream"},
                                                          {"ETag", changed ? "\"two\"" : "\"one\""}},
                                                         changed ? second : first});
        // A log of its own, so that the messages looked for below can come from the second run
        // alone.
        const std::string log = Path(changed ? "changed.txt" : "same.txt");
        EXPECT_EQ(RunNvget({"-n", "1", "-o", out, server.Url("/v.bin")}, log), 0) << ReadFile(log);
        EXPECT_TRUE(ReadFile(out) == (changed ? second : first));
        const std::string said = ReadFile(log);
        EXPECT_EQ(said.find("resuming") != std::string::npos, !changed) << said;
        EXPECT_EQ(said.find("remote file changed") != std::string::npos, changed) << said;
        // A changed file comes whole with its information; the same one is asked for the rest.
        const auto requests = server.Requests();
        ASSERT_FALSE(requests.empty());
        // The unchanged file is asked for from byte 0 + 10000 to its last byte, 99999. Header()
        // gives "" when there is no such header, so the other case demands a request without a
        // Range.
        EXPECT_EQ(requests.back().Header("Range"), changed ? "" : "bytes=10000-99999");
    }
}

// The output already exists as the user's file. A download that breaks off must not touch it, and
// a complete one replaces it and leaves neither the partial file nor the record behind.
TEST_F(NvgetTest, AFailedDownloadLeavesTheUsersFileAsItWas) {
    nv::test::ScriptedHttpServer server;
    nv::test::ScriptedAnswer dropping{200, {{"Content-Type", "application/octet-stream"}}, Pattern(200000)};
    dropping.Fault = nv::test::BodyFault::Drop;
    dropping.FaultAfterBytes = 1000;
    server.Script("/f.bin", dropping);
    const std::string out = Path("mine.bin");
    std::ofstream(out, std::ios::binary) << "the user's own file";
    // The connection closes after 1000 of 200000 bytes, and with -t 1 that single try decides: the
    // run fails with 4 and nothing takes the place of the user's file.
    EXPECT_EQ(RunNvget({"-q", "-t", "1", "-o", out, server.Url("/f.bin")}, Path("log.txt")), 4) << Log();
    EXPECT_EQ(ReadFile(out), "the user's own file");
    // Once the data is complete it replaces the file, which the user named.
    server.Script("/f.bin", nv::test::ScriptedAnswer{200, {{"Content-Type", "application/octet-stream"}}, Pattern(200000)});
    EXPECT_EQ(RunNvget({"-q", "-o", out, server.Url("/f.bin")}, Path("log.txt")), 0) << Log();
    EXPECT_TRUE(ReadFile(out) == Pattern(200000));
    EXPECT_FALSE(Exists(out + ".nvpart"));
    EXPECT_FALSE(Exists(out + ".nvget"));
}

// When the name comes from the URL or from Content-Disposition rather than from -o, an existing
// file is kept and the new one gets a number in its name, unless --overwrite is given.
TEST_F(NvgetTest, NamesFromTheServerNeverReplaceAFile) {
    nv::test::ScriptedHttpServer server;
    server.Script("/data.bin", nv::test::ScriptedAnswer{200, {{"Content-Type", "application/octet-stream"}}, "new"});
    server.Script("/get", nv::test::ScriptedAnswer{200,
                                                    {{"Content-Type", "text/plain"},
                                                     {"Content-Disposition", "attachment; filename=\".bashrc\""}},
                                                    "echo owned"});
    ASSERT_EQ(mkdir(Path("dl").c_str(), 0755), 0);
    std::ofstream(Path("dl/data.bin")) << "old";
    EXPECT_EQ(RunNvget({"-q", "-d", Path("dl"), server.Url("/data.bin")}, Path("log.txt")), 0) << Log();
    EXPECT_EQ(ReadFile(Path("dl/data.bin")), "old");
    EXPECT_EQ(ReadFile(Path("dl/data1.bin")), "new");  // the suite's unique-name rule
    EXPECT_EQ(RunNvget({"-q", "--overwrite", "-d", Path("dl"), server.Url("/data.bin")}, Path("log.txt")), 0) << Log();
    EXPECT_EQ(ReadFile(Path("dl/data.bin")), "new");
    // A hidden file's name is refused.
    EXPECT_EQ(RunNvget({"-q", "-d", Path("dl"), server.Url("/get?x=1")}, Path("log.txt")), 3) << Log();
    EXPECT_FALSE(Exists(Path("dl/.bashrc")));
}

// A password given in the URL and a control sequence in the server's file name are followed to the
// places they could come out: the log, the record's name and the record's content. The download is
// stalled and interrupted so that a record is left to look at.
TEST_F(NvgetTest, SecretsAndServerTextStayOffTheTerminalAndTheRecord) {
    nv::test::ScriptedHttpServer server;
    nv::test::ScriptedAnswer stalled{200,
                                     {{"Content-Type", "application/octet-stream"},
                                      {"Content-Disposition", "attachment; filename=\"a\x1b[31mb.bin\""}},
                                     Pattern(100000)};
    stalled.Fault = nv::test::BodyFault::Stall;
    stalled.FaultAfterBytes = 10000;
    nv::test::AuthRequirement auth;
    auth.BasicRealm = "files";
    auth.User = "user";
    auth.Password = "s3cret";
    stalled.ServerAuth = auth;
    server.Script("/s.bin", stalled);
    std::string url = server.Url("/s.bin?v=1");
    url.insert(url.find("://") + 3, "user:s3cret@");
    Process run({"-n", "1", "-T", "4000", "-d", Path("dl"), url}, Path("log.txt"));
    // The escape character has become "_", while the printable rest of the sequence stays in the
    // name.
    const std::string record = Path("dl/a_[31mb.bin.nvget");  // no control character in a name either
    EXPECT_TRUE(nv::test::PollUntil([&] { return ReadFile(record).find("part 0 100000 10000") != std::string::npos; }));
    kill(run.pid, SIGINT);
    EXPECT_EQ(run.Wait(), 130) << Log();
    // Collected for the failure message: if the record has another name than expected, the listing
    // shows which.
    std::string listing;
    for (const auto& entry : std::filesystem::directory_iterator(Path("dl"))) listing += entry.path().filename().string() + "\n";
    ASSERT_TRUE(Exists(record)) << Log() << listing;
    struct stat status {};
    ASSERT_EQ(stat(record.c_str(), &status), 0);
    // The mode is exact: readable and writable by the owner, with nothing for the group or others.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(record).find("s3cret"), std::string::npos) << ReadFile(record);
    // The record keeps the user name in the URL but not the password.
    EXPECT_NE(ReadFile(record).find("url http://user@127.0.0.1"), std::string::npos) << ReadFile(record);
    EXPECT_EQ(Log().find("s3cret"), std::string::npos) << Log();
    EXPECT_EQ(Log().find('\x1b'), std::string::npos) << Log();
}

// A pseudo-terminal for a program's input: what is typed goes in through its other side.
class Terminal {
public:
    // The other side of a pseudo-terminal can be opened after grantpt() and unlockpt() have
    // succeeded. If any step fails, path_ stays empty, and the test checks for that before typing.
    Terminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            path_ = ptsname(master_);
    }
    ~Terminal() {
        if (master_ >= 0) close(master_);
    }
    // A copy would close the same descriptor a second time.
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    const std::string& Path() const { return path_; }
    // The text waits in the terminal's input queue until it is read, so it can be typed before the
    // program starts. In the terminal's usual line mode a reader gets it once a newline has come,
    // so the caller adds one. A short write counts as a failure.
    bool Type(const std::string& text) const {
        return write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

private:
    int master_;
    std::string path_;
};

// Each way of giving the server's credentials gets them sent; wrong ones end the download at the
// first refusal, said so.
TEST_F(NvgetTest, CredentialsWorkHoweverTheyAreGiven) {
    nv::test::ScriptedHttpServer server;
    nv::test::ScriptedAnswer answer{
        200, {{"Content-Type", "application/octet-stream"}}, Pattern(20000)};
    nv::test::AuthRequirement auth;
    auth.BasicRealm = "files";
    auth.User = "user";
    auth.Password = "s3cret";
    answer.ServerAuth = auth;
    server.Script("/p.bin", answer);
    const auto withUser = [&](const std::string& user) {
        std::string url = server.Url("/p.bin");
        return url.insert(url.find("://") + 3, user + "@");
    };
    // How the case supplies the password: within its URL or not at all (None), in NVGET_PASSWORD,
    // or at the prompt.
    enum class Password { None, Variable, Typed };
    const struct {
        const char* name;
        std::string url;
        std::vector<std::string> options;
        Password password;
        const char* secret;
        int code;
    } cases[] = {
        {"in the URL", withUser("user:s3cret"), {}, Password::None, "", 0},
        {"-u with the variable",
         server.Url("/p.bin"),
         {"-u", "user"},
         Password::Variable,
         "s3cret",
         0},
        {"-u with the prompt", server.Url("/p.bin"), {"-u", "user"}, Password::Typed, "s3cret", 0},
        {"the URL's user with the variable", withUser("user"), {}, Password::Variable, "s3cret", 0},
        {"-u with a wrong password",
         server.Url("/p.bin"),
         {"-u", "user"},
         Password::Variable,
         "wrong",
         4},
        {"a wrong password in the URL", withUser("user:wrong"), {}, Password::None, "", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Path("p.bin");
        // Both files are removed for each case: an output left by an earlier success would satisfy
        // a later check, and an old refusal in the log would too.
        unlink(out.c_str());
        unlink(Path("log.txt").c_str());
        // No -t is given, so the program's usual number of tries applies and a refusal that was
        // retried would show in the request count. -r is in milliseconds, so such retries would be
        // quick.
        std::vector<std::string> arguments = {"-n", "2", "-r", "10", "-o", out};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(c.url);
        // The optional holds the variable for this case alone: it goes at the end of the loop's
        // body, so the prompt and URL cases run without it.
        std::optional<nv::test::ScopedEnvironment> variable;
        if (c.password == Password::Variable) variable.emplace("NVGET_PASSWORD", c.secret);
        Terminal terminal;
        if (c.password == Password::Typed) {
            ASSERT_FALSE(terminal.Path().empty());
            ASSERT_TRUE(terminal.Type(std::string(c.secret) + "\n"));
        }
        // The server counts requests over all the cases, so a case is judged by the difference.
        const std::size_t before = server.RequestCount("/p.bin");
        Process run(arguments, Path("log.txt"),
                    c.password == Password::Typed ? terminal.Path() : "");
        EXPECT_EQ(run.Wait(), c.code) << Log();
        if (c.code == 0) {
            EXPECT_TRUE(ReadFile(out) == answer.Body);
        } else {
            // A refused download must not create the output, not even an empty one.
            EXPECT_FALSE(Exists(out));
            EXPECT_NE(Log().find("refused the user name or password"), std::string::npos) << Log();
            // Without, then with the credentials (libcurl asks for the challenge once more).
            EXPECT_LE(server.RequestCount("/p.bin") - before, 3u);
        }
        EXPECT_EQ(Log().find("s3cret"), std::string::npos) << Log();
    }
}

// Puts a password-protected proxy between nvget and the server and gives the proxy's password
// through the environment, with the user name as an option, once right and once wrong.
TEST_F(NvgetTest, ProxyCredentialsFromTheVariable) {
    nv::test::TinyProxy proxy({"puser", "ppass"});
    NV_REQUIRE_SERVER(proxy.Available(), proxy.UnavailableReason());
    nv::test::ScriptedHttpServer server;
    server.Script("/via.bin", nv::test::ScriptedAnswer{
                                  200, {{"Content-Type", "application/octet-stream"}}, "proxied"});
    for (const char* password : {"ppass", "wrong"}) {
        SCOPED_TRACE(password);
        nv::test::ScopedEnvironment variable("NVGET_PROXY_PASSWORD", password);
        const int code =
            RunNvget({"-q", "-r", "10", "-x", "127.0.0.1:" + std::to_string(proxy.Port()),
                      "--proxy-user", "puser", "-o", Path("via.bin"), server.Url("/via.bin")},
                     Path("log.txt"));
        if (std::string(password) == "ppass") {
            EXPECT_EQ(code, 0) << Log();
            EXPECT_EQ(ReadFile(Path("via.bin")), "proxied");
        } else {
            // A refusal by the proxy ends with the same code 4 as one by the server.
            EXPECT_EQ(code, 4) << Log();
        }
    }
    // The wrong password reached the proxy and was refused there, never the server.
    EXPECT_EQ(server.RequestCount("/via.bin"), 1u);  // the information with the data, once
}

// Nothing planted beside the file is written through: a link at the record's name is refused;
// the data goes to a file made afresh under another name when anything nvget did not make holds
// the partial file's name (or that name with "~", for compressed data), even with a record that
// names it.
// A server that encodes its ranges whatever was asked: the file is asked for whole, and is
// exact, with compression or without.
TEST_F(NvgetTest, EncodedRangesEndWithTheExactFile) {
    nv::test::ScriptedHttpServer server;
    nv::test::ScriptedAnswer answer{
        200, {{"Content-Type", "application/octet-stream"}}, Pattern(3 * 1024 * 1024)};
    // Each answer counts plain bytes in its Content-Range but carries a gzip member, so bodies
    // written at their offsets as they come would fill the file with compressed data.
    answer.GzipRanges = true;
    server.Script("/z.bin", answer);
    // The second run writes over the first one's output; a name given with -o may be replaced.
    for (const bool compression : {true, false}) {
        SCOPED_TRACE(compression ? "compression allowed" : "--no-compression");
        std::vector<std::string> arguments = {"-q", "-n", "5", "-b", "8192", "-o", Path("z.bin")};
        if (!compression) arguments.push_back("--no-compression");
        arguments.push_back(server.Url("/z.bin"));
        EXPECT_EQ(RunNvget(arguments, Path("log.txt")), 0) << Log();
        EXPECT_TRUE(ReadFile(Path("z.bin")) == answer.Body);
    }
}

// A retry says so at once, one line each; -q keeps them off.
TEST_F(NvgetTest, EachRetryIsALine) {
    nv::test::ScriptedHttpServer server;
    nv::test::ScriptedAnswer answer{200, {{"Content-Type", "application/octet-stream"}}, "data"};
    // With three tries allowed, the first two get 503 and the third gets the data, so exactly the
    // lines (2/3) and (3/3) are due. The -r 100 is shown as 0.1 s.
    answer.FailFirst = 2;
    server.Script("/r.bin", answer);
    EXPECT_EQ(
        RunNvget({"-n", "1", "-t", "3", "-r", "100", "-o", Path("r.bin"), server.Url("/r.bin")},
                 Path("log.txt")),
        0)
        << Log();
    EXPECT_EQ(ReadFile(Path("r.bin")), "data");
    const std::string log = Log();
    EXPECT_NE(log.find("nvget: retrying (2/3) in 0.1 s: the server answered with status 503 "
                       "Service Unavailable\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("nvget: retrying (3/3) in 0.1 s: "), std::string::npos) << log;
    // A fourth try would go beyond what -t allows.
    EXPECT_EQ(log.find("(4/3)"), std::string::npos) << log;

    // Scripting the path again restarts its count of failures; otherwise the quiet run would
    // succeed at once and have no retry to keep silent about.
    server.Script("/r.bin", answer);  // fails twice again
    unlink(Path("log.txt").c_str());
    EXPECT_EQ(RunNvget({"-q", "-n", "1", "-t", "3", "-r", "100", "-o", Path("q.bin"),
                        server.Url("/r.bin")},
                       Path("log.txt")),
              0)
        << Log();
    EXPECT_EQ(Log().find("retrying"), std::string::npos) << Log();
}

// Each case plants a link at one of the names nvget works with beside the output. The file behind
// the link must keep its content, whether nvget refuses to run (code 3) or finishes by way of
// another name (code 0).
TEST_F(NvgetTest, ALinkPlantedAsThePartialFileIsNotWrittenThrough) {
    nv::test::ScriptedHttpServer server;
    server.Script("/f.bin", nv::test::ScriptedAnswer{
                                200, {{"Content-Type", "application/octet-stream"}}, "data"});
    const std::string out = Path("f.bin");
    const std::string victim = Path("victim");
    // Symbolic leads to the victim; Dangling leads to a name that does not exist, which a careless
    // open would create; Hard is the victim itself under a second name, a regular file that
    // differs from a fresh one in its link count.
    enum class Plant { Symbolic, Dangling, Hard };
    const struct {
        const char* name;
        std::string at;
        Plant plant;
        bool withRecord;
        int code;
    } cases[] = {
        {"a symbolic link at the record", out + ".nvget", Plant::Symbolic, false, 3},
        {"a symbolic link at the partial file", out + ".nvpart", Plant::Symbolic, false, 0},
        {"a dangling link at the partial file", out + ".nvpart", Plant::Dangling, false, 0},
        {"a hard link at the partial file", out + ".nvpart", Plant::Hard, false, 0},
        {"a hard link at the partial file of a record", out + ".nvpart", Plant::Hard, true, 0},
        {"a symbolic link at the compressed partial file", out + ".nvpart~", Plant::Symbolic, false,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the last case left, then makes the folder again at the same path, since
        // folder_ and the paths above still refer to it.
        std::filesystem::remove_all(folder_.Path());
        std::filesystem::create_directories(folder_.Path());
        std::ofstream(victim) << "keep me";
        if (c.plant == Plant::Hard) {
            ASSERT_EQ(link(victim.c_str(), c.at.c_str()), 0);
        } else {
            ASSERT_EQ(symlink(c.plant == Plant::Dangling ? Path("nowhere").c_str() : victim.c_str(),
                              c.at.c_str()),
                      0);
        }
        if (c.withRecord) {
            // A record for this very URL that says 2 of the 4 bytes are already in f.bin.nvpart,
            // which here is the victim. Trusting it would mean writing the other two bytes into
            // the victim.
            std::ofstream(out + ".nvget") << "nvget-resume 1\nurl " << server.Url("/f.bin")
                                          << "\nsize 4\ndata f.bin.nvpart\npart 0 4 2\n";
        }
        EXPECT_EQ(RunNvget({"-q", "-o", out, server.Url("/f.bin")}, Path("log.txt")), c.code)
            << Log();
        EXPECT_EQ(ReadFile(victim), "keep me");
        // Writing through the dangling link would have created this file.
        EXPECT_FALSE(Exists(Path("nowhere")));
        if (c.code == 0) {
            EXPECT_EQ(ReadFile(out), "data");
            struct stat status {};
            // lstat() looks at the link itself, so this holds for a dangling one too: the planted
            // entry was neither removed nor replaced.
            EXPECT_EQ(lstat(c.at.c_str(), &status), 0) << "what was planted is left as it was";
        }
    }
    // Nor can a record point the data at another file.
    std::filesystem::remove_all(folder_.Path());
    std::filesystem::create_directories(folder_.Path());
    std::ofstream(victim) << "keep me";
    // The record now gives the victim's name as its data file. The download must still come out
    // whole, without those 2 bytes being taken from there or any being written to it.
    std::ofstream(out + ".nvget") << "nvget-resume 1\nurl " << server.Url("/f.bin")
                                  << "\nsize 4\ndata victim\npart 0 4 2\n";
    EXPECT_EQ(RunNvget({"-q", "-o", out, server.Url("/f.bin")}, Path("log.txt")), 0) << Log();
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_EQ(ReadFile(out), "data");
}

// A name from the server never replaces anything without --overwrite: a dangling link there is
// kept and the file gets a name of its own.
TEST_F(NvgetTest, ADanglingLinkAtTheServersNameIsKept) {
    nv::test::ScriptedHttpServer server;
    server.Script("/g.bin", nv::test::ScriptedAnswer{
                                200, {{"Content-Type", "application/octet-stream"}}, "data"});
    std::filesystem::create_directories(Path("dl"));
    ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("dl/g.bin").c_str()), 0);
    EXPECT_EQ(RunNvget({"-q", "-d", Path("dl"), server.Url("/g.bin")}, Path("log.txt")), 0)
        << Log();
    // lstat() and S_ISLNK show that the entry is still a link; stat() would follow it and fail.
    struct stat status {};
    ASSERT_EQ(lstat(Path("dl/g.bin").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_FALSE(Exists(Path("nowhere")));
    std::string saved;
    // The name chosen instead is left open: whatever else is in the folder must hold the data.
    for (const auto& entry : std::filesystem::directory_iterator(Path("dl")))
        if (entry.path().filename() != "g.bin") saved = ReadFile(entry.path().string());
    EXPECT_EQ(saved, "data");
}

// Covers an interrupt that comes before any byte of an answer, when there is no output name and no
// record yet.
TEST_F(NvgetTest, AnInterruptEndsTheWaitForAServerThatNeverAnswers) {
    // The name must come from the server, which never answers: the first phase waits on it.
    nv::test::SilentServer silent;
    // 600000 ms is ten minutes, so a prompt end comes from the signal and not from the time-out.
    Process run({"-q", "-T", "600000", "-d", Path("dl"), "http://127.0.0.1:" + std::to_string(silent.Port()) + "/"},
                Path("log.txt"));
    // Signalling before the connection exists would test the program's start instead of its wait
    // for an answer.
    ASSERT_TRUE(silent.WaitForClient());
    kill(run.pid, SIGTERM);
    // Death by SIGTERM would be reported as 143 (128 + 15), so 130 shows that nvget caught the
    // signal and ended by itself.
    EXPECT_EQ(run.Wait(), 130) << Log();
}

// One row for each kind of failure. Together they show 3 for trouble with the local file, 4 for a
// failed transfer and 5 for content that cannot be decoded. The log grows over all rows, so the
// messages are looked for once after the loop.
TEST_F(NvgetTest, ExitCodesTellTheCause) {
    nv::test::ScriptedHttpServer server;
    server.Script("/gone", nv::test::ScriptedAnswer{404, {}, ""});
    server.Script("/bad.gz", nv::test::ScriptedAnswer{200, {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}},
                                                      "not gzip at all"});
    server.Script("/ok", nv::test::ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "fine"});
    // The redirection leads from HTTP to FTP and must not be followed.
    server.Script("/elsewhere", nv::test::ScriptedAnswer{302, {{"Location", "ftp://127.0.0.1/file"}}, ""});
    // A single header of 300000 bytes, far beyond what ordinary answers carry.
    server.Script("/giant", nv::test::ScriptedAnswer{200, {{"X-Giant", std::string(300000, 'g')}}, "x"});
    server.Script("/moved", nv::test::ScriptedAnswer{
                                302, {{"Content-Type", "text/html"}}, "moved somewhere"});
    // Announces 10^18 bytes and sends none: the run has to fail on the announced size, before
    // there is data to write.
    server.Script("/huge", nv::test::ScriptedAnswer{200,
                                                    {{"Content-Type", "application/octet-stream"},
                                                     {"Content-Length", "1000000000000000000"}},
                                                    ""});
    // In the third row /dev/null is no folder, so the path below it cannot be made whatever the
    // user's rights.
    const struct {
        std::vector<std::string> arguments;
        int code;
    } cases[] = {
        {{"-q", "-t", "1", "-o", Path("a"), server.Url("/gone")}, 4},
        {{"-q", "-t", "1", "-o", Path("b"), server.Url("/bad.gz")}, 5},
        {{"-q", "-t", "1", "-o", "/dev/null/inside/a/file", server.Url("/ok")}, 3},
        {{"-q", "-t", "1", "-o", Path("huge"), server.Url("/huge")},
         3},  // more than the disk holds
        {{"-t", "1", "-o", Path("c"), server.Url("/elsewhere")}, 4},
        {{"-t", "1", "-o", Path("d"), server.Url("/giant")}, 4},
        {{"-t", "1", "-o", Path("e"), server.Url("/moved")}, 4},  // a redirection without Location
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(RunNvget(c.arguments, Path("log.txt")), c.code) << Log();
    }
    EXPECT_FALSE(Exists(Path("a")));
    EXPECT_FALSE(Exists(Path("a.nvpart")));
    EXPECT_FALSE(Exists(Path("b")));
    EXPECT_FALSE(Exists(Path("huge.nvpart")));  // nothing is left of a run that failed at its start
    // This message comes from a row with -q, so -q does not silence failures.
    EXPECT_NE(Log().find("Not enough space"), std::string::npos) << Log();
    EXPECT_NE(Log().find("redirected the request to a protocol that is not followed"), std::string::npos) << Log();
    EXPECT_NE(Log().find("response headers are too large"), std::string::npos) << Log();
    EXPECT_NE(Log().find("answered with status 302"), std::string::npos) << Log();
    EXPECT_FALSE(Exists(Path("e")));
}

// The URLs name port 1, where a connection is expected to fail with 4. A row that ends with 2 or 3
// therefore shows that its argument was turned down before nvget tried the network.
TEST_F(NvgetTest, UsageAndFailuresHaveTheirExitCodes) {
    const struct {
        std::vector<std::string> arguments;
        int code;
    } cases[] = {
        {{}, 2},
        {{"--threads", "11", "http://127.0.0.1:1/x"}, 2},
        {{"--bogus", "http://127.0.0.1:1/x"}, 2},
        {{"http://127.0.0.1:1/x", "a b"}, 2},  // each URL is checked before the first download
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{"-T", "30", "http://127.0.0.1:1/x"}, 2},  // 30 ms: surely meant seconds
        {{"-T", "99", "http://127.0.0.1:1/x"}, 2},
        {{"-T", "30x", "http://127.0.0.1:1/x"}, 2},
        {{"-T", "0s", "http://127.0.0.1:1/x"}, 2},
        {{"-T", "25h", "http://127.0.0.1:1/x"}, 2},
        {{"-q", "--cacert", "/nonexistent/ca.pem", "http://127.0.0.1:1/x"}, 3},
        {{"-q", "--cacert", "/", "http://127.0.0.1:1/x"}, 3},
        {{"-q", "-t", "1", "-o", "unused", "http://127.0.0.1:1/x"}, 4},
        {{"--limit-rate", "100", "http://127.0.0.1:1/x"}, 2},  // under 1 KiB a second
        {{"--limit-rate", "2X", "http://127.0.0.1:1/x"}, 2},
        {{"-o", "one", "http://127.0.0.1:1/x", "http://127.0.0.1:1/y"}, 2},
        {{"-i", "/nonexistent/list"}, 3},
        {{"-i", "/"}, 3},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += a + " ";
        EXPECT_EQ(RunNvget(c.arguments, Path("log.txt")), c.code) << shown;
    }
    // The text may come from --help or from a usage error, since all rows share the log.
    EXPECT_NE(Log().find("Usage: nvget"), std::string::npos);
}

// The progress lines among what nvget drew on a terminal.
std::vector<std::string> ProgressDraws(const std::string& output) {
    std::vector<std::string> draws;
    // Draws with " of " in them, as in "so much of so much", are the progress; other text drawn on
    // the terminal is passed over.
    for (const auto& draw : nv::test::Draws(output))
        if (draw.find(" of ") != std::string::npos) draws.push_back(draw);
    return draws;
}

// On a terminal the progress line is as wide as the terminal, one column short of its edge, with
// a bar from 40 columns on (when the text leaves room for one) and the text alone below; the
// message after it has a line of its own.
TEST_F(NvgetTest, TheProgressLineFitsTheTerminal) {
    nv::test::NginxServer nginx;
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    nginx.WriteFile("data.bin", Pattern(1024 * 1024));
    // 39 is just below the 40 columns from which a bar is drawn, and 30 is well below.
    const struct {
        int columns;
        bool bar;
    } cases[] = {{120, true}, {80, true}, {39, false}, {30, false}};
    for (const auto [columns, bar] : cases) {
        SCOPED_TRACE(columns);
        const std::string out = Path("out" + std::to_string(columns) + ".bin");
        nv::test::PseudoTerminal terminal({NVGET_PATH, "-o", out, nginx.Url("/data.bin")}, columns);
        EXPECT_EQ(terminal.Wait(), 0) << terminal.Output();
        const auto draws = ProgressDraws(terminal.Output());
        ASSERT_FALSE(draws.empty()) << terminal.Output();
        for (const auto& draw : draws)
            EXPECT_LT(draw.size(), static_cast<std::size_t>(columns)) << draw;
        const std::string& last = draws.back();
        EXPECT_NE(last.find("100% "), std::string::npos) << last;
        if (bar) {
            // With a bar the line takes all the room it may: 79 characters on 80 columns. Without
            // one it is just as long as its text.
            EXPECT_EQ(last.size(), static_cast<std::size_t>(columns - 1)) << last;
            EXPECT_EQ(last.rfind("[#", 0), 0u) << last;
        } else {
            EXPECT_EQ(last.find('['), std::string::npos) << last;
        }
        bool saidSaved = false;
        for (const auto& line : nv::test::ScreenLines(terminal.Output())) {
            const auto said = line.find("nvget: ");
            if (said != std::string::npos) {
                // A message that started further right would be standing behind the remains of a
                // progress line.
                EXPECT_EQ(said, 0u) << line;
            }
            saidSaved = saidSaved || line.rfind("nvget: saved ", 0) == 0;
        }
        EXPECT_TRUE(saidSaved) << terminal.Output();
        // Without a terminal: plain lines, no bar.
        EXPECT_EQ(RunNvget({"-o", out + ".plain", nginx.Url("/data.bin")}, Path("plain.txt")), 0);
    }
    EXPECT_EQ(ReadFile(Path("plain.txt")).find('['), std::string::npos);
    // Without a carriage return no line is drawn over another, so a log file stays readable.
    EXPECT_EQ(ReadFile(Path("plain.txt")).find('\r'), std::string::npos);
}

// A terminal made narrower during the download gets a narrower line.
TEST_F(NvgetTest, TheProgressLineFollowsTheTerminalsWidth) {
    nv::test::NginxOptions options;
    // 768 KiB over one connection at 256 KiB a second take about three seconds, which leaves time
    // to resize and to draw again afterwards.
    options.LimitRateBytesPerSecond = 256 * 1024;
    nv::test::NginxServer nginx(options);
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    nginx.WriteFile("slow.bin", Pattern(768 * 1024));
    nv::test::PseudoTerminal terminal(
        {NVGET_PATH, "-n", "1", "-o", Path("slow.bin"), nginx.Url("/slow.bin")}, 120);
    // The first draw has to happen at 120 columns before the width changes, or the check for 119
    // characters below would have nothing to look at.
    ASSERT_TRUE(terminal.ReadUntil(" of ")) << terminal.Output();
    terminal.Resize(80);
    EXPECT_EQ(terminal.Wait(), 0) << terminal.Output();
    const auto draws = ProgressDraws(terminal.Output());
    ASSERT_GE(draws.size(), 2u) << terminal.Output();
    EXPECT_EQ(draws.front().size(), 119u) << draws.front();
    EXPECT_EQ(draws.back().size(), 79u) << draws.back();
    EXPECT_EQ(draws.back().rfind("[#", 0), 0u) << draws.back();
}

// A name from the URL leaves out the query and the fragment, and has its %XX decoded into a safe
// name; a URL that names no file gives index.html.
TEST_F(NvgetTest, NamesFromTheUrlAreDecodedWithoutQueryOrFragment) {
    nv::test::ScriptedHttpServer server;
    // Script holds the path still encoded, since the server compares it as sent. In the expected
    // names "%2F" decodes to a slash and becomes "_", and "%2e%2e" decodes to "..", which names no
    // file and gives index.html.
    const struct {
        const char* Path;  // as sent; the server's script is the path without the query
        const char* Script;
        const char* Saved;
    } cases[] = {
        {"/small.bin?x=1", "/small.bin", "small.bin"},
        {"/page.txt#part", "/page.txt", "page.txt"},
        {"/with%20space.txt", "/with%20space.txt", "with space.txt"},
        {"/a%2Fb.txt?x=%2F", "/a%2Fb.txt", "a_b.txt"},
        {"/%2e%2e", "/%2e%2e", "index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        // The body is the expected name, so the content check also shows that the request reached
        // this case's script.
        server.Script(c.Script,
                      nv::test::ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, c.Saved});
        // c refers to an element of the array, so its address minus the array's start is the
        // case's index: dl0, dl1 and so on. Separate folders let the listing below be compared
        // whole.
        const std::string folder = Path(std::string("dl") + std::to_string(&c - cases));
        EXPECT_EQ(RunNvget({"-q", "-d", folder, server.Url(c.Path)}, Path("log.txt")), 0) << Log();
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Comparing the complete listing also rules out a leftover partial file or record.
        EXPECT_EQ(names, std::vector<std::string>{c.Saved});
        EXPECT_EQ(ReadFile(folder + "/" + c.Saved), c.Saved);
    }
}

// -o - writes the data to standard output and leaves no file behind; -o with a folder is refused
// before anything is asked of the server.
TEST_F(NvgetTest, StandardOutputAndFoldersAsOutput) {
    nv::test::ScriptedHttpServer server;
    const std::string body = Pattern(700 * 1000);
    server.Script("/data.bin", nv::test::ScriptedAnswer{
                                   200, {{"Content-Type", "application/octet-stream"}}, body});
    std::filesystem::create_directories(Path("tmp"));
    {
        // Any temporary file nvget makes by way of TMPDIR lands in a folder that holds nothing
        // else, so a leftover would show. The variable is dropped again at the end of the block.
        nv::test::ScopedEnvironment temporary("TMPDIR", Path("tmp"));
        // Standard output has a file of its own here; in the log, messages would be mixed with the
        // data and spoil the comparison.
        EXPECT_EQ(
            Process({"-o", "-", server.Url("/data.bin")}, Path("log.txt"), "", Path("stdout.bin"))
                .Wait(),
            0)
            << Log();
    }
    EXPECT_TRUE(ReadFile(Path("stdout.bin")) == body);
    EXPECT_TRUE(std::filesystem::is_empty(Path("tmp")));
    EXPECT_EQ(server.RequestCount("/data.bin"), 1u);  // one part
    std::filesystem::create_directories(Path("adir"));
    EXPECT_EQ(RunNvget({"-o", Path("adir"), server.Url("/data.bin")}, Path("folder.txt")), 3);
    EXPECT_NE(ReadFile(Path("folder.txt")).find("is a folder"), std::string::npos)
        << ReadFile(Path("folder.txt"));
    // Still the one request of the first run, so the folder was refused without asking the server.
    EXPECT_EQ(server.RequestCount("/data.bin"), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(Path("adir")));
}

// -T takes ms, s and m; a bare number is milliseconds. A body that comes a byte every 400 ms
// outlasts a time-out of 200 ms, and no longer one of seconds.
TEST_F(NvgetTest, TimeOutsTakeUnits) {
    nv::test::ScriptedHttpServer server;
    nv::test::ScriptedAnswer slow{200, {{"Content-Type", "application/octet-stream"}}, "abc"};
    // Three bytes with two pauses of 400 ms: the body takes about 0.8 s. Each pause is longer than
    // 200 ms, however that is written, and far shorter than the 5 s and 1 m of the other rows.
    slow.TrickleBytes = 1;
    slow.TrickleIntervalMs = 400;
    server.Script("/slow", slow);
    const struct {
        const char* TimeOut;
        int ExitCode;
    } cases[] = {{"5s", 0}, {"1m", 0}, {"5000", 0}, {"0.2s", 4}, {"200ms", 4}, {"200", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.TimeOut);
        const std::string out = Path(std::string("slow-") + c.TimeOut);
        EXPECT_EQ(
            RunNvget({"-q", "-n", "1", "-t", "1", "-T", c.TimeOut, "-o", out, server.Url("/slow")},
                     Path("log.txt")),
            c.ExitCode)
            << Log();
        if (c.ExitCode == 0) {
            EXPECT_EQ(ReadFile(out), "abc");
        }
    }
    // A bare 30 would be 30 ms. It is refused as a usage error, with the spelling for seconds in
    // the message.
    EXPECT_EQ(RunNvget({"-T", "30", "http://127.0.0.1:1/x"}, Path("slip.txt")), 2);
    EXPECT_NE(ReadFile(Path("slip.txt")).find("write 30s for seconds"), std::string::npos)
        << ReadFile(Path("slip.txt"));
}

// The lines of `text` that start with `start`.
int LinesStartingWith(const std::string& text, const std::string& start) {
    int count = 0;
    std::istringstream lines(text);
    // rfind(start, 0) can match at position 0 alone, so this adds 1 for a line that begins with
    // start and 0 for any other.
    for (std::string line; std::getline(lines, line);) count += line.rfind(start, 0) == 0;
    return count;
}

// A failure is one line in nvget's words: the HTTP status with its reason phrase, a time-out in
// plain words, how to go on after a certificate problem; the transfer's own text and code only
// with -v.
TEST_F(NvgetTest, AFailureIsOneLineInItsOwnWords) {
    nv::test::ScriptedHttpServer server;
    server.Script("/gone", nv::test::ScriptedAnswer{404, {}, ""});
    server.Script("/busy", nv::test::ScriptedAnswer{503, {}, ""});
    // The connection itself succeeds, so the time-out that strikes is the one for the answer.
    nv::test::SilentServer silent;
    nv::test::NginxServer selfSigned(
        {.Tls = true, .Certificate = nv::test::CertificateKind::SelfSigned});
    NV_REQUIRE_SERVER(selfSigned.Available(), selfSigned.UnavailableReason());
    selfSigned.WriteFile("x.bin", "x");
    const std::string silentUrl = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/x";
    // Said is text the log must contain. Internal tells whether the transfer's own wording may
    // appear, which is so in the -v row and in no other.
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        std::string Said;
        bool Internal;  // the component's text and code are shown
    } cases[] = {
        {"404",
         {server.Url("/gone")},
         "nvget: failed: the server answered with status 404 Not Found\n",
         false},
        {"503",
         {server.Url("/busy")},
         "nvget: failed: the server answered with status 503 Service Unavailable\n",
         false},
        {"time-out",
         {"-T", "500", silentUrl},
         "nvget: failed: the server did not answer within the time-out\n",
         false},
        {"certificate",
         {selfSigned.HttpsUrl("/x.bin")},
         "or SSL_CERT_FILE), or accept the problem with --ignore-cert\n",
         false},
        {"404, verbose",
         {"-v", server.Url("/gone")},
         "HTTP resource access error occured, code = 404",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> arguments = {"-t", "1", "-o", Path("out")};
        arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
        // Each case needs a log of its own, since the checks below count lines and look for absent
        // words. remove() does not raise when there is no file yet.
        std::filesystem::remove(Path("log.txt"));
        EXPECT_EQ(RunNvget(arguments, Path("log.txt")), 4) << Log();
        EXPECT_NE(Log().find(c.Said), std::string::npos) << Log();
        // "occured" is spelled as the program's internal text has it; correcting it here alone
        // would stop the check from finding that text.
        EXPECT_EQ(Log().find("occured") != std::string::npos, c.Internal) << Log();
        EXPECT_EQ(Log().find("code ") != std::string::npos, c.Internal) << Log();
        if (!c.Internal) {
            EXPECT_EQ(LinesStartingWith(Log(), "nvget: "), 1) << Log();
        }
    }
}

// --cacert makes the certificates of its file the trusted ones.
TEST_F(NvgetTest, TheCertificateFileGivenIsTrusted) {
    nv::test::NginxServer nginx({.Tls = true});
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    nginx.WriteFile("tls.bin", "over tls");
    const std::string url = nginx.HttpsUrl("/tls.bin");
    EXPECT_EQ(RunNvget({"-q", "-t", "1", "-o", Path("untrusted"), url}, Path("log.txt")), 4)
        << Log();
    EXPECT_FALSE(Exists(Path("untrusted")));
    const std::string ca = nv::test::TestCertificates::Shared().CaFile();
    EXPECT_EQ(
        RunNvget({"-q", "-t", "1", "--cacert", ca, "-o", Path("trusted"), url}, Path("log.txt")), 0)
        << Log();
    EXPECT_EQ(ReadFile(Path("trusted")), "over tls");
}

// --version names the build's version, which the User-Agent carries too.
TEST_F(NvgetTest, TheVersionIsTheBuildsAndTheUserAgentCarriesIt) {
    EXPECT_EQ(RunNvget({"--version"}, Path("version.txt")), 0);
    const std::string shown = ReadFile(Path("version.txt"));
    // The version must be the whole rest of the first line: the newline is part of the comparison,
    // so a suffix would fail.
    EXPECT_EQ(shown.rfind(std::string("nvget ") + NV_PROJECT_VERSION + "\n", 0), 0u) << shown;
    EXPECT_NE(shown.find("\nlibcurl "), std::string::npos) << shown;
    EXPECT_NE(shown.find("\nOpenSSL "), std::string::npos) << shown;
    nv::test::ScriptedHttpServer server;
    server.Script("/ok", nv::test::ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "fine"});
    EXPECT_EQ(RunNvget({"-q", "-o", Path("ok"), server.Url("/ok")}, Path("log.txt")), 0) << Log();
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // Checked on each request, so a first request for information would have to carry it as well
    // as the download.
    for (const auto& request : requests)
        EXPECT_EQ(request.Header("User-Agent"), std::string("nvget/") + NV_PROJECT_VERSION);
}

// A Content-Disposition name with "../" in front is reduced to its last part: the file is saved as
// escape.txt in the folder of -d.
TEST_F(NvgetTest, ServerNamesStayInTheFolder) {
    nv::test::ScriptedHttpServer server;
    server.Script("/get", nv::test::ScriptedAnswer{
                              200,
                              {{"Content-Type", "text/plain"}, {"Content-Disposition", "attachment; filename=\"../../escape.txt\""}},
                              "inside"});
    EXPECT_EQ(RunNvget({"-q", "-d", Path("dl"), server.Url("/get?x=1")}, Path("log.txt")), 0) << Log();
    EXPECT_EQ(ReadFile(Path("dl/escape.txt")), "inside");
    EXPECT_FALSE(Exists(Path("escape.txt")));
}

// Several URLs, from the command line and a list file, are downloaded in turn, and a failure among
// them fails the run after the others were done; a list with a line that is no URL, or -o with
// several URLs, downloads nothing.
TEST_F(NvgetTest, EachUrlInTurnWithASummary) {
    nv::test::ScriptedHttpServer server;
    server.Script("/a.bin",
                  nv::test::ScriptedAnswer{
                      200, {{"Content-Type", "application/octet-stream"}}, Pattern(70000)});
    server.Script("/b.txt", nv::test::ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "bee"});
    server.Script("/gone", nv::test::ScriptedAnswer{404, {}, ""});
    {
        // The block closes the stream, which writes the list out before nvget reads it.
        std::ofstream list(Path("list"));
        // The list has a comment, an empty line and blanks around a URL, all of which must be
        // passed over. The failing URL stands before the good one, so b.txt shows that the run
        // went on after the failure.
        list << "# the rest\n\n  " << server.Url("/gone") << "  \n" << server.Url("/b.txt") << "\n";
    }
    EXPECT_EQ(
        RunNvget({"-q", "-t", "1", "-d", Path("dl"), server.Url("/a.bin"), "-i", Path("list")},
                 Path("log.txt")),
        4)
        << Log();
    EXPECT_TRUE(ReadFile(Path("dl/a.bin")) == Pattern(70000));
    EXPECT_EQ(ReadFile(Path("dl/b.txt")), "bee");
    // The command line's URL and the list's two are counted together, and the summary appears in
    // spite of -q.
    EXPECT_NE(Log().find("nvget: 2 of 3 downloads done, 1 failed"), std::string::npos) << Log();

    const std::size_t before = server.Requests().size();
    {
        std::ofstream list(Path("bad"));
        // A good URL comes before the bad line; the unchanged request count below shows that not
        // even that one was fetched.
        list << server.Url("/b.txt") << "\nb .txt\n";
    }
    EXPECT_EQ(RunNvget({"-q", "-d", Path("again"), "-i", Path("bad")}, Path("log.txt")), 2)
        << Log();
    EXPECT_NE(Log().find("not a URL: b .txt"), std::string::npos) << Log();
    EXPECT_EQ(RunNvget({"-q", "-o", Path("one"), server.Url("/a.bin"), server.Url("/b.txt")},
                       Path("log.txt")),
              2);
    // Covers both refused runs above.
    EXPECT_EQ(server.Requests().size(), before);
    EXPECT_FALSE(Exists(Path("again")));
    EXPECT_FALSE(Exists(Path("one")));
    // One URL alone says no summary.
    EXPECT_EQ(RunNvget({"-q", "-d", Path("single"), server.Url("/b.txt")}, Path("single.txt")), 0);
    EXPECT_EQ(ReadFile(Path("single.txt")).find("downloads done"), std::string::npos);
}

// -v shows every request and answer header, through a proxy too, with the credentials for the
// server and the proxy masked; without -v none of them.
TEST_F(NvgetTest, VerboseShowsTheHeadersWithCredentialsMasked) {
    nv::test::ScriptedHttpServer server;  // the proxy and the server both
    nv::test::ScriptedAnswer answer{200, {{"Content-Type", "application/octet-stream"}}, "guarded"};
    nv::test::AuthRequirement serverAuth;
    serverAuth.BasicRealm = "files";
    serverAuth.Password = "s3cret";
    answer.ServerAuth = serverAuth;
    nv::test::AuthRequirement proxyAuth;
    proxyAuth.BasicRealm = "proxy";
    proxyAuth.User = "puser";
    proxyAuth.Password = "pr0xy";
    // The server asks for the proxy's credentials before its own, so one download passes through
    // 407, then 401, then 200. The lines looked for below come from all three answers.
    answer.ProxyAuth = proxyAuth;
    server.Script("/v.bin", answer);
    nv::test::ScopedEnvironment password("NVGET_PASSWORD", "s3cret");
    nv::test::ScopedEnvironment proxyPassword("NVGET_PROXY_PASSWORD", "pr0xy");
    const std::string proxy = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(RunNvget({"-v", "-u", "user", "-x", proxy, "--proxy-user", "puser", "-o",
                        Path("v.bin"), server.Url("/v.bin")},
                       Path("log.txt")),
              0)
        << Log();
    EXPECT_EQ(ReadFile(Path("v.bin")), "guarded");
    // The request line holds the whole URL because it is sent to a proxy. The Content-Length of 7
    // is that of "guarded".
    for (const std::string& line :
         {"> GET " + server.Url("/v.bin") + " HTTP/1.1", std::string("> User-Agent: nvget/"),
          std::string("< HTTP/1.1 407 "), std::string("> Proxy-Authorization: Basic ***\n"),
          std::string("< HTTP/1.1 401 "), std::string("> Authorization: Basic ***\n"),
          std::string("< HTTP/1.1 200 OK"), std::string("< Content-Length: 7")})
        EXPECT_NE(Log().find(line), std::string::npos) << line << "\n" << Log();
    // Basic authentication merely encodes the name and password in Base64, so the encoded pairs
    // would give them away as well as the plain words.
    for (const std::string& secret :
         {std::string("s3cret"), std::string("pr0xy"), nv::test::Base64("user:s3cret"),
          nv::test::Base64("puser:pr0xy")})
        EXPECT_EQ(Log().find(secret), std::string::npos) << secret << "\n" << Log();

    EXPECT_EQ(RunNvget({"-u", "user", "-x", proxy, "--proxy-user", "puser", "-o", Path("w.bin"),
                        server.Url("/v.bin")},
                       Path("plain.txt")),
              0);
    EXPECT_EQ(ReadFile(Path("plain.txt")).find("> GET"), std::string::npos)
        << ReadFile(Path("plain.txt"));
}

// FTP commands and replies are shown too, the password masked.
TEST_F(NvgetTest, VerboseShowsTheFtpCommandsWithThePasswordMasked) {
    // The credentials are in the URL, so the last check covers messages that quote the URL as well
    // as the PASS command.
    nv::test::FtpServer ftp;
    NV_REQUIRE_SERVER(ftp.Available(), ftp.UnavailableReason());
    ftp.WriteFile("f.bin", "by ftp");
    std::string url = ftp.Url("/f.bin");
    url.insert(url.find("://") + 3, "user:secret@");
    EXPECT_EQ(RunNvget({"-v", "-n", "1", "-o", Path("f.bin"), url}, Path("log.txt")), 0) << Log();
    EXPECT_EQ(ReadFile(Path("f.bin")), "by ftp");
    EXPECT_NE(Log().find("> USER user\n"), std::string::npos) << Log();
    EXPECT_NE(Log().find("> PASS ***\n"), std::string::npos) << Log();
    EXPECT_NE(Log().find("< 230"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("secret"), std::string::npos) << Log();
}

// A proxy from the environment is used unless no_proxy or --no-proxy names the host; --no-proxy
// holds for the proxy of -x as well.
TEST_F(NvgetTest, TheProxyOfTheEnvironmentAndTheHostsReachedWithoutIt) {
    nv::test::ScriptedHttpServer
        server;  // the proxy and the server both: a proxied request has an absolute URI
    server.Script("/p.txt",
                  nv::test::ScriptedAnswer{200, {{"Content-Type", "text/plain"}}, "reached"});
    const std::string proxy = "http://127.0.0.1:" + std::to_string(server.Port());
    const struct {
        const char* proxyVariable;
        const char* noProxyVariable;
        std::vector<std::string> options;
        bool proxied;
    } cases[] = {
        {"http_proxy", "", {}, true},
        {"http_proxy", "127.0.0.1", {}, false},
        {"http_proxy", "example.com", {}, true},
        {"http_proxy", "", {"--no-proxy", "127.0.0.1"}, false},
        {"http_proxy", "", {"--no-proxy", "*"}, false},
        {"http_proxy", "", {"--no-proxy", "elsewhere.example 10.*"}, true},
        {"ALL_PROXY", "", {}, true},
        {"", "", {"-x", proxy.substr(7), "--no-proxy", "127.0.0.1"}, false},
        {"", "", {"-x", proxy.substr(7)}, true},
    };
    for (const auto& c : cases) {
        std::string shown = std::string(c.proxyVariable) + " no_proxy=" + c.noProxyVariable;
        for (const auto& option : c.options) shown += " " + option;
        SCOPED_TRACE(shown);
        // Optionals again, so that each case's variables are gone before the next one starts.
        std::optional<nv::test::ScopedEnvironment> proxyVariable, noProxy;
        if (*c.proxyVariable) proxyVariable.emplace(c.proxyVariable, proxy);
        if (*c.noProxyVariable) noProxy.emplace("no_proxy", c.noProxyVariable);
        std::vector<std::string> arguments = c.options;
        // The cases save the same name in the same folder; without --overwrite a later one would
        // get another name and the check would read an old file.
        arguments.insert(arguments.end(), {"-q", "--overwrite", "-d", Path("p")});
        arguments.push_back(server.Url("/p.txt"));
        const std::size_t before = server.Requests().size();
        EXPECT_EQ(RunNvget(arguments, Path("log.txt")), 0) << Log();
        EXPECT_EQ(ReadFile(Path("p/p.txt")), "reached");
        const auto requests = server.Requests();
        ASSERT_GT(requests.size(), before);
        for (std::size_t i = before; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].Target.rfind("http://", 0) == 0, c.proxied) << requests[i].Target;
    }
}

// --limit-rate holds the download to its rate whatever its connections: the bytes saved stay
// within what the rate allows in the time it ran, and the first batch of each connection, read
// before it learns how long to wait.
TEST_F(NvgetTest, TheRateLimitHoldsForTheWholeDownload) {
    nv::test::NginxServer nginx;
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    // 16 MiB at 256 KiB a second would take 64 seconds, so the download cannot be finished when it
    // is interrupted.
    nginx.WriteFile("big.bin", Pattern(16 * 1024 * 1024));
    constexpr long long kRate = 256 * 1024;
    const auto start = std::chrono::steady_clock::now();
    Process run(
        {"-q", "-n", "4", "--limit-rate", "256k", "-o", Path("big.bin"), nginx.Url("/big.bin")},
        Path("log.txt"));
    const std::string record = Path("big.bin.nvget");
    EXPECT_TRUE(nv::test::PollUntil([&] { return Exists(record); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(run.pid, SIGINT);
    EXPECT_EQ(run.Wait(), 130) << Log();
    // Measured after the process has ended, so its start and its shutdown count as time too, which
    // makes the bound wider and not narrower.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long long proceed = 0;
    std::istringstream lines(ReadFile(record));
    for (std::string word; lines >> word;) {
        if (word != "part") continue;
        SavedPart part;
        lines >> part.pos >> part.toProceed >> part.proceed;
        proceed += part.proceed;
    }
    // A record without progress would meet any upper bound.
    EXPECT_GT(proceed, 0) << ReadFile(record);
    // The slack is 655360 bytes. After 1.5 s the bound is 393216 + 655360 = 1048576 bytes, while
    // four connections with 256 KiB a second each could have 1572864, so a limit applied per
    // connection would show.
    EXPECT_LE(proceed, static_cast<long long>(kRate * seconds) + 5 * 128 * 1024)
        << seconds << " s\n"
        << ReadFile(record);
}

// --netrc takes the credentials for the host from ~/.netrc; without it none are sent.
TEST_F(NvgetTest, NetrcGivesTheCredentialsWhenAskedFor) {
    nv::test::ScriptedHttpServer server;
    nv::test::ScriptedAnswer answer{200, {{"Content-Type", "text/plain"}}, "from netrc"};
    nv::test::AuthRequirement auth;
    auth.BasicRealm = "files";
    // User keeps its default "user", which the .netrc line below matches.
    auth.Password = "n3trc";
    answer.ServerAuth = auth;
    server.Script("/n.txt", answer);
    {
        std::ofstream netrc(Path(".netrc"));
        netrc << "machine 127.0.0.1 login user password n3trc\n";
    }
    chmod(Path(".netrc").c_str(), 0600);
    // Points "~" at the test's folder, so that nvget reads this .netrc and not that of whoever
    // runs the tests.
    nv::test::ScopedEnvironment home("HOME", folder_.Path());
    // The file is in place but --netrc is not given: the server's 401 ends the run, which shows
    // that the file is not used unasked.
    EXPECT_EQ(RunNvget({"-q", "-t", "1", "-o", Path("without.txt"), server.Url("/n.txt")},
                       Path("log.txt")),
              4)
        << Log();
    EXPECT_FALSE(Exists(Path("without.txt")));
    // -v prints the request headers, so this run also shows that a password from the file is
    // masked, both plain and in its Base64 form.
    EXPECT_EQ(
        RunNvget({"-v", "--netrc", "-o", Path("n.txt"), server.Url("/n.txt")}, Path("log.txt")), 0)
        << Log();
    EXPECT_EQ(ReadFile(Path("n.txt")), "from netrc");
    EXPECT_EQ(Log().find("n3trc"), std::string::npos) << Log();
    EXPECT_EQ(Log().find(nv::test::Base64("user:n3trc")), std::string::npos) << Log();
}

}  // namespace
