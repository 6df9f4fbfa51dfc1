// Control authority, attachment and feedback end to end: the monitor against the raw frame
// tap playing a vehicle (it sees every frame and answers by hand), and against the
// simulated vehicle, whose library grants real leases to a second station. Every timed
// wait runs on the monitor's manual clock.
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "diagnostics/testing/log_capture.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/actions/attachment_authority/attachment.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/protocol/authority_protocol.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/authority_coordinator.hpp"
#include "tessnet_monitor/runtime/feedback_handler.hpp"
#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"
#include "tessnet_monitor/testing/monitor_system_test.hpp"
#include "tessnet_monitor/testing/sim_vehicle/test_station.hpp"
#include "testsupport/real_time.hpp"

namespace tessnet_monitor::actions {
namespace {

using namespace std::chrono_literals;
namespace v2 = tessnet::v2;
using model::TessnetMonitorInner;
using tessnet_testing::FrameTap;
using tessnet_testing::TapFrame;

const std::string kAuthoritySecret = "authority-test-secret";
// Used both as an authority scope and as the profile name that a session is checked for.
const std::string kVantor = "com.kestrane.vantor";
// Made of the connection id "c1", "::" and the entity uid "uav-9". Requests on the wire carry only
// the uid, which is why the frame checks below compare with "uav-9".
const std::string kUav = "c1::uav-9";

using ::vantor::testing::eventually;
using ::tessnet_monitor::model::testing::error_of;

// Matches requests and answers alike; the tap reads what the monitor sends, so in these tests it
// picks out requests.
bool is_authority(const TapFrame& f) { return f.family == 2; }

// Runs each request as a future while the test body plays the vehicle: start the request, read its
// frame from the tap, answer it, then move the clock so that the next look finds the answer.
struct Authority : testing::MonitorSystemTest {
    std::unique_ptr<FrameTap> tap;

    template <class T>
    std::future<T> run(boost::asio::awaitable<T> task) {
        return launch(std::move(task));
    }

    // Advances the monitor clock in `step`s until the future is ready.
    template <class T>
    T advance_until(std::future<T>& done, std::chrono::milliseconds step) {
        // Each round gives the tasks up to 5 ms of real time before the clock moves again. With 25
        // ms steps the 400 rounds cover 10 s of monitor time, enough for an 8 s time-out to fire.
        for (int i = 0; i < 400 && done.wait_for(5ms) != std::future_status::ready; ++i) clock.advance(step);
        return done.get();
    }

    // These tests jump the clock by seconds, which the liveness loop would read as a silent
    // vehicle.
    void start_monitor() { ASSERT_EQ(MonitorSession::start_monitor(station(7, "authority-test", kAuthoritySecret)), ""); }

    // Connection "c1" to the tap playing endpoint "vehicle-9" in session 77, ACTIVE, with
    // UAV "c1::uav-9" attached and selected.
    void connect_tap() {
        // Has to come first, as opening the tap and editing connection "c1" both need a running
        // monitor.
        start_monitor();
        auto record = testing::SessionRecord::with_entity("uav-9");
        record.endpoint_uid = "vehicle-9";
        // The session number and the endpoint uid are repeated in every frame the tests send back,
        // so a change here has to be made there too.
        tap = open_tap(77, kAuthoritySecret,
                       {{"org.tessnet.mobility", 1, 0, "mobility-v1"}, {"com.kestrane.vantor", 2, 9, "vantor-v2.9"}},
                       record);
        ASSERT_TRUE(tap);
        locked([&](TessnetMonitorInner& inner) {
            // Set by hand so that the attachment test can check that its request carries this
            // revision.
            inner.connections.at("c1").directory_revision = "rev-1";
            inner.selected_vehicle_key = kUav;
        });
    }

    // The tap's answer to an authority request.
    void answer(const TapFrame& request, const std::string& state_text, std::uint32_t lease_ms,
                std::uint16_t reason = 0, std::string scope = kVantor) {
        TapFrame reply;
        reply.family = 2;
        reply.operation = 4;
        reply.session_id = 77;
        // The offset keeps the answer's own id apart from the request's; it is the next line that
        // ties the two together.
        reply.message_id = request.message_id + 100000;
        reply.correlation_id = request.message_id;
        reply.source_uid = "vehicle-9";
        reply.target_kind = 1;
        reply.target_uids = {"gcs:7"};
        reply.type_name = "authority.status";
        // The state goes out in lower case, and the lease read back later holds it in upper case:
        // "controller" becomes "CONTROLLER".
        reply.payload = protocol::encode_authority_status({std::move(scope), state_text, lease_ms, reason, ""}).value();
        ASSERT_TRUE(tap->send_frame(reply));
    }

    std::optional<TapFrame> next_authority(std::chrono::milliseconds timeout = 5s) {
        return tap->read_until(is_authority, timeout);
    }

    // The next authority frame of a request that waits behind the monitor's 25 ms looks.
    std::optional<TapFrame> next_authority_advancing() {
        // At most 100 steps of 25 ms, or 2.5 s of monitor time, so the search cannot itself run a
        // request into its 8 s time-out.
        for (int i = 0; i < 100; ++i) {
            if (auto frame = tap->read_until(is_authority, 20ms)) return frame;
            clock.advance(25ms);
        }
        return std::nullopt;
    }

    // These tests drive every request themselves.
    void stop_coordinator() {
        // Without this the coordinator would claim or renew by itself, and its frames would mix
        // with those the test counts.
        locked([](TessnetMonitorInner& inner) { inner.resources.authority_stop->store(true); });
        // Moves the clock on so that a sleeping coordinator pass can wake and find the flag.
        clock.advance(1s);
    }

    model::AuthorityLease lease(const std::string& scope = kVantor) {
        // Returns a copy, so a test has to call it again to see later changes. A missing lease
        // throws.
        return locked([&](TessnetMonitorInner& inner) { return inner.vehicles.at(kUav).authority_leases.at(scope); });
    }

    bool settled(const std::string& scope = kVantor) {
        return locked([&](TessnetMonitorInner& inner) {
            const auto& leases = inner.vehicles.at(kUav).authority_leases;
            const auto l = leases.find(scope);
            // A lease that does not exist yet counts as unsettled, so a test can poll this from
            // the moment it has sent an answer.
            return l != leases.end() && !l->second.pending;
        });
    }
};

TEST_F(Authority, AGrantRenewsAtHalfItsLeaseOnTheFirstPassAfterAndCommandsKeepAMargin) {
    connect_tap();
    // False asks for a claim of the vehicle's primary scope, the path an operator's request takes.
    auto claimed = run(request_authority(state, kUav, false));
    auto claim = next_authority();
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->operation, kClaim);
    EXPECT_EQ(claim->target_uids, std::vector<std::string>{"uav-9"});
    EXPECT_EQ(protocol::decode_authority_request(claim->payload)->lease_ms, 300000u);
    // Read before the answer is sent, so the grant cannot be earlier than this.
    const std::uint64_t granted_ms = locked([](TessnetMonitorInner& inner) { return inner.now_ms(); });
    answer(*claim, "controller", 300000);
    auto snapshot = advance_until(claimed, 25ms);
    ASSERT_TRUE(std::holds_alternative<model::TessnetMonitorSnapshot>(snapshot)) << error_of(snapshot);
    const auto& s = std::get<model::TessnetMonitorSnapshot>(snapshot);
    EXPECT_TRUE(s.can_send_commands);
    EXPECT_EQ(s.authority_state, "CONTROLLER");
    EXPECT_EQ(s.active_authority_vehicle_key, kUav);
    model::AuthorityLease granted = lease();
    EXPECT_EQ(granted.state, "CONTROLLER");
    EXPECT_EQ(granted.last_operation, "claim");
    EXPECT_EQ(granted.failure_count, 0u);
    EXPECT_FALSE(granted.requires_revalidation);
    // A few 25 ms looks may have passed on the clock between the grant and the reading.
    EXPECT_NEAR(static_cast<double>(granted.renew_at_ms), static_cast<double>(granted_ms + 150000), 200.0);
    // The 300000 ms lease splits evenly: 150000 ms to the renewal and 150000 ms more to expiry.
    // This gap is exact, because it does not depend on when the grant was read.
    EXPECT_EQ(granted.expires_at_ms - granted.renew_at_ms, 150000u);

    // The coordinator's passes: nothing before half the lease, a renewal at the first pass after.
    const auto to_renewal = granted.renew_at - clock.steady_now();
    // Stops about 1 s short of the renewal time, so a pass made now must find nothing due.
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(to_renewal) - 1s);
    EXPECT_FALSE(next_authority(300ms)) << "renewed before half the lease";
    clock.advance(1s);
    auto renew = tap->read_until(is_authority, 200ms);
    for (int i = 0; i < 3 && !renew; ++i) {  // the pass may have slept just before the advance
        clock.advance(1s);
        renew = tap->read_until(is_authority, 200ms);
    }
    ASSERT_TRUE(renew);
    EXPECT_EQ(renew->operation, kRenew);
    EXPECT_GE(clock.steady_now(), granted.renew_at);
    // The clock reaches the renewal time with one step and may take three more of 1 s, so 4 s
    // bounds it.
    EXPECT_LE(clock.steady_now(), granted.renew_at + 4s);
    answer(*renew, "controller", 300000);
    // The answer has to be in the lease before its times are edited below, or it would overwrite
    // them.
    ASSERT_TRUE(eventually([&] { return settled(); }));

    // Through a command: 16 s left is enough, 15 s is renewed first.
    auto expire_in = [&](std::chrono::milliseconds left) {
        locked([&](TessnetMonitorInner& inner) {
            auto& l = inner.vehicles.at(kUav).authority_leases.at(kVantor);
            l.expires_at = inner.clock.steady_now() + left;
            // Moving the renewal time to the expiry keeps the coordinator from renewing on its own
            // account, so a renewal seen below comes from the command.
            l.renew_at = l.expires_at;
        });
    };
    expire_in(16s);
    auto reused = run(ensure_authority(state, kUav, kVantor));
    // Read without moving the clock: a reused lease is answered from the state alone, with no
    // wait.
    EXPECT_TRUE(std::holds_alternative<model::Acknowledged>(reused.get()));
    EXPECT_FALSE(next_authority(200ms)) << "a lease with 16 s left was renewed";
    expire_in(15s);
    auto renewed = run(ensure_authority(state, kUav, kVantor));
    auto second = next_authority();
    ASSERT_TRUE(second);
    // The lease is still held with 15 s to run, so it is a renewal and not a fresh claim.
    EXPECT_EQ(second->operation, kRenew);
    answer(*second, "controller", 300000);
    EXPECT_TRUE(std::holds_alternative<model::Acknowledged>(advance_until(renewed, 25ms)));
}

TEST_F(Authority, RejectionsBackOffTwoFiveTenTwentyThirtyThirty) {
    connect_tap();
    // The empty lease record gives the coordinator something to claim; no request is started by
    // the test itself.
    locked([&](TessnetMonitorInner& inner) {
        inner.vehicles.at(kUav).authority_leases.emplace(kVantor,
                                                         model::AuthorityLease::create(kVantor, clock.steady_now()));
    });
    std::vector<std::chrono::seconds> delays;
    // The sixth round repeats the fifth delay, which shows that the back-off stops growing at 30
    // s.
    for (int round = 0; round < 6; ++round) {
        std::optional<TapFrame> claim = tap->read_until(is_authority, 300ms);
        // Forty steps of 1 s outlast the longest delay of 30 s.
        for (int i = 0; i < 40 && !claim; ++i) {
            clock.advance(1s);
            claim = tap->read_until(is_authority, 300ms);
        }
        ASSERT_TRUE(claim) << "round " << round;
        EXPECT_EQ(claim->operation, kClaim);
        answer(*claim, "rejected", 0, 3);
        ASSERT_TRUE(eventually([&] { return settled(); }));
        // The clock stands still from the answer to this reading, so the delay is measured from
        // the moment of the rejection.
        const auto answered_at = clock.steady_now();
        clock.advance(25ms);  // the requester's next look sees the rejection
        // Both conditions are needed: the new retry time shows that the requester has recorded
        // this round, and the exact count shows that the rejection was not counted twice.
        ASSERT_TRUE(eventually([&] {
            const auto l = lease();
            return l.retry_not_before > answered_at && l.failure_count == static_cast<std::uint32_t>(round + 1);
        })) << "round " << round;
        // Recorded at the look, 0 or 25 ms after the answer: whole seconds are the delay.
        delays.push_back(std::chrono::duration_cast<std::chrono::seconds>(lease().retry_not_before - answered_at));
    }
    // Whole seconds are compared, so a 2 s delay recorded one look late, at 2025 ms, still reads
    // as 2 s.
    const std::vector<std::chrono::seconds> expected{2s, 5s, 10s, 20s, 30s, 30s};
    EXPECT_EQ(delays, expected);
    locked([](TessnetMonitorInner& inner) {
        // An ordinary rejection shows as recovering; compare the refusal with reason 11 further
        // down, which shows as a conflict.
        EXPECT_EQ(inner.vehicles.at(kUav).authority_state, "RECOVERING");
        EXPECT_EQ(inner.last_note, "控制连接恢复中");
    });
}

TEST_F(Authority, SilenceTimesOutALinkDropEndsTheWaitAndTwinRequestsShareOne) {
    connect_tap();
    stop_coordinator();
    auto silent = run(request_scope(state, kUav, kVantor, kClaim));
    // Reading the frame first makes sure the claim is in flight before the second caller arrives.
    ASSERT_TRUE(next_authority());
    // Asks for a renewal on purpose: joining depends on the vehicle and scope, not on asking for
    // the same operation.
    auto twin = run(request_scope(state, kUav, kVantor, kRenew));
    EXPECT_FALSE(next_authority(200ms)) << "the second request was sent too";
    // Steps of 500 ms reach the 8 s limit in 16 rounds, while no answer is ever sent.
    auto first = advance_until(silent, 500ms);
    EXPECT_EQ(error_of(first), "authority 1 timed out after 8000 ms");
    // Needs no further step, since the clock stood still while both callers began and their
    // deadlines fall together.
    EXPECT_EQ(error_of(twin.get()), "authority 1 timed out after 8000 ms") << "the twin waits for the claim";
    const auto timed_out = lease();
    EXPECT_FALSE(timed_out.pending);
    EXPECT_EQ(timed_out.detail, "authority 1 timed out after 8000 ms");
    // Only a lower bound, as each of the two waiters may record the time-out on the lease.
    EXPECT_GE(timed_out.failure_count, 1u);
    // The timed-out request has to leave the table, or the claim below would join it and send no
    // frame.
    EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.connections.at("c1").pending_authority.empty(); }));

    // The vehicle hangs up while a claim waits on it: the library reports its session lost
    // (then the link down) and the wait ends at once with the recovering text, the monitor
    // clock never moved: long before the 8000 ms time-out and within one 25 ms look.
    // A second caller that joined the claim ends with it.
    auto waiting = run(request_scope(state, kUav, kVantor, kClaim));
    ASSERT_TRUE(next_authority());
    auto joined = run(request_scope(state, kUav, kVantor, kRenew));
    ASSERT_TRUE(eventually([&] {
        return locked([](TessnetMonitorInner& inner) {
            const auto& pending = inner.connections.at("c1").pending_authority;
            // One request with two watchers proves that the second caller has joined before the
            // link is cut; otherwise it might meet a dead link and get the same text for another
            // reason.
            return pending.size() == 1 && pending.begin()->second.watchers.size() == 2;
        });
    })) << "the second caller did not join the claim";
    EXPECT_FALSE(next_authority(100ms)) << "the joining request was sent";
    const auto dropped_at = clock.steady_now();
    tap->close();
    // The 10 s are real time and only a guard, since the monitor clock is not moved here.
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the link drop did not reach the wait";
    ASSERT_EQ(joined.wait_for(10s), std::future_status::ready) << "the link drop did not reach the joined wait";
    EXPECT_EQ(error_of(waiting.get()), kControlRecoveringText);
    EXPECT_EQ(error_of(joined.get()), kControlRecoveringText);
    // With the clock unmoved no periodic look can have come due, so it was the drop that woke both
    // waits.
    EXPECT_EQ(clock.steady_now(), dropped_at);
    locked([](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.at("c1");
        EXPECT_EQ(c.state, model::ConnectionState::lost);
        EXPECT_EQ(c.link_health.liveness_cause, model::LivenessCause::session_lost);
        EXPECT_TRUE(c.pending_authority.empty());
        // A lease left pending would look as if an answer were still expected on the lost session.
        EXPECT_FALSE(inner.vehicles.at(kUav).authority_leases.at(kVantor).pending);
    });
}

TEST_F(Authority, AReleaseIsQueuedBehindAClaimInFlightNotSwallowed) {
    connect_tap();
    stop_coordinator();
    auto claiming = run(request_scope(state, kUav, kVantor, kClaim));
    auto claim = next_authority();
    ASSERT_TRUE(claim);
    // The claim is unanswered at this point, so the release finds it in flight for the same scope
    // and has to queue.
    auto releasing = run(request_scope(state, kUav, kVantor, kRelease));
    EXPECT_FALSE(next_authority(200ms)) << "the release went out beside the claim";
    answer(*claim, "controller", 300000);
    // The clock must move here, because the release goes out only after the 50 ms grace that
    // follows the claim's answer.
    auto release = next_authority_advancing();
    ASSERT_TRUE(release) << "the release was swallowed";
    EXPECT_EQ(release->operation, kRelease);
    answer(*release, "released", 0);
    // The claim's caller still gets its grant: the grace lets it read the record before the
    // release takes the lease over.
    EXPECT_TRUE(std::holds_alternative<model::Acknowledged>(advance_until(claiming, 25ms)));
    EXPECT_TRUE(std::holds_alternative<model::Acknowledged>(advance_until(releasing, 25ms)));
    // The last answer wins, so the vehicle is not left held after the operator asked to let it go.
    EXPECT_EQ(lease().state, "RELEASED");
    EXPECT_EQ(lease().last_operation, "release");
}

TEST_F(Authority, ABackgroundDetachThatThrowsDoesNotHoldLaterAttachesBack) {
    connect_tap();
    stop_coordinator();
    locked([](TessnetMonitorInner& inner) {
        // Replaces the hook that closes the vehicle's live views with one that fails, so the
        // detach breaks off in its background part.
        inner.runtime_hooks.close_vehicle_sessions = [](model::MonitorState&, const std::vector<std::string>&) {
            throw std::runtime_error("live video could not be closed");
        };
    });
    // Returns at once, since the throwing hook is met on a task of the executor and not in this
    // call.
    tessnet_monitor_detach_entity_inner(state, executor, kUav);
    auto attaching = run(attach(state, kUav, true));
    std::optional<TapFrame> request;
    // The attach may have to wait for the detach to end, so the clock is moved between reads, by
    // up to 2.5 s in all.
    for (int i = 0; i < 100 && !request; ++i) {
        // Operation 4 alone would be an attach; a detach in the same family carries 6 and must not
        // satisfy the search.
        request = tap->read_until([](const TapFrame& f) { return f.family == 3 && f.operation == 4; }, 20ms);
        if (!request) clock.advance(25ms);
    }
    EXPECT_TRUE(request) << "the attach was sent";
    // The request is left unanswered, so 1 s steps run it into its time-out. Its result does not
    // matter, but the task has to end before the test does.
    advance_until(attaching, 1s);
}

TEST_F(Authority, DetachReleasesTheLeasesThenDetachesAndOnlyThenShowsReleased) {
    connect_tap();
    stop_coordinator();
    // Two scopes are claimed one after the other, so that the order of the releases can be seen
    // later.
    for (const std::string& scope : {kVantor, std::string("org.tessnet.media")}) {
        auto claiming = run(request_scope(state, kUav, scope, kClaim));
        auto claim = next_authority();
        ASSERT_TRUE(claim);
        // The scope is passed along because the answer would otherwise name the default one and
        // leave the second lease waiting.
        answer(*claim, "controller", 300000, 0, scope);
        ASSERT_TRUE(std::holds_alternative<model::Acknowledged>(advance_until(claiming, 25ms)));
    }
    auto immediate = tessnet_monitor_detach_entity_inner(state, executor, kUav);
    // The leases are still held when the call returns, so showing them as released would be too
    // early.
    EXPECT_NE(immediate.authority_state, "RELEASED");
    EXPECT_EQ(error_of(run(ensure_authority(state, kUav, kVantor)).get()), "载具实例尚未附着")
        << "commands stop at once";

    std::vector<std::string> released_scopes;
    // The releases are sent one at a time; the second frame appears only once the first has been
    // answered.
    for (int i = 0; i < 2; ++i) {
        auto release = next_authority_advancing();
        ASSERT_TRUE(release);
        EXPECT_EQ(release->operation, kRelease);
        const auto scope = protocol::decode_authority_request(release->payload)->scope;
        released_scopes.push_back(scope);
        // Even after the first scope is given back the vehicle must not show as released, since
        // the local detach comes after the last one.
        EXPECT_NE(locked([](TessnetMonitorInner& inner) { return inner.vehicles.at(kUav).authority_state; }),
                  "RELEASED");
        answer(*release, "released", 0, 0, scope);
    }
    EXPECT_EQ(released_scopes, (std::vector<std::string>{"org.tessnet.media", kVantor})) << "descending scope order";
    std::optional<TapFrame> detach;
    for (int i = 0; i < 100 && !detach; ++i) {
        // Any attachment frame is accepted here and its operation checked below, so a wrong kind
        // fails the test and is not skipped.
        detach = tap->read_until([](const TapFrame& f) { return f.family == 3; }, 20ms);
        if (!detach) clock.advance(25ms);
    }
    ASSERT_TRUE(detach);
    // The endpoint is told last, after the leases are given back and the vehicle is forgotten
    // locally.
    EXPECT_EQ(detach->operation, 6);
    EXPECT_EQ(protocol::decode_attachment_request(detach->payload)->entity_uids, std::vector<std::string>{"uav-9"});
    locked([](TessnetMonitorInner& inner) {
        const auto& v = inner.vehicles.at(kUav);
        EXPECT_EQ(v.authority_state, "RELEASED");
        // The leases are removed with the local detach, so there is nothing left for the
        // coordinator to renew.
        EXPECT_TRUE(v.authority_leases.empty());
        EXPECT_TRUE(inner.connections.at("c1").pending_authority.empty());
    });
}

TEST_F(Authority, AttachWaitsForTheAnswerTimesOutAndRefusesAnInterruptedLink) {
    connect_tap();
    stop_coordinator();
    // The fixture starts with the vehicle attached; clearing the flag makes the later check prove
    // that the answer set it.
    locked([](TessnetMonitorInner& inner) { inner.vehicles.at(kUav).attached = false; });
    auto attaching = run(attach(state, kUav, true));
    auto request = tap->read_until([](const TapFrame& f) { return f.family == 3; });
    ASSERT_TRUE(request);
    EXPECT_EQ(request->operation, 4);
    const auto decoded = protocol::decode_attachment_request(request->payload);
    ASSERT_TRUE(decoded);
    // The revision that the fixture stored in the connection is carried in the request, and the
    // answer repeats it.
    EXPECT_EQ(decoded->revision, "rev-1");
    EXPECT_EQ(decoded->entity_uids, std::vector<std::string>{"uav-9"});
    TapFrame reply;
    reply.family = 3;
    reply.operation = 5;
    reply.session_id = 77;
    reply.message_id = 5000;
    // Ties the answer to the waiting request; the reply's own id of 5000 is free to choose.
    reply.correlation_id = request->message_id;
    reply.source_uid = "vehicle-9";
    reply.target_kind = 1;
    reply.target_uids = {"gcs:7"};
    reply.type_name = "attachment_response";
    reply.payload = protocol::encode_attachment_response({true, "rev-1", {"uav-9"}, ""}).value();
    ASSERT_TRUE(tap->send_frame(reply));
    // The clock is not moved, so the arrival of the answer alone has to end the wait.
    auto attached = attaching.get();
    ASSERT_TRUE(std::holds_alternative<model::TessnetMonitorSnapshot>(attached)) << error_of(attached);
    EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.vehicles.at(kUav).attached; }));
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.entity.attachment.completed", {{"vehicle_key", kUav}}));

    // Again, unanswered: 8 s on the monitor clock.
    auto silent = run(attach(state, kUav, true));
    ASSERT_TRUE(tap->read_until([](const TapFrame& f) { return f.family == 3; }));
    // Steps of 500 ms take the unanswered request to its limit in 16 rounds.
    EXPECT_EQ(error_of(advance_until(silent, 500ms)), kAttachmentTimedOutText);
    locked([](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.last_error, kAttachmentTimedOutText);
        // A timed-out request must leave the table, so that an answer arriving afterwards finds
        // nothing waiting for it.
        EXPECT_TRUE(inner.connections.at("c1").pending_attachments.empty());
    });

    locked([](TessnetMonitorInner& inner) { inner.connections.at("c1").state = model::ConnectionState::interrupted; });
    // Refused at once, with no step of the clock: an interrupted link is not worth a wait of 8 s.
    EXPECT_EQ(error_of(run(attach(state, kUav, true)).get()), "设备连接已中断，请重新连接后重试。");
    // The refusal comes before the request is registered, so no entry is left behind.
    EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.connections.at("c1").pending_attachments.empty(); }));

    // Detaching on the dead link forgets the vehicle at once and sends nothing.
    auto detached = run(attach(state, kUav, false)).get();
    ASSERT_TRUE(std::holds_alternative<model::TessnetMonitorSnapshot>(detached));
    // Neither a release nor a detach frame may go out, as there is no live link to carry them.
    EXPECT_FALSE(tap->read_until([](const TapFrame& f) { return f.family == 3 || f.family == 2; }, 200ms));
    EXPECT_EQ(locked([](TessnetMonitorInner& inner) { return inner.vehicles.at(kUav).authority_state; }), "RELEASED");
}

TEST_F(Authority, AnActionUpdateRecordsItsPhaseAndOneEvent) {
    connect_tap();
    // Number 41 stands for an action started earlier; the update refers to it by its correlation
    // id, and this label becomes the command kind and the event summary.
    locked([](TessnetMonitorInner& inner) { inner.vehicles.at(kUav).action_labels[41] = "takeoff"; });
    TapFrame update;
    update.family = 5;
    update.operation = 2;
    update.session_id = 77;
    update.message_id = 900;
    update.correlation_id = 41;
    update.source_uid = "vehicle-9";
    // The channel names the entity, which leads the update to the right vehicle on the connection.
    update.channel = "uav-9";
    update.target_kind = 1;
    update.target_uids = {"gcs:7"};
    update.type_name = "action_update";
    // The values come back below as phase "running", 40 percent and the detail "climbing".
    update.payload = protocol::encode_action_update({3, 0, 40, "climbing"}).value();
    ASSERT_TRUE(tap->send_frame(update));
    ASSERT_TRUE(eventually([&] {
        // Frames are handled on another thread, so the test polls until the state has arrived
        // before it checks the fields.
        return locked([](TessnetMonitorInner& inner) { return inner.vehicles.at(kUav).action_states.contains(41); });
    }));
    locked([](TessnetMonitorInner& inner) {
        const auto& a = inner.vehicles.at(kUav).action_states.at(41);
        EXPECT_EQ(a.phase, "running");
        EXPECT_EQ(a.command_kind, "takeoff");
        EXPECT_EQ(a.progress_percent, 40);
        EXPECT_EQ(a.detail, "climbing");
        // One update makes exactly one event, so it must not be recorded again along the way.
        ASSERT_EQ(inner.events.size(), 1u);
        EXPECT_EQ(inner.events[0].event_type, "action");
        EXPECT_EQ(inner.events[0].summary, "takeoff");
        EXPECT_EQ(inner.events[0].command_phase, "running");
    });
    auto snapshot = model::take_monitor_snapshot(*state);
    ASSERT_EQ(snapshot.vehicles.size(), 1u);
}

// A second station holds the lease on the simulated vehicle; the vehicle's library refuses
// this station with reason 11, and the coordinator backs off 30 s and shows "CONFLICT".
TEST_F(Authority, ASecondStationsLeaseIsARealConflict) {
    testing::SimVehicleOptions options;
    options.shared_secret = kAuthoritySecret;
    auto vehicle = testing::SimVehicle::start(options);
    ASSERT_TRUE(vehicle) << vehicle.error();
    // Talks to the simulated vehicle directly and not through the monitor, so its lease is out of
    // this station's sight.
    testing::TestStation other("gcs:2", kAuthoritySecret);
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.connect((*vehicle)->port()));
    const auto held = other.publish(2, 1, v2::Target::entity({"uav-1"}), protocol::core_type("authority.request"),
                                    protocol::encode_authority_request(kVantor, 300000, false).value());
    // The other station's claim has to be answered before the monitor starts, or this station
    // might win the lease and no conflict would arise.
    ASSERT_TRUE(other.reply_to(held));

    start_monitor();
    auto rt = locked([](TessnetMonitorInner& inner) { return inner.resources.runtime; });
    tessnet_v2_peer_t record{};
    const std::string host = "127.0.0.1";
    // Connects through the runtime's C interface, which returns zero on success and fills in the
    // peer record used to open the session.
    ASSERT_EQ(tessnet_v2_runtime_connect(rt->raw(), {host.data(), host.size()}, (*vehicle)->port(), &record), 0);
    v2::Peer peer{v2::c_buffer(record.peer_id, sizeof record.peer_id),
                  v2::c_buffer(record.address, sizeof record.address), record.port};
    const std::uint64_t session = tessnet_v2_runtime_open_session(rt->raw(), {peer.id.data(), peer.id.size()});
    ASSERT_NE(session, 0u);
    // The profile has to be known for the session before the vehicle is put in the state, since
    // the coordinator may claim as soon as it finds it there.
    ASSERT_TRUE(eventually([&] { return rt->session_has_profile(peer, session, kVantor, 2); }));
    const std::string key = "c1::uav-1";
    locked([&](TessnetMonitorInner& inner) {
        // The connection and vehicle are built by hand from the live session, with only the fields
        // that a claim needs.
        model::ConnectionContext c(clock.steady_now());
        c.connection_id = "c1";
        c.endpoint_uid = "VSIM000000000001";
        c.peer = peer;
        c.session_id = session;
        c.state = model::ConnectionState::active;
        inner.connections.emplace("c1", std::move(c));
        model::VehicleContext v;
        v.vehicle_key = key;
        v.connection_id = "c1";
        v.entity_uid = "uav-1";
        v.agent_type = "uav";
        v.attached = true;
        // A fresh lease that is not held makes the coordinator see the scope as due for a claim.
        v.authority_leases.emplace(kVantor, model::AuthorityLease::create(kVantor, clock.steady_now()));
        inner.vehicles.emplace(key, std::move(v));
    });
    // The coordinator claims the primary scope at its next pass.
    ASSERT_TRUE(eventually([&] {
        // Moving the clock inside the poll drives both the coordinator's passes and the looks of
        // the request it makes.
        clock.advance(25ms);
        return locked([&](TessnetMonitorInner& inner) {
            const auto& l = inner.vehicles.at(key).authority_leases.at(kVantor);
            // All three are needed: the reason has arrived, the request has settled and the
            // back-off has been recorded. Checking the reason alone could read the lease halfway.
            return l.reason_code == 11 && !l.pending && l.retry_not_before > inner.clock.steady_now();
        });
    }));
    locked([&](TessnetMonitorInner& inner) {
        const auto& v = inner.vehicles.at(key);
        const auto& l = v.authority_leases.at(kVantor);
        EXPECT_EQ(v.authority_state, "CONFLICT");
        EXPECT_EQ(l.state, "REJECTED");
        EXPECT_EQ(l.failure_count, 1u);
        const auto delay = l.retry_not_before - inner.clock.steady_now();
        // An ordinary first rejection waits 2 s; this refusal goes straight to 30 s. The clock may
        // have moved a little since it was recorded, hence a range.
        EXPECT_GT(delay, 29s);
        EXPECT_LE(delay, 30s);
    });
}

// Every row awaits request 5, so a lease id of 4 stands for a record that belongs to another
// request. Each row changes the few inputs that decide its result.
TEST(AuthorityDecisions, EachLookAtTheLease) {
    struct Case {
        const char* name;
        bool active, registered, pending;
        std::uint64_t lease_id;
        const char* state;
        std::uint16_t reason;
        const char* detail;
        std::uint8_t operation;
        std::optional<std::string> error;  // none: success; "wait": still waiting
    };
    const Case cases[] = {
        {"link down", false, false, false, 5, "CONTROLLER", 0, "", kClaim, std::string(kControlRecoveringText)},
        {"other request", true, false, false, 4, "CONTROLLER", 0, "", kClaim, std::string("wait")},
        {"still pending", true, true, true, 5, "WAIT", 0, "", kClaim, std::string("wait")},
        {"answered but registered", true, true, false, 5, "CONTROLLER", 0, "", kClaim,
         std::string(kControlRecoveringText)},
        {"granted", true, false, false, 5, "CONTROLLER", 0, "", kRenew, std::nullopt},
        {"released", true, false, false, 5, "RELEASED", 0, "", kRelease, std::nullopt},
        {"release reason 8", true, false, false, 5, "REJECTED", 8, "", kRelease, std::nullopt},
        {"claim answered released", true, false, false, 5, "RELEASED", 0, "gone", kClaim, std::string("gone")},
        {"rejected without detail", true, false, false, 5, "REJECTED", 11, "", kClaim,
         std::string("authority com.kestrane.vantor rejected (reason code 11)")},
    };
    for (const Case& c : cases) {
        auto r = authority_request_result(c.active, c.registered, c.pending, c.lease_id, 5, c.state, c.reason, c.detail,
                                          kVantor, c.operation);
        // The word "wait" marks rows where no outcome may be given yet; it is not an error text.
        if (c.error == "wait") {
            EXPECT_FALSE(r) << c.name;
        } else if (!c.error) {
            ASSERT_TRUE(r) << c.name;
            EXPECT_TRUE(std::holds_alternative<model::Acknowledged>(*r)) << c.name;
        } else {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(error_of(*r), *c.error) << c.name;
        }
    }
}

// A claim listed while backing off, then a grant from elsewhere (the count starts over),
// then this claim's rejection: the back-off counts that rejection once.
TEST(AuthorityDecisions, AFailedDueRequestCountsARejectionOnce) {
    using runtime::authority_coordinator::due_requests;
    model::testing::ManualClock clock;
    model::TessnetMonitorInner inner(clock.clock());
    const auto now = clock.steady_now();
    model::ConnectionContext live(now);
    // Only vehicles on an active connection are listed as due, so without this the list would be
    // empty.
    live.state = model::ConnectionState::active;
    inner.connections.emplace("c1", std::move(live));
    model::VehicleContext v;
    v.vehicle_key = "c1::a";
    v.connection_id = "c1";
    v.agent_type = "uav";
    v.attached = true;
    model::AuthorityLease l = model::AuthorityLease::create(kVantor, now);
    // The count is 2 when the request is listed, so the later reset to zero leaves the listed
    // count higher than the live one.
    l.failure_count = 2;
    v.authority_leases.emplace(kVantor, l);
    inner.vehicles.emplace("c1::a", std::move(v));
    const auto due = due_requests(inner, now);
    ASSERT_EQ(due.size(), 1u);

    auto& lease = inner.vehicles.at("c1::a").authority_leases.at(kVantor);
    // A grant sets the count back to zero whatever it was before.
    runtime::feedback_handler::apply_authority_status(lease, {kVantor, "controller", 10000, 0, ""}, 7, 0, now);
    EXPECT_EQ(lease.failure_count, 0u);
    // The handler itself counts a rejection, which takes the count from 0 to 1.
    runtime::feedback_handler::apply_authority_status(lease, {kVantor, "rejected", 0, 3, "busy"}, 8, 0, now);
    EXPECT_EQ(lease.failure_count, 1u);
    // The entry was listed at a count of 2 and the count is now 1, so looking only for a higher
    // count would miss the rejection and count it again.
    runtime::authority_coordinator::record_failure(inner, due[0], "busy");
    EXPECT_EQ(lease.failure_count, 1u) << "the rejection counted itself";

    // A failure that reached no reply is counted by the coordinator.
    const auto again = due_requests(inner, clock.steady_now() + 60s);
    // Sixty seconds is past any back-off, the longest being 30 s, so the same lease is due once
    // more.
    ASSERT_EQ(again.size(), 1u);
    runtime::authority_coordinator::record_failure(inner, again[0], "TessNet runtime stopped");
    // No status was applied between the listing and this failure, so the coordinator has to add
    // it: 1 becomes 2.
    EXPECT_EQ(lease.failure_count, 2u);
}

TEST(AuthorityDecisions, DueLeases) {
    using runtime::authority_coordinator::due_requests;
    model::testing::ManualClock clock;
    model::TessnetMonitorInner inner(clock.clock());
    const auto now = clock.steady_now();
    model::ConnectionContext live(now);
    live.state = model::ConnectionState::active;
    inner.connections.emplace("c1", std::move(live));
    model::ConnectionContext interrupted(now);
    interrupted.state = model::ConnectionState::interrupted;
    inner.connections.emplace("c2", std::move(interrupted));
    // Returns a reference into the state, so the leases added below land in the stored vehicle and
    // not in a copy.
    auto vehicle = [&](const std::string& key, const std::string& connection, const std::string& kind) -> auto& {
        model::VehicleContext v;
        v.vehicle_key = key;
        v.connection_id = connection;
        v.agent_type = kind;
        v.attached = true;
        return inner.vehicles.emplace(key, std::move(v)).first->second;
    };
    // Times are given relative to `now`; a negative one has already passed.
    auto lease = [&](const std::string& scope, const char* state, std::chrono::seconds expires_in,
                     std::chrono::seconds renew_in, bool revalidate) {
        model::AuthorityLease l = model::AuthorityLease::create(scope, now);
        l.state = state;
        l.expires_at = now + expires_in;
        l.renew_at = now + renew_in;
        l.requires_revalidation = revalidate;
        return l;
    };
    auto& a = vehicle("c1::a", "c1", "uav");  // valid, not yet due; a held media lease due for renewal
    a.authority_leases.emplace(kVantor, lease(kVantor, "CONTROLLER", 300s, 150s, false));
    // Still held for 100 s with its renewal time 1 s past, so it is renewed although it is not the
    // primary scope.
    a.authority_leases.emplace("org.tessnet.media", lease("org.tessnet.media", "CONTROLLER", 100s, -1s, false));
    auto& b = vehicle("c1::b", "c1", "uav");  // revalidation of a held lease; an expired secondary scope
    // Its renewal time is 100 s away, but revalidation makes it due at once; being still held, it
    // is renewed and not claimed.
    b.authority_leases.emplace(kVantor, lease(kVantor, "CONTROLLER", 200s, 100s, true));
    // Once it has run out, a secondary scope is left alone and does not appear in the expected
    // list.
    b.authority_leases.emplace("org.tessnet.media", lease("org.tessnet.media", "CONTROLLER", -1s, -2s, false));
    auto& d = vehicle("c1::d", "c1", "ugv");  // an expired primary lease
    // A primary scope that has run out is claimed again, since there is nothing left to renew.
    d.authority_leases.emplace("org.tessnet.mobility", lease("org.tessnet.mobility", "CONTROLLER", -1s, -2s, false));
    auto& e = vehicle("c1::e", "c1", "boat");  // unknown kind
    // A kind without a primary scope is passed over, even though its lease looks due in every
    // other way.
    e.authority_leases.emplace(kVantor, lease(kVantor, "WAIT", 0s, 0s, true));
    auto& f = vehicle("c2::f", "c2", "uav");  // interrupted link
    f.authority_leases.emplace(kVantor, lease(kVantor, "WAIT", 0s, 0s, true));
    auto& g = vehicle("c1::g", "c1", "uav");  // backing off, and pending
    g.authority_leases.emplace(kVantor, lease(kVantor, "WAIT", 0s, 0s, true));
    // Not due until 1 s from now, so a list made at `now` has to leave it out.
    g.authority_leases.at(kVantor).retry_not_before = now + 1s;
    g.authority_leases.emplace("org.tessnet.mobility", lease("org.tessnet.mobility", "CONTROLLER", 9s, -1s, false));
    // Its renewal time has passed, but a request is already under way and a second must not be
    // listed.
    g.authority_leases.at("org.tessnet.mobility").pending = true;

    using runtime::authority_coordinator::DueRequest;
    // Compared as a whole, so the order and the absence of the other leases are checked too. The
    // last value is zero because none of these leases has failed yet.
    const std::vector<DueRequest> expected{{"c1::a", "org.tessnet.media", kRenew, 0},
                                           {"c1::b", kVantor, kRenew, 0},
                                           {"c1::d", "org.tessnet.mobility", kClaim, 0}};
    EXPECT_EQ(due_requests(inner, now), expected);
}

}  // namespace
}  // namespace tessnet_monitor::actions
