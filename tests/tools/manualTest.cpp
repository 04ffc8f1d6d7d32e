// The manual pages and the bash completions of the three programs against what --help says.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "support/TempFolder.h"
#include "support/TestData.h"

namespace {

// What a shell command wrote to its standard output.
std::string OutputOf(const std::string& command) {
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// The long options that a text names ("--name").
std::set<std::string> LongOptions(const std::string& text) {
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    return options;
}

// Every option of --help is in the program's manual page and in its bash completion, which offers
// it to a word that starts with "--"; the page renders without a warning.
TEST(Manual, PagesAndCompletionsHoldEveryOptionOfTheHelp) {
    const struct {
        const char* Name;
        const char* Path;
    } programs[] = {{"nvget", NVGET_PATH}, {"nvgrab", NVGRAB_PATH}, {"nvupdate", NVUPDATE_PATH}};
    for (const auto& program : programs) {
        SCOPED_TRACE(program.Name);
        const std::set<std::string> help = LongOptions(OutputOf(std::string("'") + program.Path + "' --help"));
        ASSERT_GT(help.size(), 5u);
        std::string page = nv::test::ReadFile(std::string(NV_MAN_DIR "/") + program.Name + ".1");
        page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
        const std::string completion = std::string(NV_COMPLETION_DIR "/") + program.Name;
        const std::set<std::string> offered = LongOptions(
            OutputOf("bash -c 'source \"" + completion + "\"; COMP_WORDS=(" + program.Name +
                     " --); COMP_CWORD=1; _" + program.Name + "; printf \"%s\\n\" \"${COMPREPLY[@]}\"'"));
        for (const std::string& option : help) {
            EXPECT_NE(page.find(option), std::string::npos) << option << " is not in the manual page";
            EXPECT_EQ(offered.count(option), 1u) << option << " is not completed";
        }
        for (const std::string& option : offered) EXPECT_EQ(help.count(option), 1u) << option << " is not in --help";
        if (!OutputOf("command -v groff").empty()) {
            EXPECT_EQ(OutputOf(std::string("groff -ww -man -z '" NV_MAN_DIR "/") + program.Name + ".1' 2>&1"), "");
        }
    }
}

}  // namespace
