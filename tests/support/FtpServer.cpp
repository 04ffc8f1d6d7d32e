/*
 * Runs a Python FTP server as a child process for the tests. The constructor writes the script and
 * a settings file into the temporary folder, starts the interpreter, learns the port from a file
 * the script writes, and waits until that port accepts connections. Any failure on this path ends
 * in a non-empty reason_, which is what Available() tests.
 */
#include "support/FtpServer.h"

#include <filesystem>

#include "support/LoopbackPort.h"

namespace nv::test {
namespace {

constexpr const char* kPython = "/usr/bin/python3";  // Debian's pyftpdlib is installed for it

// Reads its settings one per line from the file named by its argument, binds a free port and
// writes the port number to the port file once it listens.
constexpr const char* kScript = R"(import logging, os, sys
try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError as error:
    print("pyftpdlib is not available to", sys.executable, ":", error, flush=True)
    sys.exit(3)

port_file, log_file, root, user, password, anonymous = open(sys.argv[1]).read().split("\n")[:6]
os.remove(sys.argv[1])  # it holds the password

authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
if anonymous == "yes":
    authorizer.add_anonymous(root)

class Handler(FTPHandler):
    pass
Handler.authorizer = authorizer
Handler.permit_foreign_addresses = False  # active data connections go back to the client's address
Handler.auth_failed_timeout = 0  # answer a failed login at once, not after 3 seconds
# Commands worth a log line; PASS and USER are never in it.
Handler.log_cmds_list = ["PORT", "EPRT", "PASV", "EPSV", "LIST", "NLST", "RETR", "STOR", "REST",
                         "SIZE", "CWD", "DELE", "MKD", "RMD", "RNTO"]

logging.basicConfig(filename=log_file, level=logging.INFO)
server = FTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as out:
    out.write(str(server.socket.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)";

}  // namespace

// root_ is built from folder_, so folder_ has to stay declared before it in the class.
FtpServer::FtpServer(FtpServerOptions options) : root_(folder_.File("root")) {
    if (!std::filesystem::exists(kPython)) {
        reason_ = std::string(kPython) + " is not installed";
        return;
    }
    std::filesystem::create_directories(root_);
    folder_.WriteFile("ftp_server.py", kScript);
    // The order must match the names the script unpacks: port file, log file, root, user,
    // password, anonymous. The script keeps the first six lines, which drops the empty piece after
    // the last newline. A newline inside a value would shift those after it.
    folder_.WriteFile("settings", folder_.File("port") + "\n" + folder_.File("ftp.log") + "\n" +
                                      root_ + "\n" + options.User + "\n" + options.Password + "\n" +
                                      (options.Anonymous ? "yes" : "no") + "\n");
    // The server binds port 0 itself, so no other program can take its port first.
    const bool started =
        process_.Start({kPython, folder_.File("ftp_server.py"), folder_.File("settings")},
                       folder_.File("ftp.out")) &&
        process_.WaitForFile(folder_.File("port"));
    // The script renames the port file into place when it is complete, so stoi cannot meet a
    // half-written number.
    if (started) {
        port_ = std::stoi(folder_.ReadFile("port"));
        // Returning here leaves reason_ empty, which marks the server as available.
        if (WaitUntilAccepting(port_, [this] { return process_.Running(); })) return;
    }
    // Stopping first means the output is read after the process has finished writing to it.
    process_.Stop();
    reason_ = "the FTP server did not start: " + folder_.ReadFile("ftp.out");
}

// port_ is 0 until the port file has been read, so the result is of use once Available() holds.
std::string FtpServer::Url(std::string_view path) const {
    return "ftp://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FtpServer::WriteFile(std::string_view relativePath, std::string_view content) const {
    folder_.WriteFile("root/" + std::string(relativePath), content);
}

std::string FtpServer::Log() const { return folder_.ReadFile("ftp.log"); }

}  // namespace nv::test
