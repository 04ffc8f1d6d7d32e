#pragma once

namespace nv::test {

// A TCP port on 127.0.0.1 whose connections are accepted by the kernel and never answered: a
// request to it blocks until the client gives up or is cancelled.
class SilentServer {
public:
    SilentServer();  // raises std::runtime_error when no socket can be bound
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int Port() const { return port_; }
    // Waits until a client has connected (its connection waits in the backlog), at most about
    // ten seconds (a safety bound, not a measurement). True when one has.
    bool WaitForClient() const;

private:
    int socket_ = -1;
    int port_ = 0;
};

}  // namespace nv::test
