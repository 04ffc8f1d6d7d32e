#pragma once

#include <functional>

namespace nv::test {

// A TCP port on 127.0.0.1 that the kernel reports free at the time of the call (bind to port 0,
// read it back, close). Another program may take it before the caller binds it, so servers that
// are given a port retry with a new one when they fail to start. Raises std::runtime_error when
// no socket can be bound.
int FreeLoopbackPort();

// True when a TCP connection to 127.0.0.1:port succeeds (the connection is closed at once).
bool AcceptsConnections(int port);

// Polls 127.0.0.1:port until it accepts a connection: a bounded number of tries 25 ms apart,
// giving up early when `stillRunning` returns false (the server has ended). True once it accepts.
bool WaitUntilAccepting(int port, const std::function<bool()>& stillRunning);

}  // namespace nv::test
