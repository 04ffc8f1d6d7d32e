// The systemd timer and service that run nvupdate's scheduled checks, as the package installs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "support/TempFolder.h"
#include "support/TestData.h"

namespace {

std::string OutputOf(const std::string& command) {
    std::string output;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

TEST(Systemd, TheTimerStartsACheckIfDueThatCountsUpdatesAsSuccess) {
    const std::string service = nv::test::ReadFile(NV_SYSTEMD_DIR "/nvupdate.service");
    const std::string timer = nv::test::ReadFile(NV_SYSTEMD_DIR "/nvupdate.timer");
    ASSERT_FALSE(service.empty());
    ASSERT_FALSE(timer.empty());
    // The check runs only when due; "updates available" (10, 11) is no failure of the service.
    EXPECT_TRUE(std::regex_search(
        service, std::regex(R"(\nExecStart=/usr/bin/nvupdate [^\n]*check --if-due\n)")))
        << service;
    EXPECT_NE(service.find("\nSuccessExitStatus=10 11\n"), std::string::npos) << service;
    EXPECT_NE(timer.find("\nWantedBy=timers.target\n"), std::string::npos) << timer;
    if (OutputOf("command -v systemd-analyze").empty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    // systemd's own check, with the program and the manual page where the package puts them.
    nv::test::TempFolder folder;
    std::filesystem::create_directories(folder.File("man/man1"));
    std::filesystem::copy_file(NV_MAN_DIR "/nvupdate.1", folder.File("man/man1/nvupdate.1"));
    folder.WriteFile("nvupdate.service",
                     std::regex_replace(service, std::regex("/usr/bin/nvupdate"), NVUPDATE_PATH));
    folder.WriteFile("nvupdate.timer", timer);
    const std::string said =
        OutputOf("MANPATH='" + folder.File("man") + "' systemd-analyze verify '" +
                 folder.File("nvupdate.timer") + "' '" + folder.File("nvupdate.service") +
                 "' 2>&1; echo rc=$?");
    EXPECT_EQ(said, "rc=0\n");
}

}  // namespace
