#include "norvane/transfer/nvTransferPhase.h"

#include <gtest/gtest.h>

#include <vector>

namespace nv {
namespace {

using P = TransferPhase;
using E = TransferEvent;

struct Transition {
    P from;
    E event;
    P to;
};

const Transition kTransitions[] = {
    // The ways through.
    {P::Idle, E::Started, P::AwaitingHeaders},
    {P::Idle, E::StartedThroughTunnel, P::Tunnelling},
    {P::Tunnelling, E::TunnelOpened, P::AwaitingHeaders},
    {P::AwaitingHeaders, E::HeadersIn, P::Receiving},
    {P::Receiving, E::TransferEnded, P::Ended},
    // Data, or a proxy's error body, before the tunnel is open ends the waiting too.
    {P::Tunnelling, E::HeadersIn, P::Receiving},
    // An end before the final headers is told apart, and can be taken as the answer.
    {P::AwaitingHeaders, E::TransferEnded, P::EndedEarly},
    {P::Tunnelling, E::TransferEnded, P::EndedEarly},
    {P::EndedEarly, E::AnswerTaken, P::Ended},
    // Events that do not apply leave the phase as it is.
    {P::Tunnelling, E::Started, P::Tunnelling},
    {P::AwaitingHeaders, E::Started, P::AwaitingHeaders},
    {P::AwaitingHeaders, E::StartedThroughTunnel, P::AwaitingHeaders},
    {P::AwaitingHeaders, E::TunnelOpened, P::AwaitingHeaders},
    {P::Receiving, E::HeadersIn, P::Receiving},
    {P::Receiving, E::TunnelOpened, P::Receiving},
    {P::Receiving, E::AnswerTaken, P::Receiving},
    {P::Ended, E::TransferEnded, P::Ended},
    {P::Ended, E::HeadersIn, P::Ended},
    {P::EndedEarly, E::TransferEnded, P::EndedEarly},
    {P::EndedEarly, E::HeadersIn, P::EndedEarly},
    {P::Idle, E::HeadersIn, P::Idle},
    {P::Idle, E::TransferEnded, P::Idle},
    {P::Idle, E::AnswerTaken, P::Idle},
};

TEST(TransferPhase, EachEventMovesOnlyFromThePhasesItAppliesTo) {
    for (const Transition& t : kTransitions) {
        EXPECT_EQ(NextTransferPhase(t.from, t.event), t.to)
            << "from " << static_cast<int>(t.from) << " on " << static_cast<int>(t.event);
    }
}

TEST(TransferPhase, OnlyTheTwoEndPhasesHaveEnded) {
    const struct {
        P phase;
        bool ended;
    } cases[] = {{P::Idle, false},      {P::Tunnelling, false}, {P::AwaitingHeaders, false},
                 {P::Receiving, false}, {P::EndedEarly, true},  {P::Ended, true}};
    for (const auto& c : cases) EXPECT_EQ(HasEnded(c.phase), c.ended) << static_cast<int>(c.phase);
}

TEST(TransferPhase, AnHttpsRequestThroughAProxyPassesTheTunnelFirst) {
    P phase = P::Idle;
    const std::vector<std::pair<E, P>> path = {{E::StartedThroughTunnel, P::Tunnelling},
                                               {E::Started, P::Tunnelling},
                                               {E::TunnelOpened, P::AwaitingHeaders},
                                               {E::HeadersIn, P::Receiving},
                                               {E::TransferEnded, P::Ended},
                                               {E::AnswerTaken, P::Ended}};
    for (const auto& [event, expected] : path) {
        phase = NextTransferPhase(phase, event);
        EXPECT_EQ(phase, expected) << "after event " << static_cast<int>(event);
    }
}

}  // namespace
}  // namespace nv
