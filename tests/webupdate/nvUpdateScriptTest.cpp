/*
 * Checks the steps of running an update script: expanding its macros, building a quoted shell
 * command line, running a command file with its output sent to a log, and searching the log for
 * error words. The first tests only compare texts. The UpdateScriptRun tests start a real shell in
 * a temporary folder and check that the command file and the log are gone afterwards, whether or
 * not the script ran.
 */
#include "norvane/webupdate/nvUpdateScript.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "norvane/platform/Exception.h"
#include "norvane/platform/ProcessRunner.h"
#include "support/TempFolder.h"

namespace nv {
namespace {

// A word counts only when the characters around it allow it: a full stop or comma may follow, a
// colon or a letter may not, and a hyphen may not precede it. The reported line is returned
// unchanged, with its blanks and its carriage return.
TEST(UpdateScript, ErrorWordsStandAloneInTheLog) {
    const TStringList defaultWords{"fatal", "failed", "error"};
    const struct {
        const char* line;
        const char* found;  // what FindErrorLine reports for a log of this one line
    } cases[] = {
        {"Copying failed.", "Copying failed."},
        {"fatal error", "fatal error"},
        {"0 errors", ""},                  // followed by "s"
        {"Error: access denied", ""},      // ":" may not follow
        {"ERROR", "ERROR"},
        {"preerror x", ""},
        {"preerror error", ""},            // only the first occurrence counts
        {"\tfailed,", "\tfailed,"},
        {"  error\r", "  error\r"},
        {"x-error", ""},
        {"all fine", ""},
    };
    for (const auto& c : cases) {
        TStringList log;
        log.Add(c.line);
        EXPECT_EQ(FindErrorLine(log, defaultWords), c.found) << "'" << c.line << "'";
    }
    // The first matching line wins, and an empty word never matches.
    const TStringList log{"ok", "step failed", "fatal"};
    // The order of the log decides, not the order of the words: "fatal" comes first in the word
    // list but later in the log.
    EXPECT_EQ(FindErrorLine(log, defaultWords), "step failed");
    EXPECT_EQ(FindErrorLine(TStringList{"", "a b"}, TStringList{""}), "");
    EXPECT_FALSE(ContainsWord("anything", ""));
    EXPECT_TRUE(ContainsWord("a\nerror", "error"));
    EXPECT_FALSE(ContainsWord("Error", "error"));  // ContainsWord itself keeps letter case
}

// The program folder loses its trailing slash, so "$(APP)/setup.sh" with "/opt/prog/" gives one
// slash and not two. The update folder is inserted unchanged, so "x/" twice gives "x/x/". Unknown
// or unclosed macros stay as they are.
TEST(UpdateScript, MacrosIgnoreCaseAndKeepTheirValuesAsGiven) {
    const struct {
        const char* script;
        const char* app;
        const char* update;
        const char* expanded;
    } cases[] = {
        {"$(APP)/setup.sh", "/opt/prog/", "./webupdate", "/opt/prog/setup.sh"},
        {"$(app)/setup.sh", "/opt/prog", "./webupdate", "/opt/prog/setup.sh"},
        {"cp \"$(Update)/a\" \"$(app)\"", "/opt/p/", "./up", "cp \"./up/a\" \"/opt/p\""},
        {"$(update)$(update)", "/", "x/", "x/x/"},
        {"$(apps) $(app", "/opt/p/", "u", "$(apps) $(app"},
        {"no macros", "/opt/p/", "u", "no macros"},
    };
    for (const auto& c : cases) {
        TStringList script;
        script.SetText(c.script);
        ExpandMacros(script, c.app, c.update);
        // Text() ends every line with CR LF, so a single line gains one as well.
        EXPECT_EQ(script.Text(), std::string(c.expanded) + "\r\n") << c.script;
    }
    TStringList twoLines{"echo $(app)", "echo $(update)"};
    ExpandMacros(twoLines, "/a/", "/u");
    EXPECT_EQ(twoLines, (TStringList{"echo /a", "echo /u"}));
}

TEST(UpdateScript, CommandLineQuotesBothPaths) {
    EXPECT_EQ(BuildScriptCommandLine("/opt/p/B1BD76091FF7.sh", "/opt/p/B1BD76091FF7.log"),
              "\"/opt/p/B1BD76091FF7.sh\" > \"/opt/p/B1BD76091FF7.log\"");
    // Inside double quotes the shell still interprets the quote, dollar sign, backtick and
    // backslash, so each of them gets a backslash in front.
    EXPECT_EQ(BuildScriptCommandLine("/a \"b\" $x `y` \\z/c.sh", "/l.log"),
              "\"/a \\\"b\\\" \\$x \\`y\\` \\\\z/c.sh\" > \"/l.log\"");
}

class UpdateScriptRun : public ::testing::Test {
protected:
    static int Shell(const std::string& commandLine) { return ExecuteCommand(commandLine); }
    bool LeftOver() const {
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // left over; a plain exists would miss it.
        return std::filesystem::exists(std::filesystem::symlink_status(folder_.File(UpdateCommandFileName))) ||
               std::filesystem::exists(std::filesystem::symlink_status(folder_.File(UpdateLogFileName)));
    }
    test::TempFolder folder_;
};

TEST_F(UpdateScriptRun, RunsThePrivateCommandFileAndReturnsItsLog) {
    const std::string commandFile = folder_.File(UpdateCommandFileName);
    // The script prints the mode of its own command file. The line sent to stderr is absent from
    // the expected log, because only standard output is redirected.
    const TStringList script{"echo one", "stat -c %a '" + commandFile + "'", "echo to stderr >&2", "exit 1"};
    // Creating a file under this umask could give at most 600, so the 700 in the log proves that
    // the mode is set explicitly.
    const mode_t previous = ::umask(0177);  // a umask that would take the owner's x away
    const TStringList log = RunUpdateScript(script, folder_.Path(), Shell);
    ::umask(previous);
    // A non-zero exit code is no failure of its own: only the log counts.
    EXPECT_EQ(log, (TStringList{"one", "700"}));
    EXPECT_FALSE(LeftOver());
}

// Both names already exist as links to other files. Opening them for writing would overwrite the
// targets, so the links have to be removed or replaced first.
TEST_F(UpdateScriptRun, LinksAtTheFileNamesAreReplacedNotFollowed) {
    folder_.WriteFile("victim", "keep");
    folder_.WriteFile("victim2", "keep too");
    ASSERT_EQ(::symlink(folder_.File("victim").c_str(), folder_.File(UpdateCommandFileName).c_str()), 0);
    ASSERT_EQ(::symlink(folder_.File("victim2").c_str(), folder_.File(UpdateLogFileName).c_str()), 0);
    EXPECT_EQ(RunUpdateScript(TStringList{"echo ran"}, folder_.Path(), Shell), TStringList{"ran"});
    EXPECT_EQ(folder_.ReadFile("victim"), "keep");
    EXPECT_EQ(folder_.ReadFile("victim2"), "keep too");
    EXPECT_FALSE(LeftOver());
}

TEST_F(UpdateScriptRun, AFolderWithShellCharactersStillRunsItsOwnFile) {
    // If the path were not escaped, the shell would expand $HOME and run the text between the
    // backticks, and so look for a different file.
    const std::string folder = folder_.File("a \"b\" $HOME `x` \\c");
    std::filesystem::create_directories(folder);
    EXPECT_EQ(RunUpdateScript(TStringList{"echo fine"}, folder, Shell), TStringList{"fine"});
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(UpdateScriptRun, BothFilesAreRemovedWhenTheScriptCannotRun) {
    // The second argument names a shell that does not exist, so starting it fails with error 2,
    // ENOENT, and the script never runs.
    const auto missingShell = [](const std::string& commandLine) {
        return ExecuteCommand(commandLine, "/nonexistent/sh");
    };
    // A try block is used because the message, with its error number, is checked as well as the
    // type.
    try {
        RunUpdateScript(TStringList{"echo never"}, folder_.Path(), missingShell);
        FAIL() << "no exception";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "Can not run cmd file, error 2");
    }
    EXPECT_FALSE(LeftOver());

    // A folder where the command file cannot be made.
    EXPECT_THROW(RunUpdateScript(TStringList{"echo never"}, folder_.File("missing"), Shell), EStreamError);
}

}  // namespace
}  // namespace nv
