// The link-health state machine on a locked state: link and session events, the
// operator's disconnect, valid inbound messages, interruption windows and the control lock.
#include <gtest/gtest.h>

#include <algorithm>

#include "async/oneshot.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/runtime/link_health/arrivals.hpp"
#include "tessnet_monitor/runtime/link_health/coordinator.hpp"
#include "tessnet_monitor/runtime/link_health/inbound.hpp"
#include "tessnet_monitor/runtime/link_health/transitions.hpp"

namespace tessnet_monitor::runtime::link_health {
namespace {

using namespace std::chrono_literals;
using model::ConnectionState;
using model::LivenessCause;
using model::TessnetMonitorInner;

// Runs the transitions directly on a state built in memory, with a clock the test advances itself,
// so deadlines can be compared exactly rather than within a tolerance. Tests keep the references
// returned by add while adding further connections, which relies on the container leaving its
// elements in place.
struct StateMachine : ::testing::Test {
    model::testing::ManualClock clock;
    // Built from the clock, so it has to be declared after it.
    TessnetMonitorInner inner{clock.clock()};

    // Touches the capture before a test logs anything, so that the lines it later looks for are
    // caught.
    StateMachine() { vantor::diagnostics::testing::LogCapture::instance(); }

    Instant now() const { return clock.steady_now(); }

    // The defaults give each connection the same peer, session and endpoint. Tests that need one
    // event to reach several connections rely on this; the others pass their own peer.
    model::ConnectionContext& add(const std::string& id, ConnectionState state, const std::string& peer = "tcp://p:1",
                                  std::uint64_t session = 7, const std::string& uid = "ep") {
        model::ConnectionContext c(now());
        c.connection_id = id;
        c.peer.id = peer;
        c.session_id = session;
        c.endpoint_uid = uid;
        c.state = state;
        return inner.connections.insert_or_assign(id, std::move(c)).first->second;
    }

    // A vehicle of `connection` holding one granted lease and direct control.
    model::VehicleContext& add_vehicle(const std::string& key, const std::string& connection, bool with_lease = true) {
        model::VehicleContext v;
        v.vehicle_key = key;
        v.connection_id = connection;
        v.authority_state = "CONTROLLER";
        if (with_lease) {
            auto lease = model::AuthorityLease::create("org.tessnet.mobility", now() - 10s);
            lease.state = "CONTROLLER";
            // Pending and not in need of revalidation is the opposite of what a lock leaves
            // behind, and the lease is created with a time 10 s back, so expect_locked cannot pass
            // on untouched values.
            lease.pending = true;
            lease.requires_revalidation = false;
            v.authority_leases.emplace(lease.scope, lease);
        }
        v.continuous_control = model::ContinuousControl{};
        return inner.vehicles.insert_or_assign(key, std::move(v)).first->second;
    }

    // Copies peer, session and endpoint, so the message matches the connection exactly; a test
    // then changes single fields to get a partial match.
    tessnet::v2::Message message_from(const model::ConnectionContext& c, std::uint64_t correlation = 0) const {
        tessnet::v2::Message m;
        m.peer_id = c.peer.id;
        m.session_id = c.session_id;
        m.source_uid = c.endpoint_uid;
        m.correlation_id = correlation;
        m.message_id = 900;
        m.type_ref.name = "entity_directory";
        return m;
    }

    // The time checked is that of the lock or recovery, so callers advance the clock before the
    // event to tell it from the setup time. For a vehicle without leases the loop checks nothing.
    static void expect_locked(const model::VehicleContext& v, Instant at) {
        EXPECT_EQ(v.authority_state, "RECOVERING");
        EXPECT_FALSE(v.continuous_control.has_value());
        for (const auto& [scope, lease] : v.authority_leases) {
            EXPECT_FALSE(lease.pending);
            EXPECT_TRUE(lease.requires_revalidation);
            EXPECT_EQ(lease.retry_not_before, at);
        }
    }
};

// Both connections share the peer and receive the same event. The first is ACTIVE and goes through
// the whole interruption; the second is already INTERRUPTED and may lose only its link_up flag.
TEST_F(StateMachine, LinkDownInterruptsOnlyTheLiveConnectionLocksControlAndFailsItsWaiters) {
    auto& active = add("a", ConnectionState::active);
    auto& interrupted = add("b", ConnectionState::interrupted);
    // A cause, deadline and count unlike those a link-down would set, so any overwriting shows.
    interrupted.link_health.liveness_cause = LivenessCause::inbound_timeout;
    interrupted.link_health.interrupted_until = now() + 1s;
    interrupted.link_health.liveness_failure_count = 4;
    add_vehicle("a::uav", "a");
    add_vehicle("b::uav", "b");
    inner.active_authority_vehicle_key = "a::uav";
    auto [attach_done, attach_wait] = vantor::async::oneshot<model::ReplyOr<model::Acknowledged>>();
    active.pending_attachments.emplace(3, model::PendingAttachmentRequest{std::move(attach_done), 5});
    active.pending_authority.emplace(4, model::PendingAuthorityRequest{});
    active.link_health.pending_probe_correlation_id = 12;
    inner.live_view_sessions["live-a"] = model::LiveViewSession{"a::uav", "cam", "a", "uav", 7};
    inner.live_view_sessions["live-b"] = model::LiveViewSession{"b::uav", "cam", "b", "uav", 7};

    // Separates the event from the setup: values equal to now() afterwards must have been written
    // by the event.
    clock.advance(100ms);
    observe_link_event(inner, "tcp://p:1", false);
    // Replies wait in the state until they are taken and sent; without this step the attachment's
    // waiter would find no value yet.
    for (auto& send : inner.completions.take()) send();

    EXPECT_EQ(active.state, ConnectionState::interrupted);
    EXPECT_EQ(active.link_health.liveness_cause, LivenessCause::link_down);
    EXPECT_EQ(active.link_health.liveness_reason, kLinkDownReason);
    EXPECT_EQ(active.link_health.interrupted_until, now() + 5s);
    // The millisecond twin of the steady deadline checked above.
    EXPECT_EQ(active.next_reconnect_at_ms, inner.now_ms() + 5000);
    EXPECT_EQ(active.link_health.liveness_failure_count, 1u);
    EXPECT_FALSE(active.link_health.pending_probe_correlation_id);
    EXPECT_EQ(active.link_health.next_probe_due, now());
    EXPECT_TRUE(active.pending_attachments.empty());
    EXPECT_TRUE(active.pending_authority.empty());
    auto failed = attach_wait.try_recv();
    ASSERT_EQ(failed.status, vantor::async::RecvStatus::value);
    EXPECT_EQ(std::get<model::ReplyError>(*failed.value).text, kInterruptedAttachmentFailure);
    EXPECT_EQ(inner.live_view_sessions.count("live-a"), 0u) << "the interrupted connection's live view is closed";
    EXPECT_EQ(inner.live_view_sessions.count("live-b"), 1u);
    expect_locked(inner.vehicles.at("a::uav"), now());
    EXPECT_FALSE(inner.active_authority_vehicle_key);
    EXPECT_EQ(inner.last_note, kLinkDownReason);

    EXPECT_FALSE(active.link_health.link_up);
    EXPECT_FALSE(interrupted.link_health.link_up);
    EXPECT_EQ(interrupted.link_health.liveness_cause, LivenessCause::inbound_timeout);
    // The window had 1 s left and 100 ms have passed. A restarted window would show 5 s here.
    EXPECT_EQ(interrupted.link_health.interrupted_until, now() + 900ms);
    EXPECT_EQ(interrupted.link_health.liveness_failure_count, 4u);
    // The second vehicle was set up with control although its connection was already interrupted;
    // the repeated link-down returns before the lock and leaves it so.
    EXPECT_EQ(inner.vehicles.at("b::uav").authority_state, "CONTROLLER") << "locked only at its own interruption";
}

TEST_F(StateMachine, LinkUpMakesAProbeDueAndSetsTheNoteEvenWithoutConnections) {
    // No connection exists yet, so the note is the only thing this event can change.
    observe_link_event(inner, "tcp://nobody:1", true);
    EXPECT_EQ(inner.last_note, kLinkRestoredNote);

    auto& c = add("a", ConnectionState::interrupted);
    c.link_health.link_up = false;
    c.link_health.pending_probe_correlation_id = 5;
    c.link_health.probe_deadline = now() + 1s;
    // Moves past the probe deadline as well, so a due time equal to now() can only come from the
    // link-up.
    clock.advance(3s);
    observe_link_event(inner, "tcp://p:1", true);
    EXPECT_TRUE(c.link_health.link_up);
    EXPECT_FALSE(c.link_health.pending_probe_correlation_id);
    EXPECT_FALSE(c.link_health.probe_deadline);
    EXPECT_EQ(c.link_health.next_probe_due, now());
    EXPECT_EQ(c.state, ConnectionState::interrupted) << "a link-up event changes no state";
}

// Each connection has its own peer and session, so one event reaches exactly one of them: an early
// one, an active one, one the operator ended and one already disconnected.
TEST_F(StateMachine, SessionEventsMoveEarlyConnectionsAndLoseAnyConnection) {
    auto& negotiated = add("a", ConnectionState::negotiated, "tcp://p:1", 7);
    auto& active = add("b", ConnectionState::active, "tcp://p:2", 8);
    auto& manual = add("c", ConnectionState::active, "tcp://p:3", 9);
    manual.manual_disconnect = true;
    auto& disconnected = add("d", ConnectionState::disconnected, "tcp://p:4", 10);
    add_vehicle("c::uav", "c");
    // Starts false to show that code 4 raises it, not only that it is true afterwards.
    negotiated.link_health.link_up = false;
    clock.advance(2s);

    observe_session_event(inner, "tcp://p:1", 7, 4);
    EXPECT_EQ(negotiated.state, ConnectionState::verifying);
    EXPECT_TRUE(negotiated.link_health.link_up);
    EXPECT_EQ(negotiated.link_health.next_probe_due, now());
    // Code 5 would make the connection INVALID if the session id were not compared; the same code
    // with the right session does so next.
    observe_session_event(inner, "tcp://p:1", 99, 5);
    EXPECT_EQ(negotiated.state, ConnectionState::verifying) << "another session of the peer";
    observe_session_event(inner, "tcp://p:1", 7, 5);
    EXPECT_EQ(negotiated.state, ConnectionState::invalid);

    // Codes 4 and 1 are tried on the active connection because they would give VERIFYING and
    // HANDSHAKING if it were still treated as early.
    observe_session_event(inner, "tcp://p:2", 8, 4);
    EXPECT_EQ(active.state, ConnectionState::active);
    observe_session_event(inner, "tcp://p:2", 8, 1);
    EXPECT_EQ(active.state, ConnectionState::active);
    observe_session_event(inner, "tcp://p:3", 9, 2);
    EXPECT_EQ(manual.state, ConnectionState::active) << "the operator's disconnect blocks codes 1 to 5";

    // Code 6 gets through where the setup codes do not, both after a manual disconnect and from
    // DISCONNECTED.
    for (const auto& [peer, session] : {std::pair{"tcp://p:3", 9}, std::pair{"tcp://p:4", 10}}) {
        observe_session_event(inner, peer, session, 6);
    }
    for (const auto* c : {&manual, &disconnected}) {
        EXPECT_EQ(c->state, ConnectionState::lost);
        EXPECT_EQ(c->link_health.liveness_cause, LivenessCause::session_lost);
        EXPECT_EQ(c->link_health.liveness_reason, kSessionLostReason);
    }
    expect_locked(inner.vehicles.at("c::uav"), now());
    EXPECT_EQ(inner.last_note, kSessionLostNote);
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    // The old state in the line proves that it was built before the state was changed.
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.liveness.state_transition",
                                        {{"connection_id", "d"}, {"state_from", "DISCONNECTED"}, {"state_to", "LOST"}}));
}

// A peer sending session frames without end writes five session-event lines in full, then
// one per 10 s with the count left out, whatever port it comes from.
TEST_F(StateMachine, APeersSessionEventLinesAreLimitedByItsAddress) {
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    // Thirty events from thirty ports of one address: the first five are written and the other 25
    // only counted. Each port has its own connection, so one event yields at most one line, and
    // code 4 leaves an active connection as it is.
    for (int port = 0; port < 30; ++port) {
        const std::string peer = "tcp://127.0.0.42:" + std::to_string(3000 + port);
        add("s" + std::to_string(port), ConnectionState::active, peer, 70);
        observe_session_event(inner, peer, 70, 4);
    }
    // After this pause one more line is admitted, and it carries the 25 left out before it.
    clock.advance(10s);
    observe_session_event(inner, "tcp://127.0.0.42:3000", 70, 4);
    ASSERT_TRUE(logs.wait_tracing_event("tessnet.liveness.session_event",
                                        {{"peer_id", "tcp://127.0.0.42:3000"}, {"repeats_left_out", 25}}));
    const auto lines = logs.tracing_lines();
    // The capture is shared with the other tests, so only lines from this test's address are
    // counted.
    const auto written = std::count_if(lines.begin(), lines.end(), [](const auto& l) {
        return l.contains("fields") && l["fields"].value("event", std::string()) == "tessnet.liveness.session_event" &&
               l["fields"].value("peer_id", std::string()).starts_with("tcp://127.0.0.42:");
    });
    // Five in full at first and one after the pause.
    EXPECT_EQ(written, 6);
}

// Valid messages are offered twice, before and after the link-up. The first must change nothing,
// not even the last inbound time; the second recovers the connection.
TEST_F(StateMachine, AfterLinkDownOnlyALinkUpLetsTheNextValidMessageRecover) {
    auto& c = add("a", ConnectionState::active);
    add_vehicle("a::uav", "a");
    // A second vehicle without leases, to tell the lock, which covers each vehicle of the
    // connection, from the recovery, which skips this one.
    add_vehicle("a::bare", "a", false).authority_state = "WAIT";
    observe_link_event(inner, "tcp://p:1", false);
    const Instant silent_since = c.link_health.last_inbound_instant;
    clock.advance(1s);

    // The message matches exactly and the window is still open; it is refused because link_up is
    // false.
    EXPECT_FALSE(observe_valid_inbound(inner, message_from(c), kRpcLabel, now(), inner.now_ms()));
    EXPECT_EQ(c.link_health.last_inbound_instant, silent_since);
    EXPECT_EQ(c.state, ConnectionState::interrupted);

    observe_link_event(inner, "tcp://p:1", true);
    auto& lease = inner.vehicles.at("a::uav").authority_leases.begin()->second;
    // The interruption has already cleared this flag. Setting it again makes the later check prove
    // that recovery clears it too.
    lease.pending = true;
    // The lock had turned this into RECOVERING, so it is put back to see whether recovery touches
    // it.
    inner.vehicles.at("a::bare").authority_state = "WAIT";
    // Recovery now happens at a different time from the interruption, so retry_not_before shows
    // which of the two wrote it last.
    clock.advance(1s);
    EXPECT_TRUE(observe_valid_inbound(inner, message_from(c), kRpcLabel, now(), inner.now_ms()));
    EXPECT_EQ(c.state, ConnectionState::active);
    EXPECT_EQ(c.link_health.liveness_cause, LivenessCause::none);
    EXPECT_EQ(c.link_health.liveness_reason, "");
    EXPECT_EQ(c.link_health.liveness_failure_count, 0u);
    EXPECT_FALSE(c.link_health.interrupted_until);
    EXPECT_EQ(c.next_reconnect_at_ms, 0u);
    EXPECT_EQ(c.link_health.last_inbound_instant, now());
    EXPECT_EQ(c.link_health.last_inbound_family, "RPC");
    EXPECT_EQ(inner.vehicles.at("a::uav").authority_state, "RECOVERING");
    EXPECT_FALSE(lease.pending);
    EXPECT_TRUE(lease.requires_revalidation);
    EXPECT_EQ(lease.retry_not_before, now());
    EXPECT_EQ(inner.vehicles.at("a::bare").authority_state, "WAIT") << "recovery leaves a vehicle without leases";
    EXPECT_EQ(inner.last_note, kRecoveredNote);
}

TEST_F(StateMachine, ValidInboundInVerifyingRefreshesWithoutMovingAndIsIgnoredWhenFinal) {
    auto& c = add("a", ConnectionState::verifying);
    // Leftovers of earlier trouble: a counted message clears them even when the state stays the
    // same.
    c.link_health.liveness_failure_count = 3;
    c.link_health.liveness_reason = "old";
    clock.advance(2s);
    EXPECT_TRUE(observe_valid_inbound(inner, message_from(c), kEntityDirectoryLabel, now(), inner.now_ms()));
    EXPECT_EQ(c.state, ConnectionState::verifying);
    EXPECT_EQ(c.link_health.liveness_failure_count, 0u);
    EXPECT_EQ(c.link_health.liveness_reason, "");
    EXPECT_EQ(c.link_health.last_inbound_at_ms, inner.now_ms());

    // In these states a matching message neither counts nor brings the connection back; the return
    // value tells the caller so.
    for (ConnectionState final_state : {ConnectionState::disconnected, ConnectionState::invalid, ConnectionState::lost}) {
        c.state = final_state;
        EXPECT_FALSE(observe_valid_inbound(inner, message_from(c), kLogLabel, now(), inner.now_ms()));
    }
    c.state = ConnectionState::active;
    c.manual_disconnect = true;
    EXPECT_FALSE(observe_valid_inbound(inner, message_from(c), kLogLabel, now(), inner.now_ms()));
    // Still the family of the one accepted message; the refused ones carried the LOG label and
    // left no trace.
    EXPECT_EQ(c.link_health.last_inbound_family, "ENTITY_DIRECTORY");
}

// Peer, session and endpoint score one point each. Three make an exact match, two are counted as
// isolated on the best candidate, and a single one is not counted at all.
TEST_F(StateMachine, InboundWithoutAnExactMatchCountsOnTheBestPartialMatch) {
    auto& a = add("a", ConnectionState::active, "tcp://p:1", 7, "ep-a");
    auto& b = add("b", ConnectionState::active, "tcp://p:2", 8, "ep-b");
    tessnet::v2::Message m = message_from(a);
    // Scores two on the first connection, for peer and session, and one on the second, for the
    // endpoint.
    m.source_uid = "ep-b";  // peer and session of a, endpoint of b
    EXPECT_FALSE(observe_valid_inbound(inner, m, kRpcLabel, now(), inner.now_ms()));
    EXPECT_EQ(a.link_health.isolated_inbound_count, 1u) << "two matches beat one";
    EXPECT_EQ(b.link_health.isolated_inbound_count, 0u);

    // Now the first and third connections both score two. The first keeps its count of 1 and the
    // new message goes to the third.
    auto& c = add("c", ConnectionState::active, "tcp://p:3", 7, "ep-b");  // session and endpoint: two as well
    EXPECT_FALSE(observe_valid_inbound(inner, m, kRpcLabel, now(), inner.now_ms()));
    EXPECT_EQ(a.link_health.isolated_inbound_count, 1u);
    EXPECT_EQ(c.link_health.isolated_inbound_count, 1u) << "the later key wins a tie";

    // Only the endpoint still matches, one point each for the second and third connections, so
    // their sum stays at the 1 counted before.
    m.peer_id = "tcp://elsewhere";
    m.session_id = 99;
    observe_valid_inbound(inner, m, kRpcLabel, now(), inner.now_ms());
    EXPECT_EQ(b.link_health.isolated_inbound_count + c.link_health.isolated_inbound_count, 1u)
        << "one match alone counts nowhere";
}

TEST_F(StateMachine, WindowsExpireAtTheirEndExceptAfterTheOperatorsDisconnect) {
    auto& a = add("a", ConnectionState::active);
    auto& b = add("b", ConnectionState::active, "tcp://p:2");
    add_vehicle("b::uav", "b");
    transition_to_interrupted(inner, "a", LivenessCause::inbound_timeout, kInboundTimeoutReason, now());
    transition_to_interrupted(inner, "b", LivenessCause::inbound_timeout, kInboundTimeoutReason, now());
    // Tried a second later while already interrupted. Had it been accepted, the window would run
    // to 6 s and the expiry at 5 s below would not happen.
    transition_to_interrupted(inner, "a", LivenessCause::link_down, kLinkDownReason, now() + 1s);
    EXPECT_EQ(a.link_health.liveness_cause, LivenessCause::inbound_timeout) << "the first cause stays";
    EXPECT_EQ(a.link_health.liveness_failure_count, 1u);
    // Clears the second connection's deadline while leaving it INTERRUPTED, the combination the
    // last check depends on.
    observe_manual_disconnect(inner, "b");
    EXPECT_TRUE(b.manual_disconnect);
    EXPECT_EQ(b.link_health.liveness_cause, LivenessCause::manual_disconnect);
    EXPECT_EQ(b.link_health.liveness_reason, kManualDisconnectReason);
    EXPECT_FALSE(b.link_health.interrupted_until);

    // One millisecond before the end nothing may happen; the clock then moves to exactly 5 s,
    // which already counts as expired.
    expire_interrupted(inner, now() + 4999ms);
    EXPECT_EQ(a.state, ConnectionState::interrupted);
    clock.advance(5s);
    // The snapshot runs the expiry through the state's hook.
    install_snapshot_expiry(inner);
    // Installed a second time on purpose: the repeat must not disturb the expiry or its result.
    install_snapshot_expiry(inner);
    (void)model::build_monitor_snapshot(inner, {inner.now_ms(), now()});
    EXPECT_EQ(a.state, ConnectionState::disconnected);
    // Expiry replaces the reason text but keeps the original cause, and it does not count as
    // another failure.
    EXPECT_EQ(a.link_health.liveness_cause, LivenessCause::inbound_timeout);
    EXPECT_EQ(a.link_health.liveness_failure_count, 1u);
    EXPECT_EQ(a.link_health.liveness_reason, kWindowExpiredReason);
    EXPECT_EQ(a.next_reconnect_at_ms, 0u);
    EXPECT_EQ(inner.last_note, kWindowExpiredNote);
    EXPECT_EQ(b.state, ConnectionState::interrupted) << "a disconnected window never expires";
}

// The ledger notes when a message arrived, even though its event has not been handled. Absorbing
// it must move the connection's last inbound time to the arrival, not to the moment of absorbing.
TEST_F(StateMachine, AnArrivalWhoseEventStillWaitsOnTheChannelIsTheSnapshotsLastInbound) {
    clock.set_wall_ms(1'750'000'000'000);
    auto& c = add("a", ConnectionState::active);
    auto ledger = std::make_shared<model::ArrivalLedger>(inner.clock, tessnet::v2::kEventChannelSlots);
    inner.resources.arrivals = ledger;
    ASSERT_TRUE(observe_valid_inbound(inner, message_from(c), kRpcLabel, now(), inner.now_ms()));
    absorb_arrivals(inner);  // the pass that starts tracking the session
    // The vehicle answers for 3 s while its events wait behind others on the channel.
    clock.advance(3s);
    // Recorded at 3 s; the clock then runs on by 200 ms before the ledger is absorbed.
    ledger->control_arrived({c.peer.id, c.session_id}, std::nullopt);
    clock.advance(200ms);
    absorb_arrivals(inner);
    EXPECT_EQ(c.link_health.last_inbound_instant, now() - 200ms);
    const auto snapshot = model::build_monitor_snapshot(inner, {inner.now_ms(), now()});
    ASSERT_EQ(snapshot.connections.size(), 1u);
    // Without the ledger the age would count from the first message and read 3200 ms, past the
    // limit named below.
    EXPECT_EQ(snapshot.connections[0].last_inbound_age_ms, std::optional<std::uint64_t>(200))
        << "the console reads this age: past 2500 ms it withdraws control";
}

TEST_F(StateMachine, ProbeResponsesMatchOnlyTheOutstandingProbe) {
    auto& c = add("a", ConnectionState::active);
    // The wait is set up by hand, with id, sent time and deadline, as if a probe had just gone
    // out.
    c.link_health.pending_probe_correlation_id = 41;
    c.link_health.probe_sent_instant = now();
    c.link_health.probe_deadline = now() + kProbeWait;
    clock.advance(30ms);
    // Correlation 40 differs from the expected 41, so the probe stays outstanding and the mismatch
    // is only logged.
    observe_probe_response(inner, message_from(c, 40), now(), inner.now_ms());
    EXPECT_EQ(c.link_health.pending_probe_correlation_id, 41u);
    observe_probe_response(inner, message_from(c, 41), now(), inner.now_ms());
    EXPECT_FALSE(c.link_health.pending_probe_correlation_id);
    EXPECT_FALSE(c.link_health.probe_deadline);
    // With a single sample the median is that sample, the 30 ms between the sent time and the
    // reply.
    EXPECT_EQ(c.link_health.median_rtt_ms, 30u);
    EXPECT_EQ(c.link_health.last_probe_confirmed_at_ms, inner.now_ms());
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    // Both ids are in the line, so a stray reply can be told from a missing one in the log.
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.liveness.probe.unmatched",
                                        {{"correlation_id", 40}, {"expected_correlation_id", 41}}));
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.liveness.probe.confirmed", {{"correlation_id", 41}, {"rtt_ms", 30}}));
}

}  // namespace
}  // namespace tessnet_monitor::runtime::link_health
