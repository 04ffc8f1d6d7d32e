/*
 * Runs tinyproxy for one test: finds the program, writes its configuration into the temporary
 * folder and starts it as a child on a free loopback port. reason_ stays empty only when the child
 * listens, and Available() reads just that.
 */
#include "support/TinyProxy.h"

#include "support/LoopbackPort.h"

namespace nv::test {

TinyProxy::TinyProxy(TinyProxyOptions options) {
    const std::string tinyproxy = FindProgram("tinyproxy");
    if (tinyproxy.empty()) {
        reason_ = "tinyproxy is not installed (not in PATH, /usr/sbin, /usr/bin or /sbin)";
        return;
    }
    // With no ConnectPort line tinyproxy allows CONNECT to every port.
    std::string settings = "Listen 127.0.0.1\n"
                           "Allow 127.0.0.1\n"
                           "Timeout 60\n"
                           "MaxClients 64\n"
                           "LogLevel Info\n"
                           "PidFile \"" + folder_.File("tinyproxy.pid") + "\"\n"
                           "LogFile \"" + folder_.File("tinyproxy.log") + "\"\n";
    // The settings line parts name and password with a blank, which is why neither may hold one.
    if (!options.User.empty()) settings += "BasicAuth " + options.User + " " + options.Password + "\n";

    // A port chosen free may be taken by another program before tinyproxy binds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt takes another port and writes the file again, as only its Port line
        // differs.
        port_ = FreeLoopbackPort();
        folder_.WriteFile("tinyproxy.conf", "Port " + std::to_string(port_) + "\n" + settings);
        if (process_.StartListening({tinyproxy, "-d", "-c", folder_.File("tinyproxy.conf")},
                                    folder_.File("tinyproxy.out"), folder_.File("tinyproxy.pid"),
                                    {port_})) {
            return;
        }
    }
    // After three failed attempts, the child's output and its log both go into the reason.
    reason_ = "tinyproxy did not start: " + folder_.ReadFile("tinyproxy.out") + Log();
}

std::string TinyProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TinyProxy::Log() const { return folder_.ReadFile("tinyproxy.log"); }

}  // namespace nv::test
