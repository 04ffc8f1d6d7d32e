#include "norvane/transfer/nvTransferPhase.h"

namespace nv {

TransferPhase NextTransferPhase(TransferPhase phase, TransferEvent event) {
    using P = TransferPhase;
    switch (event) {
        case TransferEvent::Started:
            return phase == P::Idle ? P::AwaitingHeaders : phase;
        case TransferEvent::StartedThroughTunnel:
            return phase == P::Idle ? P::Tunnelling : phase;
        case TransferEvent::TunnelOpened:
            return phase == P::Tunnelling ? P::AwaitingHeaders : phase;
        case TransferEvent::HeadersIn:
            return phase == P::Tunnelling || phase == P::AwaitingHeaders ? P::Receiving : phase;
        case TransferEvent::TransferEnded:
            if (phase == P::Tunnelling || phase == P::AwaitingHeaders) return P::EndedEarly;
            return phase == P::Receiving ? P::Ended : phase;
        case TransferEvent::AnswerTaken:
            return phase == P::EndedEarly ? P::Ended : phase;
    }
    return phase;
}

}  // namespace nv
