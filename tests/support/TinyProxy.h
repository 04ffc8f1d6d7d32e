#pragma once

#include <string>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace nv::test {

struct TinyProxyOptions {
    // When User is not empty, clients must send Proxy-Authorization: Basic for User / Password
    // (neither may hold blanks). Without that header tinyproxy answers 407 with
    // Proxy-Authenticate; with wrong credentials in it, tinyproxy 1.11 answers 401 with
    // WWW-Authenticate (and closes the connection).
    std::string User;
    std::string Password;
};

// tinyproxy on 127.0.0.1 in the foreground as a child process of the test, with its
// configuration, pid file and log in a fresh folder. It forwards plain requests and allows
// CONNECT to any port. The constructor returns once it accepts connections; the destructor stops
// it. When tinyproxy is missing or does not start, Available() is false: begin the test with
// NV_REQUIRE_SERVER(proxy.Available(), proxy.UnavailableReason()).
class TinyProxy {
public:
    explicit TinyProxy(TinyProxyOptions options = {});

    bool Available() const { return reason_.empty(); }
    const std::string& UnavailableReason() const { return reason_; }

    int Port() const { return port_; }
    std::string Url() const;  // "http://127.0.0.1:<port>"
    // tinyproxy's log so far (connections and request lines; never credentials).
    std::string Log() const;

private:
    TempFolder folder_;
    std::string reason_;
    int port_ = 0;
    ChildProcess process_;  // declared last: stopped before the folder is removed
};

}  // namespace nv::test
