// End-to-end tests of nvupdate's archive updates against nginx on 127.0.0.1: the real program
// downloads a signed archive update, switches it in, watches its start and rolls it back.
#include "tools/nvupdateInstall.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/Minisign.h"
#include "support/NginxServer.h"
#include "support/PollUntil.h"
#include "support/RequireServer.h"
#include "support/TempFolder.h"
#include "support/TestArchive.h"
#include "support/TestData.h"

extern char** environ;

namespace {

using nv::test::ArchiveEntry;
using nv::test::ReadFile;

using Result = nv::test::ProgramResult;

class NvupdateInstallTest : public ::testing::Test {
protected:
    NvupdateInstallTest() {
        WriteProgram(Path("app/program"), "echo 1 >> '" + Path("log") + "'");
        std::filesystem::create_directories(Path("upd"));
    }
    std::string Path(const std::string& name) const { return folder_.File(name); }
    static void WriteProgram(const std::string& path, const std::string& body) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    // Publishes version 2 as an archive whose program runs body (after noting its start), in a
    // list signed by the test's key.
    void Publish(const std::string& body, bool sign = true) {
        nginx_.WriteFile("site/x", "");
        const std::string site = nginx_.DocumentRoot() + "/site/";
        nv::test::WriteArchive(site + "app-2.tar.gz",
                               {{"program", ArchiveEntry::File, "#!/bin/sh\necho 2 >> '" + Path("log") + "'\n" + body + "\n",
                                 0755},
                                {"version.txt", ArchiveEntry::File, "2\n"}});
        nginx_.WriteFile("site/webupdate.xml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updateinfo>\n"
                         "  <update url=\"app-2.tar.gz\" version=\"2\" install=\"archive\" terminate=\"no\">\n"
                         "    <description>the whole application, switched in</description>\n"
                         "  </update>\n</updateinfo>\n");
        ASSERT_EQ(Run({"hash", site + "webupdate.xml"}).ExitCode, 0);
        if (sign) {
            ASSERT_TRUE(key_.Sign(site + "webupdate.xml"));
        }
    }
    std::vector<std::string> Local(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--app", Path("app"), "--dir", Path("upd")});
        return arguments;
    }
    std::vector<std::string> Site(std::vector<std::string> arguments, bool withKey = true) const {
        arguments.insert(arguments.begin(), {"--url", nginx_.Url("/site/webupdate.xml"), "--version-format", "number"});
        if (withKey) arguments.insert(arguments.begin(), {"--key", key_.PublicKeyFile()});
        return Local(arguments);
    }
    Result Run(std::vector<std::string> arguments) const {
        return nv::test::RunProgram(NVUPDATE_PATH, std::move(arguments), folder_.Path());
    }
    std::string Record() const { return ReadFile(Path("upd/lastupdate.xml")); }

    nv::test::TempFolder folder_;
    nv::test::TempFolder keyFolder_;
    nv::test::MinisignKey key_{keyFolder_.Path()};
    nv::test::NginxServer nginx_;
};

TEST_F(NvupdateInstallTest, AnArchiveIsSwitchedInConfirmedAtItsStartAndRolledBackByHand) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    NV_REQUIRE_SERVER(nv::test::HaveMinisign(), "the minisign program (Debian package minisign)");
    // Version 2 confirms its start as an application without the engine would.
    Publish("'" NVUPDATE_PATH "' --app '" + Path("app") + "' --dir '" + Path("upd") + "' confirm");

    Result result = Run(Site({"apply", "--yes"}));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_NE(result.Out.find("version 2 switched in"), std::string::npos) << result.Out;
    EXPECT_EQ(ReadFile(Path("app/version.txt")), "2\n");
    EXPECT_NE(ReadFile(Path("app.previous/program")).find("echo 1"), std::string::npos);
    EXPECT_NE(Record().find("status=\"waiting\""), std::string::npos) << Record();
    result = Run(Local({"status"}));
    EXPECT_NE(result.Out.find("Running: version 2, switched in from an archive"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("not yet confirmed"), std::string::npos) << result.Out;

    result = Run(Local({"--time-limit", "60", "start", "--", "./program"}));
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_NE(Record().find("status=\"success\""), std::string::npos) << Record();
    EXPECT_EQ(ReadFile(Path("log")), "2\n");
    result = Run(Local({"status"}));
    EXPECT_EQ(result.Out.find("not yet confirmed"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("Kept for a rollback: a version that no archive update brought"), std::string::npos) << result.Out;

    result = Run(Local({"rollback"}));
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_FALSE(std::filesystem::exists(Path("app/version.txt")));
    EXPECT_EQ(ReadFile(Path("app.previous/version.txt")), "2\n");
    result = Run(Local({"status"}));
    EXPECT_NE(result.Out.find("Running: a version that no archive update brought"), std::string::npos) << result.Out;
    result = Run(Local({"confirm"}));
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_EQ(result.Out, "the new version's start is confirmed\n");
    result = Run(Local({"confirm"}));
    EXPECT_EQ(result.Out, "no version waits for a confirmation\n");

    // The same list again: version 2 was installed, nothing is offered anew.
    result = Run(Site({"apply", "--yes"}));
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_FALSE(std::filesystem::exists(Path("app/version.txt")));
}

TEST_F(NvupdateInstallTest, AVersionThatCrashesAtItsStartIsRolledBackByTheStartHelper) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    NV_REQUIRE_SERVER(nv::test::HaveMinisign(), "the minisign program (Debian package minisign)");
    Publish("exit 1");
    ASSERT_EQ(Run(Site({"apply", "--yes"})).ExitCode, 0);
    EXPECT_EQ(ReadFile(Path("app/version.txt")), "2\n");

    const Result result = Run(Local({"start", "--", "./program"}));
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    EXPECT_NE(result.Errors.find("rolled back: it ended with status 1 before it confirmed its start"),
              std::string::npos)
        << result.Errors;
    ASSERT_TRUE(nv::test::PollUntil([&] { return ReadFile(Path("log")) == "2\n1\n"; })) << ReadFile(Path("log"));
    EXPECT_FALSE(std::filesystem::exists(Path("app/version.txt")));
    EXPECT_NE(Record().find("status=\"failed\""), std::string::npos) << Record();
    EXPECT_NE(Record().find("reason=\"it ended with status 1 before it confirmed its start\""), std::string::npos)
        << Record();
    const Result status = Run(Local({"status"}));
    EXPECT_NE(status.Out.find("Last archive update: version 2, failed: it ended with status 1"), std::string::npos)
        << status.Out;
}

TEST_F(NvupdateInstallTest, AnArchiveIsNeverInstalledUnsignedOrUnchecked) {
    NV_REQUIRE_SERVER(nginx_.Available(), nginx_.UnavailableReason());
    NV_REQUIRE_SERVER(nv::test::HaveMinisign(), "the minisign program (Debian package minisign)");
    Publish("exit 0", false);
    Result result = Run(Site({"apply", "--yes"}, false));
    EXPECT_EQ(result.ExitCode, 1) << result.Errors;
    EXPECT_NE(result.Errors.find("only from an update list signed by the publisher"), std::string::npos)
        << result.Errors;
    EXPECT_FALSE(std::filesystem::exists(Path("app/version.txt")));
    EXPECT_FALSE(std::filesystem::exists(Path("app.staging")));

    // Signed, but the archive on the server is not the one hashed.
    std::filesystem::remove_all(Path("upd"));
    Publish("exit 0");
    nv::test::WriteArchive(nginx_.DocumentRoot() + "/site/app-2.tar.gz", {{"version.txt", ArchiveEntry::File, "9\n"}});
    result = Run(Site({"apply", "--yes"}));
    EXPECT_EQ(result.ExitCode, 5) << result.Errors;
    EXPECT_FALSE(std::filesystem::exists(Path("app/version.txt")));
    EXPECT_FALSE(std::filesystem::exists(Path("app.staging")));
}

}  // namespace
