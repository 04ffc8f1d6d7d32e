// The setup script, run with stand-ins for the package tools and for every command that could
// stop a process, each of which records its call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace {

class SetupScriptTest : public ::testing::Test {
protected:
    SetupScriptTest() {
        // dpkg-query reports the packages named in STUB_MISSING as absent, all others installed.
        Stub("dpkg-query",
             "for last; do :; done\n"
             "case \" $STUB_MISSING \" in *\" $last \"*) exit 1;; esac\n"
             "printf 'install ok installed'\n");
        Stub("sudo", "exec \"$@\"\n");
        for (const char* recorded : {"apt-get", "systemctl", "service", "pkill", "killall", "pgrep", "start-stop-daemon"})
            Stub(recorded, std::string("echo \"") + recorded + " $*\" >> \"$STUB_LOG\"\n");
    }

    void Stub(const std::string& name, const std::string& body) {
        folder_.WriteFile("bin/" + name, "#!/bin/sh\n" + body);
        ::chmod(folder_.File("bin/" + name).c_str(), 0755);
    }

    // Runs the script with the stand-ins first in PATH; returns its exit status.
    int RunSetup(const std::string& missing) {
        const std::string command = "STUB_MISSING='" + missing + "' STUB_LOG='" + folder_.File("calls.log") +
                                    "' PATH='" + folder_.File("bin") + "':\"$PATH\" bash '" NV_SETUP_SCRIPT "' > '" +
                                    folder_.File("output.log") + "' 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::string> Calls() const {
        std::vector<std::string> lines;
        std::istringstream text(folder_.ReadFile("calls.log"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    nv::test::TempFolder folder_;
};

TEST_F(SetupScriptTest, InstallsWhatIsMissingAndStopsNoProcess) {
    ASSERT_EQ(RunSetup("nginx tinyproxy"), 0) << folder_.ReadFile("output.log");
    bool installed = false;
    for (const std::string& call : Calls()) {
        if (call.rfind("apt-get install", 0) == 0) {
            installed = true;
            EXPECT_NE(call.find(" nginx tinyproxy"), std::string::npos) << call;
        }
        // Nothing of the machine is stopped: no process by name, no service.
        for (const char* stopper : {"pkill", "killall", "start-stop-daemon", "systemctl stop", "service "})
            EXPECT_NE(call.rfind(stopper, 0), 0u) << call;
    }
    EXPECT_TRUE(installed);
}

TEST_F(SetupScriptTest, DoesNothingWhenEverythingIsInstalled) {
    ASSERT_EQ(RunSetup(""), 0) << folder_.ReadFile("output.log");
    EXPECT_TRUE(Calls().empty());
    EXPECT_NE(folder_.ReadFile("output.log").find("all packages present"), std::string::npos);
}

}  // namespace
