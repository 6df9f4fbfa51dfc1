// The event tap on the library's receive thread, with its ledger: what each peer may have
// queued, and what answers a probe.
#include "tessnet_monitor/runtime/link_health/arrivals.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/model/state/arrival_ledger.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::runtime::link_health {
namespace {

namespace event = tessnet::v2::event;
using model::ArrivalLedger;

tessnet::v2::Message from(const std::string& peer, std::uint64_t session, std::string type, std::uint8_t operation = 1) {
    tessnet::v2::Message m;
    m.peer_id = peer;
    m.session_id = session;
    m.type_ref = {"org.tessnet.core", std::move(type), 1, 0};
    m.operation = operation;
    return m;
}

// Every kind of a peer's events counts against its share: a flood of requests, log records
// or repeated session events is refused beyond it, only that peer's; a session's change of
// state and link events always pass.
TEST(ArrivalTap, EveryKindOfAPeersEventsCountsAgainstItsShare) {
    auto ledger = std::make_shared<ArrivalLedger>(model::MonitorClock(), tessnet::v2::kEventChannelSlots);
    auto tap = arrival_tap(ledger);
    const std::string flooder = "tcp://127.0.0.1:5001";
    const std::string healthy = "tcp://127.0.0.1:5002";
    ASSERT_TRUE(tap(event::Session{flooder, 1, event::kSessionActive, true}));
    std::size_t admitted = 1;
    for (int n = 0; n < 400; ++n) {
        const tessnet::v2::Event e = n % 3 == 0   ? tessnet::v2::Event{event::Rpc{from(flooder, 1, "feature.request")}}
                                     : n % 3 == 1 ? tessnet::v2::Event{event::Log{from(flooder, 1, "log.record")}}
                                                  : tessnet::v2::Event{event::Session{flooder, 1, event::kSessionActive, true}};
        admitted += tap(e) ? 1 : 0;
    }
    EXPECT_EQ(admitted, ArrivalLedger::kQueuedPerPeer);
    EXPECT_GT(ledger->take_refused()[flooder], 0u);
    // A change of its session's state still passes, beyond the share.
    EXPECT_TRUE(tap(event::Session{flooder, 1, 6, true}));
    EXPECT_TRUE(tap(event::PeerLink{flooder, false}));
    // The neighbour's replies are its own share's.
    for (int n = 0; n < 100; ++n) EXPECT_TRUE(tap(event::Rpc{from(healthy, 2, "feature.reply", 2)}));
    // Taken off the channel, the flooder's share is free again.
    for (std::size_t n = 0; n < 10; ++n) ledger->taken(flooder);
    EXPECT_TRUE(tap(event::Rpc{from(flooder, 1, "feature.request")}));
}

// A fleet: a hundred peers, each well within its share, together never queue more than the
// channel holds, so a slow receiver lags on none of their events; the stream samples stop a
// quarter of the channel short, and every peer's reply still has its slot there.
TEST(ArrivalTap, AFleetWithinItsSharesNeverQueuesMoreThanTheChannelHolds) {
    auto ledger = std::make_shared<ArrivalLedger>(model::MonitorClock(), tessnet::v2::kEventChannelSlots);
    auto tap = arrival_tap(ledger);
    const auto peer = [](int n) { return "tcp://127.0.0.1:" + std::to_string(7000 + n); };
    std::size_t samples = 0;
    for (int round = 0; round < 20; ++round) {
        for (int n = 0; n < 100; ++n) samples += tap(event::Stream{from(peer(n), 1, "stream.sample", 4)}) ? 1 : 0;
    }
    EXPECT_EQ(samples, tessnet::v2::kEventChannelSlots * 3 / 4);
    EXPECT_EQ(ledger->refused_total(), 2000 - samples);
    for (int n = 0; n < 100; ++n) {
        EXPECT_TRUE(tap(event::EntityDirectory{from(peer(n), 1, "entity_attachment", 2)})) << peer(n);
    }
    // Only the channel's last slots are left, and a peer's replies stop there too.
    std::size_t replies = 100;
    for (int n = 0; n < 100; ++n) replies += tap(event::Rpc{from(peer(n), 1, "feature.reply", 2)}) ? 1 : 0;
    EXPECT_EQ(samples + replies, tessnet::v2::kEventChannelSlots);
    // A session's change of state and a link event pass all the same.
    EXPECT_TRUE(tap(event::Session{peer(3), 1, 6, true}));
    EXPECT_TRUE(tap(event::PeerLink{peer(3), false}));
    // Taken off the channel, the slots are free again: samples pass once fewer than the
    // samples' part of the channel wait.
    EXPECT_FALSE(tap(event::Stream{from(peer(50), 1, "stream.sample", 4)}));
    for (int n = 0; n < 100; ++n) ledger->taken(peer(n));
    EXPECT_FALSE(tap(event::Stream{from(peer(50), 1, "stream.sample", 4)}));
    for (int n = 0; n < 100; ++n) ledger->taken(peer(n));
    EXPECT_TRUE(tap(event::Stream{from(peer(50), 1, "stream.sample", 4)}));
}

// Only a directory reply that decodes answers a probe through the ledger, as in the
// dispatcher; an undecodable one still counts as the link's inbound traffic.
TEST(ArrivalTap, OnlyADecodableDirectoryReplyAnswersAProbe) {
    auto ledger = std::make_shared<ArrivalLedger>(model::MonitorClock(), tessnet::v2::kEventChannelSlots);
    auto tap = arrival_tap(ledger);
    const ArrivalLedger::Session session{"tcp://127.0.0.1:5003", 9};
    ledger->track({session});
    auto reply = from(session.peer_id, session.session_id, "entity_directory", 2);
    reply.correlation_id = 77;
    reply.payload = {0xff, 0x01, 0x02, 0x03};
    tap(event::EntityDirectory{reply});
    EXPECT_FALSE(ledger->directory_reply(session, 77));
    EXPECT_TRUE(ledger->last_control(session));

    reply.correlation_id = 78;
    reply.payload = protocol::encode_directory({"vehicle-1", "rev-1", {}}).value();
    tap(event::EntityDirectory{reply});
    EXPECT_TRUE(ledger->directory_reply(session, 78));
}

// The ledger keeps what each session's events told, for a connect whose channel lagged: a
// session that only negotiated is not Active, an unauthenticated one not authenticated.
TEST(ArrivalTap, TheLedgerKeepsEachSessionsLastToldState) {
    auto ledger = std::make_shared<ArrivalLedger>(model::MonitorClock(), tessnet::v2::kEventChannelSlots);
    auto tap = arrival_tap(ledger);
    const std::string peer = "tcp://127.0.0.1:6003";
    EXPECT_FALSE(ledger->session_state({peer, 5}));
    tap(event::Session{peer, 5, 3, true});
    EXPECT_EQ(ledger->session_state({peer, 5}), (ArrivalLedger::SessionState{3, true}));
    tap(event::Session{peer, 5, event::kSessionActive, false});
    EXPECT_EQ(ledger->session_state({peer, 5}), (ArrivalLedger::SessionState{event::kSessionActive, false}));
    tap(event::Session{peer, 5, event::kSessionActive, true});
    EXPECT_EQ(ledger->session_state({peer, 5}), (ArrivalLedger::SessionState{event::kSessionActive, true}));
    EXPECT_FALSE(ledger->session_state({peer, 6}));
}

// A lag takes the oldest queued events; the shares of those still queued stay counted, so a
// flooder does not get a fresh share while its events still wait.
TEST(ArrivalTap, ALagForgetsOnlyTheSharesOfTheEventsItTook) {
    auto ledger = std::make_shared<ArrivalLedger>(model::MonitorClock(), tessnet::v2::kEventChannelSlots);
    auto tap = arrival_tap(ledger);
    const std::string early = "tcp://127.0.0.1:6001";
    const std::string flooder = "tcp://127.0.0.1:6002";
    for (int n = 0; n < 50; ++n) ASSERT_TRUE(tap(event::Rpc{from(early, 1, "feature.reply", 2)}));
    for (std::size_t n = 0; n < ArrivalLedger::kQueuedPerPeer; ++n) {
        ASSERT_TRUE(tap(event::Stream{from(flooder, 2, "stream.sample", 4)}));
    }
    EXPECT_FALSE(tap(event::Stream{from(flooder, 2, "stream.sample", 4)}));
    // The receiver lost the oldest 60: the early peer's 50 and ten of the flooder's.
    ledger->forget_queued(60);
    int admitted = 0;
    for (int n = 0; n < 100; ++n) admitted += tap(event::Stream{from(flooder, 2, "stream.sample", 4)}) ? 1 : 0;
    EXPECT_EQ(admitted, 10);
    EXPECT_TRUE(tap(event::Rpc{from(early, 1, "feature.reply", 2)}));
}

}  // namespace
}  // namespace tessnet_monitor::runtime::link_health
