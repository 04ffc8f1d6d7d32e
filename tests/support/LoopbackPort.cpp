#include "support/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/PollUntil.h"

namespace nv::test {
namespace {

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

}  // namespace

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("cannot make a socket");
    // Port 0 lets the kernel choose; getsockname then overwrites address with the chosen port,
    // still in network byte order.
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!bound) throw std::runtime_error("cannot bind a socket on 127.0.0.1");
    return ntohs(address.sin_port);
}

bool AcceptsConnections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Failing to get a socket counts as a refused connection, so a polling caller simply tries
    // again.
    if (fd < 0) return false;
    const sockaddr_in address = LoopbackAddress(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

bool WaitUntilAccepting(int port, const std::function<bool()>& stillRunning) {
    // PollUntil also returns true when the server has ended, so accepting records which of the two
    // conditions stopped the wait.
    bool accepting = false;
    const bool ended =
        PollUntil([&] { return (accepting = AcceptsConnections(port)) || !stillRunning(); });
    return ended && accepting;
}

}  // namespace nv::test
