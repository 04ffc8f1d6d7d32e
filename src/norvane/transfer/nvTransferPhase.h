#pragma once

#include "norvane/platform/nvExport.h"

namespace nv {

// Where one transfer stands, from before its start to its end. A transfer through an HTTP proxy
// to an https URL first waits for the proxy to open its tunnel; every transfer then waits for the
// final response's headers (or, for FTP, the first data) and receives the body until libcurl
// reports the end. An end that comes before the final headers is told apart, since what it
// means depends on what arrived before it.
enum class TransferPhase {
    Idle,             // not started
    Tunnelling,       // the proxy's answer to CONNECT is awaited
    AwaitingHeaders,  // the final response's headers are awaited
    Receiving,        // the headers are in; the body flows
    EndedEarly,       // ended before the final headers were known
    Ended,            // ended with its answer
};

// What happens to a transfer.
enum class TransferEvent {
    Started,            // the request goes out directly
    StartedThroughTunnel,  // the request goes out through a proxy tunnel
    TunnelOpened,       // the proxy accepted CONNECT
    HeadersIn,          // the final headers are complete, or data arrived
    TransferEnded,      // libcurl reported the end, successful or not
    AnswerTaken,        // what arrived before an early end is taken as the answer
};

// The phase after `event` in `phase`. An event that does not apply to the phase leaves it as
// it is: a second end, data after the headers, a tunnel answer outside a tunnel.
NV_EXPORT TransferPhase NextTransferPhase(TransferPhase phase, TransferEvent event);

// Whether the transfer has ended, with or without its answer.
inline bool HasEnded(TransferPhase phase) {
    return phase == TransferPhase::EndedEarly || phase == TransferPhase::Ended;
}

}  // namespace nv
