// The real program in a real X server (Xvfb), driven by synthetic key presses (xdotool) against
// the demo update site served by nginx: start update, accept the dialog, agree to close; the
// starter script applies the update that needed the close and starts the program again.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/StarterScript.h"
#include "support/ChildProcess.h"
#include "support/NginxServer.h"
#include "support/PollUntil.h"
#include "support/RequireServer.h"
#include "support/Minisign.h"
#include "support/TempFolder.h"
#include "norvane/webupdate/nvFileHash.h"

namespace nv {
namespace {

using test::FindProgram;

std::string ReadWhole(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// A display of its own: Xvfb chooses a free display number and reports it (-displayfd), so that
// tests running side by side never share one.
class XServer {
public:
    explicit XServer(const test::TempFolder& folder) {
        const std::string xvfb = FindProgram("Xvfb");
        if (xvfb.empty()) return;
        const std::string log = folder.File("xvfb.log");
        if (!process_.Start({xvfb, "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, log))
            return;
        // The number comes as a line of its own among the server's messages.
        const auto reported = [&] {
            std::istringstream lines(ReadWhole(log));
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) display_ = ":" + line;
            return !display_.empty() || !process_.Running();
        };
        (void)test::PollUntil(reported, std::chrono::seconds(10), std::chrono::milliseconds(100));
        if (display_.empty()) return;
        bool up = false;
        const auto upOrEnded = [&] {
            return (up = Run("xdotool getdisplaygeometry >/dev/null 2>&1") == 0) || !process_.Running();
        };
        (void)test::PollUntil(upOrEnded, std::chrono::seconds(10), std::chrono::milliseconds(100));
        if (!up) display_.clear();
    }
    bool Available() const { return !display_.empty(); }
    const std::string& Display() const { return display_; }

    // Runs a shell command on this display; its exit code.
    int Run(const std::string& command) const {
        return std::system(("export DISPLAY=" + display_ + "; " + command).c_str()) == 0 ? 0 : 1;
    }
    // The first line a command prints on this display.
    std::string Output(const std::string& command) const {
        std::string line;
        if (FILE* pipe = ::popen(("DISPLAY=" + display_ + " " + command + " 2>/dev/null").c_str(), "r")) {
            char buffer[256];
            if (std::fgets(buffer, sizeof buffer, pipe)) line = buffer;
            ::pclose(pipe);
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        return line;
    }
    // The id of a window whose title is exactly title and that is not `except`; a bounded
    // number of tries, "" when none appeared.
    std::string WaitForWindow(const std::string& title, const std::string& except = "") const {
        std::string found;
        const auto search = [&] {
            if (FILE* pipe = ::popen(("DISPLAY=" + display_ + " xdotool search --onlyvisible --name '^" + title +
                                      "$' 2>/dev/null").c_str(), "r")) {
                char buffer[64];
                while (std::fgets(buffer, sizeof buffer, pipe)) {
                    std::string id(buffer);
                    while (!id.empty() && id.back() == '\n') id.pop_back();
                    if (found.empty() && !id.empty() && id != except) found = id;
                }
                ::pclose(pipe);
            }
            return !found.empty();
        };
        const bool appeared = test::PollUntil(search, std::chrono::seconds(30), std::chrono::milliseconds(100));
        return appeared ? found : "";
    }
    int Width(const std::string& window) const {
        const std::string width =
            Output("sh -c 'eval $(xdotool getwindowgeometry --shell " + window + "); echo $WIDTH'");
        return width.empty() ? 0 : std::stoi(width);
    }
    // Gives the window the keyboard and types keys into it.
    void Keys(const std::string& window, const std::string& keys) const {
        Run("xdotool windowfocus --sync " + window + " && sleep 0.3 && xdotool key --delay 300 " + keys);
    }
    // Saves the screen as a PNG when the screenshot program is there.
    void Screenshot(const std::string& path) const {
        if (!FindProgram("import").empty()) Run("import -window root '" + path + "'");
    }

private:
    std::string display_;
    test::ChildProcess process_;
};

bool WaitFor(const std::function<bool()>& done) {
    return test::PollUntil(done, std::chrono::seconds(30), std::chrono::milliseconds(100));
}

// An installed copy of the program with a starter script that only starts it.
std::string InstallApp(const test::TempFolder& folder) {
    const std::string app = folder.File("app") + "/";
    std::filesystem::create_directories(app);
    std::filesystem::copy_file(NV_DEMO_APP_PATH, app + "nvupdatedemo");
    AppendToStarter(app, RestartCommand("nvupdatedemo"));
    return app;
}

// Runs the installed copy through its starter without a display; everything it and the copies
// it restarts print. extraArguments are already quoted for the shell.
std::string RunInTerminal(const std::string& app, const std::string& url, const std::string& extraArguments,
                          const test::TempFolder& folder) {
    const std::string log = folder.File("app.log");
    EXPECT_EQ(std::system(("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LSAN_OPTIONS=suppressions="
                           NV_LSAN_SUPPRESSIONS " /bin/sh '" + app + "starter.sh' --url '" + url + "' " +
                           extraArguments + " </dev/null 2>&1 | cat >'" + log + "'").c_str()),
              0);
    return ReadWhole(log);
}

void ExpectInOrder(const std::string& output, std::initializer_list<const char*> texts) {
    std::size_t at = 0;
    for (const char* text : texts) {
        const std::size_t found = output.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << text << "\n" << output;
        at = found + 1;
    }
}

void ServeDemoSite(test::NginxServer& server) {
    for (const char* file : {"webupdate.xml", "update2.tar.gz", "update3.tar.gz"})
        server.WriteFile(file, ReadWhole(std::string(NV_DEMO_SITE_DIR) + "/" + file));
}

TEST(UpdateDemo, UpdatesAndRestartsItselfInOneRunUnderXvfb) {
    test::TempFolder folder;
    XServer x(folder);
    NV_REQUIRE_SERVER(x.Available() && !FindProgram("xdotool").empty(), "Xvfb or xdotool");
    test::NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    ServeDemoSite(server);
    const std::string app = InstallApp(folder);
    const std::string log = folder.File("app.log");
    // On the X display, not on the tests' offscreen platform.
    ASSERT_EQ(x.Run("env -u QT_QPA_PLATFORM LSAN_OPTIONS=suppressions=" NV_LSAN_SUPPRESSIONS " /bin/sh '" + app + "starter.sh' --url '" +
                    server.Url("/webupdate.xml") + "' >'" + log + "' 2>&1 </dev/null"),
              0);

    const std::string caption = "Norvane Web Update Demo - Updated";
    const std::string first = x.WaitForWindow(caption);
    ASSERT_NE(first, "") << ReadWhole(log);
    const std::string firstPid = x.Output("xdotool getwindowpid " + first);
    const char* shots = std::getenv("NV_SCREENSHOT_DIR");
    x.Keys(first, "alt+f s");  // File > Start Update

    const std::string dialog = x.WaitForWindow("Update Info");
    ASSERT_NE(dialog, "") << ReadWhole(log);
    if (shots) x.Screenshot(std::string(shots) + "/update-dialog.png");
    x.Keys(dialog, "Return");

    // The question has the window's caption; Yes is its default button.
    const std::string question = x.WaitForWindow(caption, first);
    ASSERT_NE(question, "") << ReadWhole(log);
    // The update applied while the application ran is there before the close.
    EXPECT_NE(ReadWhole(app + "releasenotes.txt").find("update 2"), std::string::npos);
    EXPECT_EQ(ReadWhole(app + "version.txt"), "");
    x.Keys(question, "Return");

    // The starter waits for the end, unpacks version 3 and starts the program again.
    ASSERT_TRUE(WaitFor([&] { return ReadWhole(log).find("Installed version: 3") != std::string::npos; }))
        << ReadWhole(log);
    EXPECT_EQ(ReadWhole(app + "version.txt"), "3\n");
    const std::string second = x.WaitForWindow(caption);
    ASSERT_NE(second, "") << ReadWhole(log);
    const std::string secondPid = x.Output("xdotool getwindowpid " + second);
    EXPECT_NE(secondPid, firstPid);
    EXPECT_TRUE(firstPid.empty() || ::kill(std::stoi(firstPid), 0) != 0);  // the first one ended
    if (shots) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let it paint
        x.Screenshot(std::string(shots) + "/main-window.png");
    }
    const std::string output = ReadWhole(log);
    EXPECT_NE(output.find("Installed version: 1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Update 3: unpacking version 3"), std::string::npos) << output;

    // File > Exit: the restarted program leaves the starter with its single restart line.
    x.Keys(second, "alt+f x");
    ASSERT_TRUE(WaitFor([&] { return secondPid.empty() || ::kill(std::stoi(secondPid), 0) != 0; }));
    EXPECT_EQ(ReadWhole(app + "starter.sh"), StarterHeader() + RestartCommand("nvupdatedemo") + "\n");
    EXPECT_EQ(ReadWhole(log).find("Sanitizer"), std::string::npos) << ReadWhole(log);
}

// A site of two updates whose first file comes slowly and whose first script runs until the test
// lets it end; the second needs the application closed.
void ServeSlowSite(test::NginxServer& server) {
    server.WriteFile("u2.bin", std::string(300000, 'u'));
    server.WriteFile("u3.bin", "three");
    server.WriteFile(
        "webupdate.xml",
        "<updateinfo>\n"
        "<update url=\"u2.bin\" version=\"2\" size=\"300 KB\" terminate=\"no\">"
        "<description format=\"markdown\">**Faster** start, and:\n\n- a bar with the speed\n"
        "- the time left</description><script><![CDATA["
        "i=0; while [ ! -f \"$(app)/go\" ]; do i=$((i+1)); [ $i -gt 600 ] && echo failed && exit; "
        "sleep 0.1; done]]></script></update>\n"
        "<update url=\"u3.bin\" version=\"3\" size=\"1 KB\" terminate=\"yes\">"
        "<description>Applied at the restart.</description>"
        "<script><![CDATA[echo three > \"$(app)/three.txt\"]]></script></update>\n"
        "</updateinfo>\n");
}

// Clicks the status bar's Cancel button, at the window's bottom left.
void ClickCancel(const XServer& x, const std::string& window) {
    const std::string height =
        x.Output("sh -c 'eval $(xdotool getwindowgeometry --shell " + window + "); echo $HEIGHT'");
    ASSERT_FALSE(height.empty());
    x.Run("xdotool mousemove --window " + window + " 40 " + std::to_string(std::stoi(height) - 13) +
          " click 1");
}

int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Progress, a cancel and its resume, a script that runs while the window takes events, the
// installed state, then an update left to the restart that a direct start offers again.
TEST(UpdateDemo, ShowsProgressStopsResumesAndKeepsAnUpdateThatWaitsForARestartUnderXvfb) {
    test::TempFolder folder;
    XServer x(folder);
    NV_REQUIRE_SERVER(x.Available() && !FindProgram("xdotool").empty(), "Xvfb or xdotool");
    test::NginxOptions options;
    options.LimitRateBytesPerSecond = 8000;  // per connection: the first file takes seconds
    test::NginxServer server(options);
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    ServeSlowSite(server);
    const std::string app = InstallApp(folder);
    const std::string log = folder.File("app.log");
    const std::string environment =
        "env -u QT_QPA_PLATFORM LSAN_OPTIONS=suppressions=" NV_LSAN_SUPPRESSIONS " ";
    const std::string url = server.Url("/webupdate.xml");
    ASSERT_EQ(x.Run(environment + "/bin/sh '" + app + "starter.sh' --url '" + url + "' >'" + log +
                    "' 2>&1 </dev/null"),
              0);
    const auto logSays = [&](const std::string& text, int times = 1) {
        return WaitFor([&] { return Count(ReadWhole(log), text) >= times; });
    };
    const std::string caption = "Norvane Web Update Demo - Updated";
    const std::string window = x.WaitForWindow(caption);
    ASSERT_NE(window, "") << ReadWhole(log);
    const char* shots = std::getenv("NV_SCREENSHOT_DIR");

    // Downloading, then stopped.
    x.Keys(window, "alt+f s");
    std::string dialog = x.WaitForWindow("Update Info");
    ASSERT_NE(dialog, "") << ReadWhole(log);
    x.Keys(dialog, "Return");
    ASSERT_TRUE(logSays("Downloading 1 update: ")) << ReadWhole(log);
    if (shots) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a speed to show
        x.Screenshot(std::string(shots) + "/progress.png");
    }
    ClickCancel(x, window);
    ASSERT_TRUE(logSays("The update was stopped: Start Update resumes it.")) << ReadWhole(log);

    // Resumed: the file completes and its script runs; the window still takes events meanwhile
    // (the about box opens over it).
    x.Keys(window, "alt+f s");
    dialog = x.WaitForWindow("Update Info");
    ASSERT_NE(dialog, "") << ReadWhole(log);
    x.Keys(dialog, "Return");
    ASSERT_TRUE(logSays("Installing update 1...")) << ReadWhole(log);
    x.Keys(window, "alt+h a");
    const std::string about = x.WaitForWindow(caption, window);
    ASSERT_NE(about, "") << ReadWhole(log);
    EXPECT_FALSE(std::filesystem::exists(app + "three.txt"));
    x.Keys(about, "Return");
    std::ofstream(app + "go").put('\n');

    // Installed, and the other one left to the restart; the question declined.
    ASSERT_TRUE(
        logSays("Installed: version 2. Version 3 is applied when the application restarts."))
        << ReadWhole(log);
    const std::string question = x.WaitForWindow(caption, window);
    ASSERT_NE(question, "") << ReadWhole(log);
    x.Keys(question, "Escape");
    const std::string pid = x.Output("xdotool getwindowpid " + window);
    x.Keys(window, "alt+f x");
    ASSERT_TRUE(WaitFor([&] { return pid.empty() || ::kill(std::stoi(pid), 0) != 0; }));
    EXPECT_FALSE(std::filesystem::exists(app + "three.txt"));
    EXPECT_NE(ReadWhole(app + "webupdate/lastupdate.xml").find("status=\"waiting\""),
              std::string::npos);

    // Started directly, not through the starter script (which it deletes): the waiting update is
    // handed to a new script and the question comes again; Yes restarts through it.
    const std::string directLog = folder.File("direct.log");
    ASSERT_EQ(x.Run("cd '" + app + "' && " + environment + "./nvupdatedemo --url '" + url + "' >'" +
                    directLog + "' 2>&1 </dev/null &"),
              0);
    // The main window and the question have one caption; the main window is the wider.
    std::string direct = x.WaitForWindow(caption, window);
    ASSERT_NE(direct, "") << ReadWhole(directLog);
    std::string again = x.WaitForWindow(caption, direct);
    ASSERT_NE(again, "") << ReadWhole(directLog);
    if (x.Width(again) > x.Width(direct)) std::swap(direct, again);
    const std::string directPid = x.Output("xdotool getwindowpid " + direct);
    x.Keys(again, "Return");
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(app + "three.txt"); }))
        << ReadWhole(directLog);
    // The restarted program learns from the script that it applied the update.
    ASSERT_TRUE(WaitFor([&] {
        return Count(ReadWhole(app + "webupdate/lastupdate.xml"), "status=\"success\"") == 2;
    })) << ReadWhole(directLog);
    // The server may give the new window the number of the one that closed.
    ASSERT_TRUE(WaitFor([&] { return directPid.empty() || ::kill(std::stoi(directPid), 0) != 0; }));
    const std::string restarted = x.WaitForWindow(caption);
    ASSERT_NE(restarted, "") << ReadWhole(directLog);
    const std::string restartedPid = x.Output("xdotool getwindowpid " + restarted);
    x.Keys(restarted, "alt+f x");
    ASSERT_TRUE(
        WaitFor([&] { return restartedPid.empty() || ::kill(std::stoi(restartedPid), 0) != 0; }));
    EXPECT_EQ(ReadWhole(log).find("Sanitizer"), std::string::npos) << ReadWhole(log);
    EXPECT_EQ(ReadWhole(directLog).find("Sanitizer"), std::string::npos) << ReadWhole(directLog);
}

// Without a display: the same process in the terminal, the questions answered yes because no one
// is at it, the status texts one per line, and the restart through the starter script. The pipe
// closes only when the restarted program has ended too.
TEST(UpdateDemo, RunsTheSameProcessInTheTerminalWithoutADisplay) {
    test::NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    ServeDemoSite(server);
    test::TempFolder folder;
    const std::string app = InstallApp(folder);
    const std::string output = RunInTerminal(app, server.Url("/webupdate.xml"), "", folder);
    ExpectInOrder(output, {
        "No display: the update runs in the terminal.\n",
        "Installed version: 1\n",
        "Warning: no public key is set (--key): the updates are not authenticated.\n",
        "Checking for new updates...\n",
        "Update Info: The system detected that you are using version '-', but version '3' is available",
        "Version: 2, Size: 1 KB, URL: ",
        "Update now? [Y/n] y (no one at the terminal)\n",
        "Downloading 1 update: 100 % completed...\n",
        "Downloading 2 update: 100 % completed...\n",
        "Release notes (update 2, applied while the application ran):\n",
        "To apply the update you need to close the application. Do you want to close ? [Y/n] y",
        "Update 3: unpacking version 3",
        "Update 3: done\n",
        "Installed version: 3\n",
        "Checking for new updates...\n",
        "There are no new updates available.\n",
    });
    EXPECT_EQ(ReadWhole(app + "version.txt"), "3\n");
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    // The restarted program checked once more and closed without an update: one restart line.
    EXPECT_EQ(ReadWhole(app + "starter.sh"), StarterHeader() + RestartCommand("nvupdatedemo") + "\n");
}

// With the publisher's key the program installs only a list signed by that key, whose files match
// their hashes; the key reaches the restarted program through the starter script.
TEST(UpdateDemo, WithAKeyInstallsOnlyWhatThePublisherSigned) {
    NV_REQUIRE_SERVER(test::HaveMinisign(), "minisign");
    test::NginxServer server;
    NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason());
    ServeDemoSite(server);
    test::TempFolder folder;
    test::MinisignKey key(folder.File("keys"));
    ASSERT_TRUE(key.Valid());
    std::string list = ReadWhole(std::string(NV_DEMO_SITE_DIR) + "/webupdate.xml");
    for (const char* file : {"update2.tar.gz", "update3.tar.gz"}) {
        const std::string attribute = std::string("url=\"") + file + "\"";
        ASSERT_NE(list.find(attribute), std::string::npos);
        list.replace(list.find(attribute), attribute.size(),
                     attribute + " sha256=\"" + FileSha256(std::string(NV_DEMO_SITE_DIR) + "/" + file) + "\"");
    }
    folder.WriteFile("webupdate.xml", list);
    const std::string signedList = folder.File("webupdate.xml");
    ASSERT_TRUE(key.Sign(signedList));
    server.WriteFile("webupdate.xml.minisig", ReadWhole(signedList + ".minisig"));
    const std::string app = InstallApp(folder);
    const std::string keyArgument = "--key '" + key.PublicKeyFile() + "'";

    // A list changed after signing: nothing is offered, nothing downloaded, nothing run.
    std::string changed = list;
    changed.replace(changed.find("unpacking version 3"), 19, "unpacking version 4");
    server.WriteFile("webupdate.xml", changed);
    std::string output = RunInTerminal(app, server.Url("/webupdate.xml"), keyArgument, folder);
    ExpectInOrder(output, {"Installed version: 1\n", "Checking for new updates...\n", "signature"});
    EXPECT_EQ(output.find("Update now?"), std::string::npos) << output;
    EXPECT_EQ(output.find("not authenticated"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(app + "webupdate/update2.tar.gz"));
    EXPECT_EQ(ReadWhole(app + "version.txt"), "");

    // The list as signed: both updates, through the restart, under the key.
    server.WriteFile("webupdate.xml", list);
    output = RunInTerminal(app, server.Url("/webupdate.xml"), keyArgument, folder);
    ExpectInOrder(output, {"Installed version: 1\n", "Update now? [Y/n] y", "Update 3: done\n",
                           "Installed version: 3\n", "There are no new updates available.\n"});
    EXPECT_EQ(output.find("not authenticated"), std::string::npos) << output;
    EXPECT_EQ(ReadWhole(app + "version.txt"), "3\n");
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
}

// A key file that holds no key is refused before anything starts.
TEST(UpdateDemo, RefusesAKeyFileThatHoldsNoKey) {
    test::TempFolder folder;
    const std::string notAKey = folder.File("notakey.pub");
    folder.WriteFile("notakey.pub", "untrusted comment: nothing\nAAAA\n");
    for (const std::string& file : {notAKey, folder.File("missing.pub")}) {
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                                    std::string(NV_DEMO_APP_PATH) + "' --key '" + file + "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << file;
        EXPECT_EQ(WEXITSTATUS(status), 2) << file;
    }
}

}  // namespace
}  // namespace nv
