/*
 * Binds a listening TCP socket to a free loopback port and never calls accept, so finished
 * connections stay queued in the backlog, where WaitForClient can see them.
 */
#include "support/SilentServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace nv::test {

SilentServer::SilentServer() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zeroed address asks for port 0, so bind picks a free one and getsockname must follow to
    // learn it.
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 16) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (socket_ >= 0) ::close(socket_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

SilentServer::~SilentServer() { ::close(socket_); }

bool SilentServer::WaitForClient() const {
    // A listening socket is readable while a connection waits to be accepted.
    pollfd listening{socket_, POLLIN, 0};
    return ::poll(&listening, 1, 10000) == 1;
}

}  // namespace nv::test
