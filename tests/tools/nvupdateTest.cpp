// End-to-end tests of the nvupdate program against nginx on 127.0.0.1.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/Base64.h"
#include "support/DeltaData.h"
#include "support/Minisign.h"
#include "support/NginxServer.h"
#include "support/PseudoTerminal.h"
#include "support/RequireServer.h"
#include "support/ScopedEnvironment.h"
#include "support/ScriptedHttpServer.h"
#include "support/TempFolder.h"
#include "support/TestData.h"

// Each test spawns the real program as a child process and judges it by exit status, captured
// output and the files it leaves in a temporary folder. The fixture adds arguments that point the
// program at a list served by nginx and at an update directory in that folder. The scripts in the
// lists write to ran.txt, so that file tells whether a script ran and which one. Disk state
// carries over between the runs of one test, so their order matters. Expected exit codes are 0 for
// success or nothing new, 1 declined, 2 usage, 3 unreadable file, 4 network or server, 5 failed
// verification and 10 updates available.
extern char** environ;

namespace {

using nv::test::Pattern;
using nv::test::ReadFile;

using Result = nv::test::ProgramResult;

// Runs nvupdate with stdin from /dev/null (no terminal to ask on). Unless the arguments name
// one, the application's folder ($(app), where the command file and its log are written) is the
// test's own: runs of tests side by side would share nvupdate's folder otherwise.
Result RunNvupdate(std::vector<std::string> arguments, const nv::test::TempFolder& folder) {
    if (std::find(arguments.begin(), arguments.end(), "--app") == arguments.end()) {
        std::filesystem::create_directories(folder.File("app"));
        arguments.insert(arguments.begin(), {"--app", folder.File("app")});
    }
    return nv::test::RunProgram(NVUPDATE_PATH, std::move(arguments), folder.Path());
}

// Builds a list with one update whose file is named relative to the list. For version "7" the
// script is echo 7 >> "$(update)/ran.txt"; the $(update) is left for nvupdate to replace, and the
// tests look for the result in the --dir folder. Because it appends, a second run of the script
// would show as a second line.
std::string UpdateXml(const std::string& version, const std::string& extra = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updateinfo>\n  <update url=\"u.bin\" version=\"" + version +
           "\" size=\"2 KB\"" + extra + ">\n    <description>what it brings</description>\n"
           "    <script><![CDATA[echo " + version + " >> \"$(update)/ran.txt\"]]></script>\n  </update>\n</updateinfo>\n";
}

class NvupdateTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder_.File(name); }
    // Puts the common options before the caller's, so {"check"} becomes --url, --dir and
    // --version-format with their values, then check. The program is given no key this way.
    std::vector<std::string> Site(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--url", nginx_.Url("/site/webupdate.xml"), "--dir", Path("upd"),
                                             "--version-format", "number"});
        return arguments;
    }

    // Googletest builds a new fixture for each test, so no update record or served file passes
    // from one test to another.
    nv::test::TempFolder folder_;
    nv::test::NginxServer nginx_;
};

TEST_F(NvupdateTest, BadUsageExitsWithTwo) {
    folder_.WriteFile("bad.conf", "url = http://127.0.0.1/x.xml\ncolour = blue\n");
    folder_.WriteFile("notakey.pub", "untrusted comment: nothing\nAAAA\n");
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        int ExitCode;
        const char* Said;
    } cases[] = {
        {"no command", {}, 2, "give a command"},
        {"unknown command", {"install"}, 2, "unknown command"},
        {"no list", {"check"}, 2, "no update list"},
        {"not a URL", {"--url", "nothing here", "check"}, 2, "not a URL"},
        {"--yes with check",
         {"--url", "http://127.0.0.1/x.xml", "--yes", "check"},
         2,
         "--yes belongs to apply"},
        {"unknown option", {"--colour", "check"}, 2, "unknown or incomplete option"},
        {"bad version format",
         {"--url", "http://127.0.0.1/x.xml", "--version-format", "roman", "check"},
         2,
         "version format"},
        {"bad config line", {"--config", Path("bad.conf"), "check"}, 2, "bad.conf:2"},
        {"missing config",
         {"--config", Path("none.conf"), "check"},
         3,
         "cannot read the config file"},
        {"not a key",
         {"--url", "http://127.0.0.1/x.xml", "--key", Path("notakey.pub"), "check"},
         2,
         "not a minisign public key"},
        {"missing key",
         {"--url", "http://127.0.0.1/x.xml", "--key", Path("none.pub"), "check"},
         3,
         "cannot read the public key file"},
        {"hash without a list", {"hash"}, 2, "hash takes"},
        {"delta without its output", {"delta", Path("a"), Path("b")}, 2, "delta takes"},
        {"delta with one file", {"delta", Path("a"), "-o", Path("p")}, 2, "delta takes"},
        {"an output for another command", {"-o", Path("p"), "--url", "http://127.0.0.1/x.xml", "check"}, 2,
         "-o belongs to delta"},
        {"delta of a missing file", {"delta", Path("none"), Path("none"), "-o", Path("p")}, 3, "none"},
        {"no tries",
         {"--url", "http://127.0.0.1/x.xml", "--tries", "0", "check"},
         2,
         "tries must be"},
        {"missing certificate file",
         {"--url", "http://127.0.0.1/x.xml", "--cacert", Path("none.pem"), "check"},
         3,
         "cannot read the certificate file"},
        {"an update folder that cannot be made",
         {"--url", "http://127.0.0.1:1/x.xml", "--dir", "/dev/null/upd", "check"},
         3,
         "cannot create the update folder /dev/null/upd"},
        {"skip into a folder that cannot be made",
         {"--dir", "/dev/null/upd", "skip", "2"},
         3,
         "cannot create"},
        {"skip without a version", {"skip"}, 2, "skip takes"},
        {"skip with two", {"skip", "1", "2"}, 2, "skip takes"},
        {"--if-due without an interval", {"--url", "http://127.0.0.1/x.xml", "--if-due", "check"}, 2,
         "--if-due needs a check interval"},
        {"--if-due with skip", {"--if-due", "skip", "2"}, 2, "--if-due belongs to check and apply"},
        {"--no-jitter alone",
         {"--url", "http://127.0.0.1/x.xml", "--check-interval", "1h", "--no-jitter", "check"},
         2,
         "--no-jitter belongs to --if-due"},
        {"an interval that is no duration",
         {"--url", "http://127.0.0.1/x.xml", "--check-interval", "daily", "check"},
         2,
         "the check interval is a duration"},
        {"an interval beyond ten years",
         {"--url", "http://127.0.0.1/x.xml", "--check-interval", "3700d", "check"},
         2,
         "at most ten years"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Result result = RunNvupdate(c.Arguments, folder_);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Errors;
        EXPECT_NE(result.Errors.find(c.Said), std::string::npos) << result.Errors;
    }
    const Result version = RunNvupdate({"--version"}, folder_);
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out.rfind(std::string("nvupdate ") + NV_PROJECT_VERSION + "\n", 0), 0u)
        << version.Out;
    EXPECT_NE(version.Out.find("\nlibcurl "), std::string::npos) << version.Out;
    EXPECT_NE(version.Out.find("\nOpenSSL "), std::string::npos) << version.Out;
    const Result help = RunNvupdate({"--help"}, folder_);
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_NE(help.Out.find("Usage: nvupdate"), std::string::npos) << help.Out;
}

// Without --config the user's config file is read ($XDG_CONFIG_HOME/nvupdate/config): values may
// be quoted, and its relative paths start from its folder.
TEST_F(NvupdateTest, TheUsersConfigFileIsReadWithQuotesAndPathsFromItsFolder) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    nginx_.WriteFile("site/u.bin", Pattern(2000));
    nginx_.WriteFile("site/webupdate.xml", UpdateXml("7"));
    folder_.WriteFile("conf/nvupdate/config", "# the test's\nurl = \"" +
                                                  nginx_.Url("/site/webupdate.xml") +
                                                  "\"\ndir = 'upd'\nversion-format = \"number\"\n");
    nv::test::ScopedEnvironment configHome("XDG_CONFIG_HOME", Path("conf"));
    Result result = RunNvupdate({"check"}, folder_);
    EXPECT_EQ(result.ExitCode, 10) << result.Errors;
    EXPECT_NE(result.Out.find("7 "), std::string::npos) << result.Out;
    EXPECT_TRUE(std::filesystem::is_directory(Path("conf/nvupdate/upd")));
    // --config names another file, and the command line wins over a file.
    folder_.WriteFile("other.conf", "url = http://127.0.0.1:1/none.xml\n");
    result = RunNvupdate(
        {"--config", Path("other.conf"), "--dir", Path("upd2"), "--tries", "1", "check"}, folder_);
    EXPECT_EQ(result.ExitCode, 4) << result.Errors;
    EXPECT_TRUE(std::filesystem::is_directory(Path("upd2")));
}

TEST_F(NvupdateTest, CheckSaysWhatIsAvailableAndChangesNothing) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    nginx_.WriteFile("site/u.bin", Pattern(2000));
    nginx_.WriteFile("site/webupdate.xml", UpdateXml("7"));
    Result result = RunNvupdate(Site({"check"}), folder_);
    EXPECT_EQ(result.ExitCode, 10) << result.Errors;
    EXPECT_EQ(result.Out, "7 " + nginx_.Url("/site/u.bin") + " (2 KB)\n    what it brings\n");
    EXPECT_NE(result.Errors.find("not authenticated"), std::string::npos) << result.Errors;
    EXPECT_FALSE(std::filesystem::exists(Path("upd/u.bin")));
    EXPECT_FALSE(std::filesystem::exists(Path("upd/lastupdate.xml")));

    // Applied, then nothing is new.
    result = RunNvupdate(Site({"apply", "--yes", "-q"}), folder_);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(result.Out, "1 update(s) installed\n");
    result = RunNvupdate(Site({"check"}), folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(result.Out, "no updates available\n");

    // The server cannot be reached, or has no list: a network or server error.
    for (const std::string& url : {nginx_.Url("/site/missing.xml"), std::string("http://127.0.0.1:9/webupdate.xml")}) {
        SCOPED_TRACE(url);
        result = RunNvupdate({"--url", url, "--dir", Path("upd"), "--tries", "1", "check"}, folder_);
        EXPECT_EQ(result.ExitCode, 4) << result.Errors;
    }
}

// One record, the site's list changing between the steps: what check says and exits with, what
// apply installs, and what skip leaves out.
TEST_F(NvupdateTest, CheckApplyAndSkipFollowTheRecordAndTheList) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    nginx_.WriteFile("site/u.bin", Pattern(2000));
    const std::string url = nginx_.Url("/site/u.bin");
    const std::string waiting =
        "<updateinfo><update url=\"" + url +
        "\" version=\"1\" status=\"waiting\" terminate=\"yes\"><script>echo 1 &gt;&gt; \"" +
        Path("upd/ran.txt") + "\"</script></update></updateinfo>";
    const struct {
        const char* name;
        std::string list;                    // the site's list for this step; empty: unchanged
        std::vector<std::string> arguments;  // after the site's options; skip takes none
        int exitCode;
        std::string out;
        std::string ran;  // ran.txt afterwards
    } steps[] = {
        // An update left to a restart that never came: check names it, apply installs it.
        {"waiting",
         UpdateXml("1"),
         {"check"},
         10,
         "1 " + url + " waits for the application's restart\n",
         ""},
        {"apply the waiting one",
         "",
         {"apply", "--yes", "-q"},
         0,
         "1 update(s) installed\n",
         "1\n"},
        {"critical",
         UpdateXml("2", " critical=\"yes\""),
         {"check"},
         11,
         "2 " + url + " (2 KB) critical\n    what it brings\n",
         "1\n"},
        {"skip", "", {"skip", "3"}, 0, "version 3 and older ones are skipped\n", "1\n"},
        {"a critical one is offered although skipped",
         "",
         {"check"},
         11,
         "2 " + url + " (2 KB) critical\n    what it brings\n",
         "1\n"},
        {"a skipped one is not", UpdateXml("3"), {"check"}, 0, "no updates available\n", "1\n"},
        {"nor applied", "", {"apply", "--yes", "-q"}, 0, "no updates available\n", "1\n"},
        {"a newer one is",
         UpdateXml("4"),
         {"check"},
         10,
         "4 " + url + " (2 KB)\n    what it brings\n",
         "1\n"},
        {"and installed", "", {"apply", "--yes", "-q"}, 0, "1 update(s) installed\n", "1\n4\n"},
    };
    folder_.WriteFile("upd/lastupdate.xml", waiting);
    std::int64_t listTime = 1700000000;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.list.empty()) {
            nginx_.WriteFile("site/webupdate.xml", step.list);
            // A second of its own for each list: the server tags its versions by the second.
            const timeval times[2] = {{++listTime, 0}, {listTime, 0}};
            ASSERT_EQ(::utimes((nginx_.DocumentRoot() + "/site/webupdate.xml").c_str(), times), 0);
        }
        const bool skip = step.arguments[0] == "skip";
        const Result result = RunNvupdate(
            skip ? std::vector<std::string>{"--dir", Path("upd"), "skip", step.arguments[1]}
                 : Site(step.arguments),
            folder_);
        EXPECT_EQ(result.ExitCode, step.exitCode) << result.Errors;
        EXPECT_EQ(result.Out, step.out) << result.Errors;
        EXPECT_EQ(ReadFile(Path("upd/ran.txt")), step.ran);
    }
    // A record that cannot be written: skip fails with a file error.
    const Result result = RunNvupdate({"--dir", Path("upd/ran.txt"), "skip", "5"}, folder_);
    EXPECT_EQ(result.ExitCode, 3) << result.Errors;
}

// On a terminal the progress line fits it, and every other line starts a line of its own.
TEST_F(NvupdateTest, OnATerminalEveryMessageHasALineOfItsOwn) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    nginx_.WriteFile("site/u.bin", Pattern(300000));
    // Installed at the application's restart: nvupdate says so right after the download's bar.
    nginx_.WriteFile("site/webupdate.xml", UpdateXml("2", " terminate=\"yes\""));
    std::vector<std::string> arguments = Site({"apply", "--yes"});
    arguments.insert(arguments.begin(), NVUPDATE_PATH);
    nv::test::PseudoTerminal terminal(arguments, 60);
    EXPECT_EQ(terminal.Wait(), 0) << terminal.Output();
    int progressDraws = 0;
    for (const auto& draw : nv::test::Draws(terminal.Output())) {
        if (draw.find(" of ") == std::string::npos) continue;
        ++progressDraws;
        EXPECT_LT(draw.size(), 60u) << draw;
    }
    EXPECT_GT(progressDraws, 0) << terminal.Output();
    bool saidInstalled = false, saidRestart = false;
    for (const auto& line : nv::test::ScreenLines(terminal.Output())) {
        saidRestart = saidRestart || line == "nvupdate: restart the application to complete the update";
        const auto said = line.find("nvupdate: ");
        if (said != std::string::npos) {
            EXPECT_EQ(said, 0u) << line;
        }
        if (line.find("installed") != std::string::npos) {
            EXPECT_EQ(line, "1 update(s) installed");
            saidInstalled = true;
        }
    }
    EXPECT_TRUE(saidInstalled) << terminal.Output();
    EXPECT_TRUE(saidRestart) << terminal.Output();
}

// A script that cannot be run (here: its command file cannot be written) fails the run and
// leaves the update ready; nvupdate ends instead of waiting for the process.
TEST_F(NvupdateTest, AScriptThatCannotRunFailsAndLeavesTheUpdateReady) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    nginx_.WriteFile("site/u.bin", Pattern(2000));
    nginx_.WriteFile("site/webupdate.xml", UpdateXml("7"));
    Result result = RunNvupdate(Site({"--app", Path("missing/folder"), "apply", "--yes", "-q"}), folder_);
    EXPECT_EQ(result.ExitCode, 1) << result.Errors;
    EXPECT_NE(result.Errors.find("B1BD76091FF7"), std::string::npos) << result.Errors;
    EXPECT_NE(ReadFile(Path("upd/lastupdate.xml")).find("status=\"ready\""), std::string::npos);
    // Run again where it can: it is installed.
    result = RunNvupdate(Site({"apply", "--yes", "-q"}), folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(ReadFile(Path("upd/ran.txt")), "7\n");
}

TEST_F(NvupdateTest, CheckRunsNoScriptOfAPendingUpdate) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    // No u.bin is put on the server, so the update can only be completed from the record written
    // below.
    nginx_.WriteFile("site/webupdate.xml", UpdateXml("7"));
    // This is the state after a download but before the install. Its URL and version match the
    // list's entry, and its script writes "ran" where the list's would write "7".
    const std::string record = "<updateinfo><update url=\"" + nginx_.Url("/site/u.bin") +
                               "\" version=\"7\" status=\"ready\" terminate=\"no\"><script>echo ran &gt; \"" +
                               Path("upd/ran.txt") + "\"</script></update></updateinfo>";
    folder_.WriteFile("upd/lastupdate.xml", record);
    Result result = RunNvupdate(Site({"check"}), folder_);
    EXPECT_EQ(result.ExitCode, 10) << result.Errors;
    EXPECT_EQ(result.Out, "7 " + nginx_.Url("/site/u.bin") + " downloaded, not installed\n");
    EXPECT_FALSE(std::filesystem::exists(Path("upd/ran.txt")));
    // The record must still say ready, or a later apply would not find the pending update.
    EXPECT_NE(ReadFile(Path("upd/lastupdate.xml")).find("status=\"ready\""), std::string::npos);

    // apply runs it.
    result = RunNvupdate(Site({"apply", "--yes"}), folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    // The text "ran" and not "7" proves that the script came from the record.
    EXPECT_EQ(ReadFile(Path("upd/ran.txt")), "ran\n");
}

TEST_F(NvupdateTest, ApplyAsksAndWithoutATerminalDeclines) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    nginx_.WriteFile("site/u.bin", Pattern(2000));
    nginx_.WriteFile("site/webupdate.xml", UpdateXml("3"));
    Result result = RunNvupdate(Site({"apply"}), folder_);
    EXPECT_EQ(result.ExitCode, 1) << result.Errors;
    EXPECT_NE(result.Errors.find("version '3' is available"), std::string::npos) << result.Errors;
    EXPECT_NE(result.Errors.find("run with --yes"), std::string::npos) << result.Errors;
    // Nothing may be downloaded before consent is given, not just nothing installed.
    EXPECT_FALSE(std::filesystem::exists(Path("upd/u.bin")));
    // An empty read here means that the script has not written its file.
    EXPECT_EQ(ReadFile(Path("upd/ran.txt")), "");

    // Declining must leave the update on offer, so the same command with --yes now installs it.
    result = RunNvupdate(Site({"apply", "--yes"}), folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(ReadFile(Path("upd/ran.txt")), "3\n");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 2000-byte contents.
    EXPECT_TRUE(ReadFile(Path("upd/u.bin")) == Pattern(2000));
}

// The publisher's way: hash the list, sign it, and clients with the key install only what it
// names.
TEST_F(NvupdateTest, HashedAndSignedListsAreInstalledAndChangesRefused) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    NV_REQUIRE_SERVER(nv::test::HaveMinisign(), "the minisign program (Debian package minisign)");
    nv::test::TempFolder keyFolder;
    nv::test::MinisignKey key(keyFolder.Path());
    ASSERT_TRUE(key.Valid());
    // The hash command edits a local file, so it gets the path on disk under nginx's root and not
    // the URL.
    const std::string list = nginx_.DocumentRoot() + "/site/webupdate.xml";

    // A file that is missing leaves the list untouched.
    nginx_.WriteFile("site/webupdate.xml", UpdateXml("5"));
    Result result = RunNvupdate({"hash", list}, folder_);
    EXPECT_EQ(result.ExitCode, 3) << result.Errors;
    EXPECT_EQ(ReadFile(list), UpdateXml("5"));

    const std::string file = Pattern(2000);
    nginx_.WriteFile("site/u.bin", file);
    result = RunNvupdate({"hash", list}, folder_);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    const std::string hashed = ReadFile(list);
    const auto at = hashed.find("sha256=\"");
    ASSERT_NE(at, std::string::npos) << hashed;
    // The 8 skips sha256=" and the 64 is a SHA-256 digest in hex, two digits for each of 32 bytes.
    // The printed line must repeat exactly what was stored in the list.
    EXPECT_EQ(result.Out, hashed.substr(at + 8, 64) + "  u.bin\n");
    EXPECT_NE(hashed.find("<description>what it brings</description>"), std::string::npos) << hashed;
    // Signing has to follow hashing, since hash rewrites the list and would invalidate an earlier
    // signature.
    ASSERT_TRUE(key.Sign(list));

    folder_.WriteFile("nvupdate.conf", "# the site\nurl = " + nginx_.Url("/site/webupdate.xml") +
                                           "\ndir = " + Path("upd") + "\nkey = " + key.PublicKeyFile() +
                                           "\nversion-format = number\n");
    result = RunNvupdate({"--config", Path("nvupdate.conf"), "check"}, folder_);
    EXPECT_EQ(result.ExitCode, 10) << result.Errors;
    // With a key configured the warning must be absent, so here find is expected to fail.
    EXPECT_EQ(result.Errors.find("not authenticated"), std::string::npos) << result.Errors;

    // The file on the server is not the one hashed: verification failed, nothing runs.
    std::string changed = file;
    // Flipping one bit keeps the length at 2000, so only the hash can reveal the change.
    changed[7] ^= 1;
    nginx_.WriteFile("site/u.bin", changed);
    result = RunNvupdate({"--config", Path("nvupdate.conf"), "apply", "--yes"}, folder_);
    EXPECT_EQ(result.ExitCode, 5) << result.Errors;
    EXPECT_NE(result.Errors.find("u.bin was discarded"), std::string::npos) << result.Errors;
    EXPECT_EQ(ReadFile(Path("upd/ran.txt")), "");

    // With the right bytes back the same signed list installs, so the refused attempt must not
    // have left anything that blocks it.
    nginx_.WriteFile("site/u.bin", file);
    result = RunNvupdate({"--config", Path("nvupdate.conf"), "apply", "--yes"}, folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(ReadFile(Path("upd/ran.txt")), "5\n");

    // A list changed after signing: verification failed.
    nginx_.WriteFile("site/webupdate.xml", ReadFile(list) + " ");
    result = RunNvupdate({"--config", Path("nvupdate.conf"), "check"}, folder_);
    EXPECT_EQ(result.ExitCode, 5) << result.Errors;
    EXPECT_NE(result.Errors.find("changed after signing"), std::string::npos) << result.Errors;
}

// The publisher's delta steps: a patch from nvupdate delta, the list hashed (the patch's size and
// hash, the file's chunk index) and signed; a client that keeps version 1 fetches the patch only,
// and says what it fetched; a patch that does not fit falls back to the whole file in one line.
TEST_F(NvupdateTest, APublishedPatchIsFetchedInsteadOfTheFileAndAFailureSaysSo) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    NV_REQUIRE_SERVER(nv::test::HaveMinisign(), "the minisign program (Debian package minisign)");
    nv::test::TempFolder keyFolder;
    nv::test::MinisignKey key(keyFolder.Path());
    ASSERT_TRUE(key.Valid());
    const std::string list = nginx_.DocumentRoot() + "/site/webupdate.xml";
    const std::string one = nv::test::RandomBytes(2 << 20, 1);
    const std::string two = nv::test::EditedCopy(one, 10, 2000, 2);
    const auto publish = [&](const std::string& xml) {
        nginx_.WriteFile("site/webupdate.xml", xml);
        const Result hashed = RunNvupdate({"hash", list}, folder_);
        ASSERT_EQ(hashed.ExitCode, 0) << hashed.Errors;
        ASSERT_TRUE(key.Sign(list));
    };
    const std::vector<std::string> apply = Site({"--key", key.PublicKeyFile(), "apply", "--yes"});
    nginx_.WriteFile("site/u.bin", one);
    publish(UpdateXml("1"));
    ASSERT_EQ(RunNvupdate(apply, folder_).ExitCode, 0);
    std::filesystem::copy(Path("upd"), Path("kept"), std::filesystem::copy_options::recursive);

    folder_.WriteFile("one.bin", one);
    folder_.WriteFile("two.bin", two);
    const std::string patch = nginx_.DocumentRoot() + "/site/u.bin.1.patch";
    Result result = RunNvupdate({"delta", Path("one.bin"), Path("two.bin"), "-o", patch}, folder_);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_NE(result.Errors.find("makes " + Path("two.bin") + " from " + Path("one.bin")), std::string::npos)
        << result.Errors;
    nginx_.WriteFile("site/u.bin", two);
    publish(UpdateXml("2", "><delta from=\"1\" url=\"u.bin.1.patch\"/"));
    const std::string hashed = ReadFile(list);
    EXPECT_NE(hashed.find("size=\"" + std::to_string(std::filesystem::file_size(patch)) + "\""), std::string::npos)
        << hashed;
    EXPECT_NE(hashed.find("chunkindex=\"u.bin.nvchunks\""), std::string::npos) << hashed;
    EXPECT_TRUE(std::filesystem::exists(nginx_.DocumentRoot() + "/site/u.bin.nvchunks"));

    result = RunNvupdate(apply, folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_NE(result.Errors.find("nvupdate: fetched "), std::string::npos) << result.Errors;
    EXPECT_NE(result.Errors.find(" of 2.0 MiB (a patch)"), std::string::npos) << result.Errors;
    EXPECT_TRUE(ReadFile(Path("upd/u.bin")) == two);
    EXPECT_EQ(nginx_.AccessLog().find("GET /site/u.bin 200"), nginx_.AccessLog().rfind("GET /site/u.bin 200"))
        << "only version 1 was downloaded whole";

    // The patch on the server is not the signed one: one line, then the whole file, and done.
    nginx_.WriteFile("site/u.bin.1.patch", ReadFile(patch).substr(0, 1000));
    std::filesystem::remove_all(Path("upd"));
    std::filesystem::rename(Path("kept"), Path("upd"));
    result = RunNvupdate(apply, folder_);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    const std::string line = "nvupdate: u.bin: the patch's SHA-256 is not the one of the update information; "
                             "downloading the whole file\n";
    EXPECT_NE(result.Errors.find(line), std::string::npos) << result.Errors;
    EXPECT_EQ(result.Errors.find(line), result.Errors.rfind(line)) << result.Errors;
    EXPECT_TRUE(ReadFile(Path("upd/u.bin")) == two);
}

// The password of the update server, given in the URL or through the environment, reaches the
// server and nothing else: no file nvupdate writes, no line it prints.
// Without a terminal the progress comes as a line about once a second: bytes of the total, the
// speed measured since the download began, and the time left.
TEST(Nvupdate, ApplyShowsTheBytesTheSpeedAndTheTimeLeft) {
    nv::test::NginxOptions options;
    options.LimitRateBytesPerSecond = 20000;  // per connection: the file takes seconds
    nv::test::NginxServer nginx(options);
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    nginx.WriteFile("site/u.bin", Pattern(300000));
    nginx.WriteFile("site/webupdate.xml", UpdateXml("2"));
    nv::test::TempFolder folder;
    const Result result = RunNvupdate(
        {"--url", nginx.Url("/site/webupdate.xml"), "--dir", folder.File("upd"), "apply", "--yes"}, folder);
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    // A line after the first measured a speed, and so a time left.
    const std::size_t measured = result.Errors.find("KiB/s, 0:");
    ASSERT_NE(measured, std::string::npos) << result.Errors;
    const std::size_t line = result.Errors.rfind("progress: ", measured);
    ASSERT_NE(line, std::string::npos) << result.Errors;
    EXPECT_NE(result.Errors.substr(line, measured - line).find(" of 293.0 KiB, "), std::string::npos)
        << result.Errors;
}

// --cacert makes the certificates of its file the trusted ones.
TEST(Nvupdate, TheCertificateFileGivenIsTrusted) {
    nv::test::NginxServer nginx({.Tls = true});
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    nginx.WriteFile("site/u.bin", Pattern(2000));
    nginx.WriteFile("site/webupdate.xml", UpdateXml("2"));
    nv::test::TempFolder folder;
    const std::vector<std::string> check = {
        "--url", nginx.HttpsUrl("/site/webupdate.xml"), "--dir", folder.File("upd"), "--tries", "1",
        "check"};
    Result result = RunNvupdate(check, folder);
    EXPECT_EQ(result.ExitCode, 4) << result.Errors;
    std::vector<std::string> trusted = check;
    trusted.insert(trusted.begin(), {"--cacert", nv::test::TestCertificates::Shared().CaFile()});
    result = RunNvupdate(trusted, folder);
    EXPECT_EQ(result.ExitCode, 10) << result.Errors;
}

// A failure is one line in nvupdate's words; the engine's text and code only with -v.
TEST(Nvupdate, AFailureIsOneLineInItsOwnWords) {
    nv::test::ScriptedHttpServer server;
    server.Script("/webupdate.xml", nv::test::ScriptedAnswer{404, {}, ""});
    nv::test::NginxServer selfSigned(
        {.Tls = true, .Certificate = nv::test::CertificateKind::SelfSigned});
    NV_REQUIRE_SERVER(selfSigned.Available(), selfSigned.UnavailableReason());
    selfSigned.WriteFile("webupdate.xml", UpdateXml("2"));
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        std::string Said;
        bool Internal;  // the engine's text and code are shown
    } cases[] = {
        {"404",
         {"--url", server.Url("/webupdate.xml")},
         "nvupdate: the server answered with status 404 Not Found\n",
         false},
        {"404, verbose",
         {"-v", "--url", server.Url("/webupdate.xml")},
         "404 Not Found [HTTP resource access error occured, code = 404, code 404]\n",
         true},
        {"certificate",
         {"--url", selfSigned.HttpsUrl("/webupdate.xml")},
         "; to go on, trust its issuer with --cacert FILE (or SSL_CERT_FILE)\n",
         false},
    };
    nv::test::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> arguments = c.Arguments;
        arguments.insert(arguments.end(), {"--dir", folder.File("upd"), "--tries", "1", "check"});
        const Result result = RunNvupdate(arguments, folder);
        EXPECT_EQ(result.ExitCode, 4) << result.Errors;
        EXPECT_NE(result.Errors.find(c.Said), std::string::npos) << result.Errors;
        EXPECT_EQ(result.Errors.find("occured") != std::string::npos, c.Internal) << result.Errors;
        EXPECT_EQ(result.Errors.find("--ignore-cert"), std::string::npos)
            << result.Errors;  // not nvupdate's
    }
}

// Ctrl-C during a download ends the run and says that running it again resumes.
TEST(Nvupdate, AnInterruptedDownloadSaysHowToResume) {
    nv::test::NginxOptions options;
    options.LimitRateBytesPerSecond = 20000;
    nv::test::NginxServer nginx(options);
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    nginx.WriteFile("site/u.bin", Pattern(300000));
    nginx.WriteFile("site/webupdate.xml", UpdateXml("2"));
    nv::test::TempFolder folder;
    std::filesystem::create_directories(folder.File("app"));
    nv::test::PseudoTerminal terminal(
        {NVUPDATE_PATH, "--url", nginx.Url("/site/webupdate.xml"), "--dir", folder.File("upd"),
         "--app", folder.File("app"), "apply", "--yes"},
        100);
    ASSERT_TRUE(terminal.ReadUntil(" of ")) << terminal.Output();
    terminal.Type("\x03");
    EXPECT_EQ(terminal.Wait(), 130) << terminal.Output();
    const auto lines = nv::test::ScreenLines(terminal.Output());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "nvupdate: interrupted; run the same command again to resume"),
              lines.end())
        << terminal.Output();
}

// A due check first waits its jitter (up to a day for an interval of ten days); Ctrl-C ends the
// wait, and nothing was asked of the server.
TEST(Nvupdate, ADueCheckWaitsItsJitterUntilInterrupted) {
    nv::test::NginxServer nginx;
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    nginx.WriteFile("site/webupdate.xml", UpdateXml("2"));
    nv::test::TempFolder folder;
    std::filesystem::create_directories(folder.File("app"));
    nv::test::PseudoTerminal terminal({NVUPDATE_PATH, "--url", nginx.Url("/site/webupdate.xml"), "--dir",
                                       folder.File("upd"), "--app", folder.File("app"), "--check-interval", "10d",
                                       "check", "--if-due"},
                                      100);
    ASSERT_TRUE(terminal.ReadUntil(" s\r\n")) << terminal.Output();
    EXPECT_NE(terminal.Output().find("nvupdate: checking in "), std::string::npos) << terminal.Output();
    terminal.Type("\x03");
    EXPECT_EQ(terminal.Wait(), 130) << terminal.Output();
    EXPECT_EQ(nginx.AccessLog().find("webupdate.xml"), std::string::npos) << nginx.AccessLog();
}

TEST(Nvupdate, TheUserAgentCarriesTheBuildsVersion) {
    nv::test::ScriptedHttpServer server;
    server.Script("/webupdate.xml", nv::test::ScriptedAnswer{404, {}, ""});
    nv::test::TempFolder folder;
    const Result result = RunNvupdate({"--url", server.Url("/webupdate.xml"), "--dir",
                                       folder.File("upd"), "--tries", "1", "check"},
                                      folder);
    EXPECT_EQ(result.ExitCode, 4) << result.Errors;
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests)
        EXPECT_EQ(request.Header("User-Agent"), std::string("nvupdate/") + NV_PROJECT_VERSION);
}

TEST(Nvupdate, APasswordReachesTheServerOnly) {
    nv::test::NginxOptions options;
    options.Password = "Pw4Updates";
    nv::test::NginxServer nginx(options);
    NV_REQUIRE_SERVER(nginx.Available(), nginx.UnavailableReason());
    nginx.WriteFile("protected/u.bin", Pattern(2000));
    nginx.WriteFile("protected/webupdate.xml", UpdateXml("7"));
    nv::test::TempFolder folder;
    const std::string withPassword = "http://user:Pw4Updates@127.0.0.1:" + std::to_string(nginx.HttpPort()) +
                                     "/protected/webupdate.xml";
    const std::string plain = nginx.Url("/protected/webupdate.xml");
    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        const char* Password;  // NVUPDATE_PASSWORD
        int ExitCode;
    } cases[] = {
        {"in the URL, check", {"--url", withPassword, "check"}, nullptr, 10},
        {"in the URL, apply", {"--url", withPassword, "apply", "--yes"}, nullptr, 0},
        {"from the environment, check",
         {"--url", plain, "--user", "user", "check"},
         "Pw4Updates",
         10},
        {"from the environment, apply",
         {"--url", plain, "--user", "user", "apply", "--yes"},
         "Pw4Updates",
         0},
        {"shown with -v", {"-v", "--url", plain, "--user", "user", "check"}, "Pw4Updates", 10},
        {"a wrong one", {"--url", plain, "--user", "user", "check"}, "wrong", 4},
        {"none", {"--url", plain, "check"}, nullptr, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(folder.File("upd"));
        std::vector<std::string> arguments = c.Arguments;
        arguments.insert(arguments.begin(), {"--dir", folder.File("upd"), "--tries", "1"});
        std::optional<nv::test::ScopedEnvironment> password;
        if (c.Password) password.emplace("NVUPDATE_PASSWORD", c.Password);
        const Result result = RunNvupdate(arguments, folder);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Errors;
        if (c.ExitCode == 0) {
            EXPECT_EQ(ReadFile(folder.File("upd/ran.txt")), "7\n");
        }
        EXPECT_EQ((result.Out + result.Errors).find("Pw4Updates"), std::string::npos) << result.Out << result.Errors;
        EXPECT_EQ(result.Errors.find(nv::test::Base64("user:Pw4Updates")), std::string::npos)
            << result.Errors;
        if (c.Arguments[0] == "-v") {
            for (const char* line : {"> GET /protected/webupdate.xml HTTP/1.1\n", "< HTTP/1.1 401 ",
                                     "> Authorization: Basic ***\n", "< HTTP/1.1 200 OK\n"})
                EXPECT_NE(result.Errors.find(line), std::string::npos) << line << "\n"
                                                                       << result.Errors;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path()))
            if (entry.is_regular_file()) {
                EXPECT_EQ(ReadFile(entry.path().string()).find("Pw4Updates"), std::string::npos) << entry.path();
            }
    }
}

TEST_F(NvupdateTest, ARecordThatCannotBeReadOrSavedIsAFileError) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    nginx_.WriteFile("site/u.bin", Pattern(2000));
    nginx_.WriteFile("site/webupdate.xml", UpdateXml("7"));
    std::filesystem::create_directories(Path("upd/lastupdate.xml"));
    const Result result = RunNvupdate(Site({"apply", "--yes"}), folder_);
    EXPECT_EQ(result.ExitCode, 3) << result.Errors;
    EXPECT_NE(result.Errors.find("lastupdate.xml\" cannot be read: it is not a file"), std::string::npos)
        << result.Errors;
    EXPECT_EQ(ReadFile(Path("upd/ran.txt")), "");
}

TEST(Nvupdate, EachRetryIsALine) {
    nv::test::ScriptedHttpServer server;
    nv::test::ScriptedAnswer list{200, {{"Content-Type", "text/xml"}}, UpdateXml("7")};
    list.FailFirst = 2;
    server.Script("/site/webupdate.xml", list);
    nv::test::TempFolder folder;
    const Result result = RunNvupdate({"--url", server.Url("/site/webupdate.xml"), "--dir", folder.File("upd"),
                                       "--version-format", "number", "--tries", "3", "check"},
                                      folder);
    EXPECT_EQ(result.ExitCode, 10) << result.Errors;
    EXPECT_NE(result.Errors.find("nvupdate: retrying (2/3) in "), std::string::npos) << result.Errors;
    EXPECT_NE(result.Errors.find("nvupdate: retrying (3/3) in "), std::string::npos) << result.Errors;
}

TEST_F(NvupdateTest, AChannelOffersItsUpdatesBesideTheStableOnes) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    nginx_.WriteFile("site/webupdate.xml",
                     "<updateinfo><update url=\"u.bin\" version=\"7\"><script></script></update>"
                     "<update url=\"b.bin\" version=\"8\" channel=\"beta\"><script></script></update></updateinfo>");
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        {{"check"}, "7 " + nginx_.Url("/site/u.bin") + "\n"},
        {{"--channel", "beta", "check"}, "7 " + nginx_.Url("/site/u.bin") + "\n8 " + nginx_.Url("/site/b.bin") + "\n"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(Path("upd"));
        const Result result = RunNvupdate(Site(c.arguments), folder_);
        EXPECT_EQ(result.ExitCode, 10) << result.Errors;
        EXPECT_EQ(result.Out, c.out) << result.Errors;
    }
}

// A timer runs "check --if-due": the list is asked for only when the last check is an interval
// ago, and a phased rollout holds back what the user's own check would take.
TEST_F(NvupdateTest, ACheckIfDueAsksOnlyWhenDueAndFollowsTheRollout) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    nginx_.WriteFile("site/webupdate.xml", UpdateXml("7", " rollout=\"0\""));
    const auto listRequests = [&] {
        int count = 0;
        std::istringstream lines(nginx_.AccessLog());
        for (std::string line; std::getline(lines, line);) count += line.rfind("GET /site/webupdate.xml ", 0) == 0;
        return count;
    };
    const std::vector<std::string> ifDue = {"--check-interval", "1h", "check", "--if-due", "--no-jitter"};
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        int requests;
        const char* said;
    } steps[] = {
        {"due: never checked, the rollout holds it back", ifDue, 0, 1, ""},
        {"not due an hour later", ifDue, 0, 1, "no check due before "},
        {"the user's check takes it", {"--check-interval", "1h", "check"}, 10, 2, ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const Result result = RunNvupdate(Site(step.arguments), folder_);
        EXPECT_EQ(result.ExitCode, step.exitCode) << result.Errors;
        EXPECT_EQ(listRequests(), step.requests);
        EXPECT_NE(result.Errors.find(step.said), std::string::npos) << result.Errors;
        EXPECT_EQ(result.Out.find("7 ") != std::string::npos, step.exitCode == 10) << result.Out;
    }
    // The interval may come from the config file; the user's check was a check too.
    folder_.WriteFile("timer.conf", "check-interval = 1d\n");
    const Result later = RunNvupdate(Site({"--config", Path("timer.conf"), "check", "--if-due", "--no-jitter"}), folder_);
    EXPECT_EQ(later.ExitCode, 0) << later.Errors;
    EXPECT_NE(later.Errors.find("no check due before "), std::string::npos) << later.Errors;
    EXPECT_EQ(listRequests(), 2);
}

}  // namespace
