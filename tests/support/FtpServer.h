#pragma once

#include <string>
#include <string_view>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace nv::test {

struct FtpServerOptions {
    std::string User = "user";  // full rights on the root folder
    std::string Password = "secret";
    bool Anonymous = false;  // also let "anonymous" in, read-only
};

// An FTP server (pyftpdlib under /usr/bin/python3) on 127.0.0.1 as a child process of the test.
// Its root folder is a fresh temporary folder the test fills with WriteFile. Passive mode opens
// each data port on a port the kernel chooses free; active mode connects back to the client's
// own address (127.0.0.1). The constructor returns once it accepts connections; the destructor
// stops it. When python3 or pyftpdlib is missing, Available() is false: begin the test with
// NV_REQUIRE_SERVER(ftp.Available(), ftp.UnavailableReason()).
class FtpServer {
public:
    explicit FtpServer(FtpServerOptions options = {});

    bool Available() const { return reason_.empty(); }
    const std::string& UnavailableReason() const { return reason_; }

    int Port() const { return port_; }
    // "ftp://127.0.0.1:<port>" + path, path starting with "/"; credentials are not in it.
    std::string Url(std::string_view path) const;
    const std::string& Root() const { return root_; }
    // Writes a file under the root folder, making its folders.
    void WriteFile(std::string_view relativePath, std::string_view content) const;
    // The server's log so far: logins, data connection commands (PORT, EPRT, PASV, EPSV) and
    // transfers, one per line; passwords never appear.
    std::string Log() const;

private:
    TempFolder folder_;
    std::string root_;
    std::string reason_;
    int port_ = 0;
    ChildProcess process_;  // declared last: stopped before the folder is removed
};

}  // namespace nv::test
