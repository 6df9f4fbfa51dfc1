// Monitor start and stop, the publishing core and the request round trip against real
// peers: a simulated vehicle, or the raw frame tap playing one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "diagnostics/redaction.hpp"
#include "diagnostics/testing/log_capture.hpp"
#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/endpoint_business.hpp"
#include "tessnet_monitor/runtime/event_handler.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/runtime/projection_localization.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"
#include "tessnet_monitor/runtime/shell/handlers.hpp"
#include "tessnet_monitor/runtime/task_panic.hpp"
#include "tessnet_monitor/runtime/team.hpp"
#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"
#include "tessnet_monitor/testing/monitor_system_test.hpp"
#include "testsupport/real_time.hpp"

namespace tessnet_monitor::runtime {
namespace {

using namespace std::chrono_literals;
namespace v2 = tessnet::v2;
using model::TessnetMonitorInner;
using tessnet_testing::FrameTap;
using tessnet_testing::TapFrame;

// The monitor's config and the tap's handshake both take this value, so connect_tap() has the two
// sides agree without repeating a literal.
const std::string kRuntimeSecret = "runtime-test-secret";

using ::vantor::testing::eventually;

// Shared ground for the system tests: the base supplies the state, executor, senders, manual clock
// and locked(), and this adds a peer and a request to run against them. Tests that only start,
// stop or feed events by hand never call connect_tap(), so for them the tap stays null.
struct Monitor : tessnet_monitor::testing::MonitorSystemTest {
    std::unique_ptr<FrameTap> tap;

    // The agent id 7 comes back as endpoint uid "gcs:7" in the started event. A test passes a port
    // only when it wants a particular one; the default 0 leaves the choice of a free port to the
    // system, so tests do not compete for one.
    model::TessnetMonitorConfig config(std::uint16_t port = 0) {
        model::TessnetMonitorConfig c;
        c.tcp_listen_port = port;
        c.ground_station_agent_id = 7;
        c.node_name = "runtime-test";
        c.shared_secret = kRuntimeSecret;
        return c;
    }

    // A started monitor with connection "c1" to a tap that plays vehicle "vehicle-9" in
    // session 77, ACTIVE, with vehicle "c1::uav-9" attached.
    void connect_tap() {
        // The monitor has to be listening before the tap can connect to it, so the start comes
        // first.
        ASSERT_TRUE(start(state, executor, config(), senders));
        tessnet_monitor::testing::SessionRecord record;
        record.endpoint_uid = "vehicle-9";
        tap = open_tap(77, kRuntimeSecret,
                       {{"org.tessnet.mobility", 1, 0, "mobility-v1"},
                        {"com.kestrane.vantor", 2, 9, "vantor-v2.9"},
                        {"org.tessnet.system", 1, 1, "system-clock-sync-v1"}},
                       record);
        ASSERT_TRUE(tap);
        // The vehicle is written straight into the state instead of being attached by an exchange
        // of frames. Its key joins connection id and entity uid with "::", and attached must be
        // true here because stop() is expected to release this vehicle's leases.
        locked([&](TessnetMonitorInner& inner) {
            model::VehicleContext v;
            v.vehicle_key = "c1::uav-9";
            v.connection_id = "c1";
            v.entity_uid = "uav-9";
            v.attached = true;
            inner.vehicles.emplace(v.vehicle_key, std::move(v));
        });
    }

    // A clock request through the round trip, on the executor; its outcome in the text the
    // clock family gives it.
    using Done = std::shared_ptr<std::promise<model::ReplyOr<model::PayloadBytes>>>;

    // Parameters by value: a coroutine must not refer to a lambda's captures.
    static boost::asio::awaitable<void> clock_round_trip(model::SharedMonitorState state, Done done) {
        const v2::TypeRef type{"org.tessnet.system", "ClockSyncRequest", 1, 1};
        const model::PayloadBytes payload{8, 1};
        // round_trip gets three things: a step that publishes and registers the completion, a step
        // that withdraws the record, and the time limit. Publishing and registering sit in one
        // callback on the same inner state, so whoever looks for the record in a later visit finds
        // it if the request went out.
        auto outcome = co_await round_trip<model::PayloadBytes>(
            *state,
            [&](TessnetMonitorInner& inner, model::Completion<model::PayloadBytes> completion)
                -> Published<model::ConnectionRequestKey> {
                // The 6 is the message family that tests wait for on the tap to know the request
                // has left, and 4000 repeats the round trip's limit in milliseconds.
                auto handle = publish_envelope(
                    inner, "c1", {v2::Target::endpoint({"vehicle-9"}), type, payload, "", 0, 4000, 1, 6, 1});
                // A refused publish returns before anything is registered, so it leaves no pending
                // record behind.
                if (!handle) return handle.error();
                // The message id exists only once the envelope is published, which is why the key
                // is built here. A reply is matched by the same pair of connection and message id.
                model::ConnectionRequestKey key{"c1", handle->message_id};
                inner.pending_system.insert_or_assign(
                    key, model::PendingSystemRequest{"ClockSyncResponse", std::move(completion)});
                return key;
            },
            [](TessnetMonitorInner& inner, const model::ConnectionRequestKey& key) {
                // True only while the record is still registered. A reply that has already
                // extracted it makes this false, so the caller can tell which side got to the
                // record first.
                return inner.pending_system.erase(key) == 1;
            },
            4000ms);
        // Folds the outcome into one reply: the bytes, or an error whose text says whether the
        // request timed out or was cancelled. The tests compare these two texts literally.
        done->set_value(reply_or_text(std::move(outcome), "设备时钟请求超时", "设备时钟请求已取消"));
    }

    // A clock request through the round trip, on the executor; its outcome in the texts the
    // clock family gives it.
    std::future<model::ReplyOr<model::PayloadBytes>> clock_request() {
        // The promise is shared because the coroutine outlives this call: the caller leaves with
        // the future while the spawned task keeps the promise alive until it sets the value.
        auto done = std::make_shared<std::promise<model::ReplyOr<model::PayloadBytes>>>();
        auto result = done->get_future();
        executor.spawn("test-clock-request", clock_round_trip(state, done));
        return result;
    }
};

// A simulated vehicle occupies a port and a running monitor is then restarted onto it. The second
// start must fail and still have taken down the first runtime, so a failed restart ends in STOPPED
// and does not fall back to the earlier configuration.
TEST_F(Monitor, AStartOnATakenPortGivesTheLibrarysCodeAndLeavesTheMonitorStopped) {
    auto holder = tessnet_monitor::testing::SimVehicle::start({});
    ASSERT_TRUE(holder);
    ASSERT_TRUE(start(state, executor, config(), senders));  // a running monitor first
    auto refused = start(state, executor, config((*holder)->port()), senders);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "底层传输连接已失效（Wire v2 错误码 13）");
    locked([](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.runtime_status, "STOPPED");
        EXPECT_EQ(inner.resources.runtime, nullptr) << "the previous runtime is gone";
    });
    // The first runtime's ingress task ends on its own time after the runtime is gone, hence the
    // polling instead of a single check.
    EXPECT_TRUE(eventually([&] { return executor.tasks().count("tessnet-ingress") == 0; }));
}

// Starting again replaces the running runtime. The state is checked at once, while the task counts
// are polled, since the first start's loops may still be winding down when the second start
// returns.
TEST_F(Monitor, TwoStartsInARowLeaveOneRuntimeAndOnePump) {
    ASSERT_TRUE(start(state, executor, config(), senders));
    ASSERT_TRUE(start(state, executor, config(), senders));
    locked([](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.runtime_status, "RUNNING");
        // A count of 1 means the state's pointer is the sole owner. A loop that kept a strong
        // reference of its own would raise it and could hold the runtime open after a stop.
        EXPECT_EQ(inner.resources.runtime.use_count(), 1);
        EXPECT_EQ(inner.last_note, "TessNet Wire v2 runtime started");
        EXPECT_EQ(inner.config.node_name, "runtime-test");
    });
    // The first start's pumps end once its runtime is gone, on their own time.
    EXPECT_TRUE(eventually([&] { return executor.tasks().count("tessnet-ingress") == 1; }));
    EXPECT_TRUE(eventually([&] { return executor.tasks().count("tessnet-drain") == 1; }));
    // The first start's liveness loop may already sleep on the monitor clock: it sees its stop
    // flag only once the clock passes its pause.
    EXPECT_TRUE(eventually([&] {
        // Time on the manual clock moves only when a test moves it, so each poll pushes it 250 ms
        // further until the sleeping loop wakes.
        clock.advance(250ms);
        return executor.tasks().count("tessnet-link-health") == 1;
    }));
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.runtime.started", {{"endpoint_uid", "gcs:7"}}));
    stop(*state);
    // The coordinators see their stop flags after their pauses, which run on the monitor clock.
    EXPECT_TRUE(eventually([&] {
        clock.advance(250ms);
        return executor.tasks().running().empty();
    }));
}

// Walks one connection through the states that decide whether a message may leave: no runtime,
// interrupted, disconnected by hand, active, and gone after stop(). Each step builds on the state
// left by the one before, so their order matters.
TEST_F(Monitor, PublishingRefusalsAndTheActionGuard) {
    // A connection but no runtime.
    locked([&](TessnetMonitorInner& inner) {
        // The connection is present so that the lookup succeeds and the missing runtime is what
        // refuses the envelope. The map is cleared afterwards so that connect_tap() starts without
        // this entry.
        model::ConnectionContext c(clock.steady_now());
        inner.connections.emplace("c0", std::move(c));
        const v2::TypeRef type{"tessnet.core", "entity_directory", 2, 0};
        auto r = publish_envelope(inner, "c0", {v2::Target::broadcast(), type, {}, "", 0, 5000, 1, 3, 1});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "TessNet runtime stopped");
        inner.connections.clear();
    });

    connect_tap();
    const v2::TypeRef goal{"com.kestrane.vantor", "UavHoverGoal", 2, 0};
    const model::PayloadBytes payload{1};
    // While the link is interrupted, operation 1 of family 5 is refused but operation 3, the
    // cancel, still goes out: an action can be called off during recovery although no new one can
    // begin.
    locked([](TessnetMonitorInner& inner) { inner.connections.at("c1").state = model::ConnectionState::interrupted; });
    auto refused = publish_connection(*state, "c1", 5, 1, v2::Target::entity({"uav-9"}), goal, payload, 0, 8000, "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "控制连接恢复中");
    auto cancel = publish_connection(*state, "c1", 5, 3, v2::Target::entity({"uav-9"}), goal, payload, 0, 8000, "");
    ASSERT_TRUE(cancel) << cancel.error();
    auto frame = tap->read_until([](const TapFrame& f) { return f.family == 5; });
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->operation, 3);
    // The id handed back to the caller is the one on the wire, which is what lets a later reply be
    // matched to its request.
    EXPECT_EQ(frame->message_id, cancel->message_id);
    EXPECT_EQ(frame->session_id, 77u);
    locked([](TessnetMonitorInner& inner) {
        // The payload is a single byte, so a count of 1 accounts for the cancel alone; the refused
        // action must not have been added to the traffic.
        EXPECT_EQ(inner.connections.at("c1").traffic.outbound.buckets().front().byte_count, 1u);
        inner.connections.at("c1").manual_disconnect = true;
    });
    // A disconnect made by hand is stricter than an interruption: the very cancel that passed a
    // moment ago is now refused too.
    EXPECT_FALSE(publish_connection(*state, "c1", 5, 3, v2::Target::entity({"uav-9"}), goal, payload, 0, 8000, ""));

    // The attachment publisher's own guard, and the request directory on a live link.
    auto attach = publish_request(*state, publish_attachment_request_locked, "c1", std::uint8_t{4}, payload,
                                  std::nullopt);
    ASSERT_FALSE(attach);
    EXPECT_EQ(attach.error(), "设备连接已中断，请重新连接后重试。");
    // Makes the link usable again and plants an old error, so that the next publish can show that
    // a successful attachment request clears last_error.
    locked([](TessnetMonitorInner& inner) {
        auto& c = inner.connections.at("c1");
        c.manual_disconnect = false;
        c.state = model::ConnectionState::active;
        c.last_error = "old";
    });
    attach = publish_request(*state, publish_attachment_request_locked, "c1", std::uint8_t{4}, payload, std::nullopt);
    ASSERT_TRUE(attach) << attach.error();
    frame = tap->read_until([](const TapFrame& f) { return f.family == 3; });
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->operation, 4);
    EXPECT_EQ(frame->type_name, "attachment_request");
    // The attachment request is addressed to the peer's endpoint uid from the session record, not
    // to the entity "uav-9" that the actions above were aimed at.
    EXPECT_EQ(frame->target_uids, std::vector<std::string>{"vehicle-9"});
    locked([&](TessnetMonitorInner& inner) {
        auto& c = inner.connections.at("c1");
        EXPECT_FALSE(c.last_error);
        // The request is filed under its message id together with the operation its reply must
        // carry: operation 4 went out, so 5 is expected back.
        ASSERT_EQ(c.pending_attachments.count(attach->message_id), 1u);
        EXPECT_EQ(c.pending_attachments.at(attach->message_id).expected_reply_operation, 5);
    });
    ASSERT_TRUE(request_directory(*state, "c1"));
    // The attachment request is of family 3 as well. It was consumed by the earlier read, so the
    // next frame of that family is the directory request.
    frame = tap->read_until([](const TapFrame& f) { return f.family == 3; });
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type_name, "entity_directory");
    EXPECT_EQ(frame->ttl_ms, 5000u);

    stop(*state);
    // stop() has emptied the connections, so the error names the unknown connection. In the first
    // step, where the connection existed without a runtime, the error was the stopped runtime: the
    // connection is looked up first.
    auto gone = publish_connection(*state, "c1", 6, 1, v2::Target::broadcast(), goal, payload, 0, 8000, "");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "unknown TessNet connection: c1");
}

// Sets up everything stop() has to settle: an attached vehicle with two leases, a second vehicle
// that was never attached, and a request still waiting. The tap then shows what went out before
// the connection closed.
TEST_F(Monitor, StopReleasesBothLeasesBeforeTheConnectionClosesAndCancelsTheWaiters) {
    connect_tap();
    locked([&](TessnetMonitorInner& inner) {
        auto& v = inner.vehicles.at("c1::uav-9");
        for (const char* scope : {"com.kestrane.vantor", "com.kestrane.vantor.gimbal"}) {
            v.authority_leases.emplace(scope, model::AuthorityLease::create(scope, clock.steady_now()));
        }
        // This vehicle holds a lease too, but attached is not set on it. The two releases counted
        // below are both for "uav-9", so nothing may be sent on behalf of "uav-10".
        model::VehicleContext detached;
        detached.vehicle_key = "c1::uav-10";
        detached.connection_id = "c1";
        detached.entity_uid = "uav-10";
        detached.authority_leases.emplace("x", model::AuthorityLease::create("x", clock.steady_now()));
        inner.vehicles.emplace(detached.vehicle_key, std::move(detached));
    });
    auto waiter = clock_request();
    // Stopping before the request was published would test a refusal instead of a cancellation.
    // Seeing the frame on the tap settles the order.
    ASSERT_TRUE(tap->read_until([](const TapFrame& f) { return f.family == 6; })) << "the request never left";

    stop(*state);
    // Collects releases until a read brings none within one second, so a surplus third release
    // would be caught by the count as well.
    std::vector<TapFrame> releases;
    while (auto frame = tap->read_until([](const TapFrame& f) { return f.family == 2; }, 1s)) releases.push_back(*frame);
    ASSERT_EQ(releases.size(), 2u);
    for (const TapFrame& f : releases) {
        EXPECT_EQ(f.operation, 3);
        EXPECT_EQ(f.target_uids, std::vector<std::string>{"uav-9"});
        EXPECT_EQ(f.type_name, "authority.request");
    }
    auto scope_of = [](const TapFrame& f) {
        // The payload is a two-byte length, the scope text and five closing bytes. For
        // "com.kestrane.vantor" that is 2 + 19 + 5 = 26 bytes, and cutting 2 from the front and 5
        // from the back leaves the 19 characters.
        return std::string(f.payload.begin() + 2, f.payload.end() - 5);
    };
    EXPECT_EQ(scope_of(releases[0]), "com.kestrane.vantor");
    const std::vector<std::uint8_t> tail{0xE0, 0x93, 0x04, 0x00, 0x00};
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), releases[0].payload.end() - 5));
    EXPECT_EQ(releases[0].payload[0], 19);  // the scope's length, little-endian u16
    // The close is awaited only after both releases were read, which shows that they reached the
    // peer on a connection that was still open.
    EXPECT_TRUE(tap->wait_closed());

    // This wait is in real time, as a guard against hanging. The manual clock has not moved, so
    // the answer can only come from the cancellation and not from the 4 s limit.
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    auto reply = waiter.get();
    ASSERT_TRUE(std::holds_alternative<model::ReplyError>(reply));
    EXPECT_EQ(std::get<model::ReplyError>(reply).text, "设备时钟请求已取消");
    locked([](TessnetMonitorInner& inner) {
        EXPECT_EQ(inner.runtime_status, "STOPPED");
        EXPECT_TRUE(inner.connections.empty() && inner.vehicles.empty() && inner.pending_system.empty());
    });
}

// Checks both sides of the limit by moving the manual clock: at 3999 ms the request still waits,
// and one more millisecond makes 4000 and ends it.
TEST_F(Monitor, AnUnansweredRequestTimesOutOnTheMonitorClockAndLeavesNoRecord) {
    connect_tap();
    auto waiter = clock_request();
    // The deadline is fixed with the record's registration; other loops park alarms on this
    // clock too, so the record, not an alarm count, says the wait has begun.
    ASSERT_TRUE(eventually([&] {
        return locked([](TessnetMonitorInner& inner) { return !inner.pending_system.empty(); });
    }));
    clock.advance(3999ms);
    // The 50 ms are real time, giving the executor's thread a chance to finish the request wrongly
    // before the test concludes that it is still waiting.
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout) << "ended before its 4 s";
    clock.advance(1ms);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    auto reply = waiter.get();
    ASSERT_TRUE(std::holds_alternative<model::ReplyError>(reply));
    EXPECT_EQ(std::get<model::ReplyError>(reply).text, "设备时钟请求超时");
    // The round trip has to withdraw its record on a timeout; otherwise a late reply would still
    // find a completion whose caller has already been answered.
    locked([](TessnetMonitorInner& inner) { EXPECT_TRUE(inner.pending_system.empty()); });
}

TEST_F(Monitor, ARepliedRequestCompletesWithItsBytes) {
    connect_tap();
    auto waiter = clock_request();
    auto request = tap->read_until([](const TapFrame& f) { return f.family == 6; });
    ASSERT_TRUE(request);
    // Completed the way a reply handler does: take the record out and complete it.
    locked([&](TessnetMonitorInner& inner) {
        // extract() removes the record and hands over its node, so the completion can be moved out
        // and no second reply or timeout can find it. The key uses the message id seen on the
        // wire.
        auto node = inner.pending_system.extract(model::ConnectionRequestKey{"c1", request->message_id});
        ASSERT_FALSE(node.empty());
        inner.complete(std::move(node.mapped().completion), model::ReplyOr<model::PayloadBytes>(model::PayloadBytes{4, 2}));
    });
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    auto reply = waiter.get();
    ASSERT_TRUE(std::holds_alternative<model::PayloadBytes>(reply));
    EXPECT_EQ(std::get<model::PayloadBytes>(reply), (model::PayloadBytes{4, 2}));
}

// Feeds events straight to the dispatcher, with no runtime started. Both connections share peer
// "p1", so one event about that peer has to reach the two of them.
TEST_F(Monitor, ErrorAndLossyLinkEventsOfTheDispatcher) {
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    locked([&](TessnetMonitorInner& inner) {
        for (const char* id : {"c1", "c2"}) {
            model::ConnectionContext c(clock.steady_now());
            c.connection_id = id;
            c.peer.id = "p1";
            c.session_id = 3;
            c.state = model::ConnectionState::active;
            c.visual_lane_ready = true;
            inner.connections.emplace(id, std::move(c));
        }
    });
    // The surrounding blanks are trimmed from the text shown to the operator but kept in the
    // diagnostic line, which is checked for " reset " below.
    process_event(*state, v2::event::RuntimeError{"p1", 7, " reset "}, senders);
    // No connection has peer "p9", so this goes to the monitor's own log. Its detail is only
    // blanks, so the message falls back to the general text and the code.
    process_event(*state, v2::event::RuntimeError{"p9", 20, "  "}, senders);
    // The "#lossy" suffix marks the peer's second channel. Its loss clears visual_lane_ready on
    // each connection of "p1" but leaves state active, since the main link is still up.
    process_event(*state, v2::event::PeerLink{"p1#lossy", false}, senders);
    locked([](TessnetMonitorInner& inner) {
        for (const char* id : {"c1", "c2"}) {
            const auto& c = inner.connections.at(id);
            EXPECT_EQ(c.last_error, "连接或会话协商超时：reset（Wire v2 错误码 7）");
            EXPECT_FALSE(c.visual_lane_ready);
            EXPECT_EQ(c.state, model::ConnectionState::active);
        }
        ASSERT_EQ(inner.logs.size(), 1u);
        EXPECT_EQ(inner.logs[0].source, "tessnet-runtime");
        EXPECT_EQ(inner.logs[0].message, "unmatched peer error peer=p9: TessNet 通信异常（Wire v2 错误码 20）");
    });
    auto line = logs.wait_tracing_event("tessnet.protocol.error", {{"code", 7}, {"connection_id", "c1"}});
    ASSERT_TRUE(line);
    EXPECT_EQ((*line)["level"], "ERROR");
    EXPECT_EQ((*line)["fields"]["code_name"], "TIMEOUT");
    EXPECT_EQ((*line)["fields"]["error_message"], " reset ");
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.protocol.error", {{"code", 20}, {"code_name", "UNKNOWN"}}));
    // A peer's own text passes the redaction routine before it reaches the line.
    const std::string told = "auth failed: password=hunter2\x07 " + std::string(3000, 'x');
    process_event(*state, v2::event::RuntimeError{"p1", 8, told}, senders);
    auto redacted = logs.wait_tracing_event("tessnet.protocol.error", {{"code", 8}});
    ASSERT_TRUE(redacted);
    const std::string written = (*redacted)["fields"]["error_message"];
    EXPECT_EQ(written, vantor::diagnostics::sanitize_text(told));
    EXPECT_EQ(written.find("hunter2"), std::string::npos);
    EXPECT_LE(written.size(), vantor::diagnostics::kSanitizedTextMaxChars + 16);
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.visual_lane.link_down", {{"connection_id", "c2"}, {"channel", "lossy"}}));
}

// With the clock standing still, 50 equal errors yield five lines and 45 left out. After 10 s the
// next error is written again and carries that 45, which makes 5 + 1 = 6 lines.
TEST_F(Monitor, APeersRepeatedErrorsAreWrittenFiveInFullThenOnceAnIntervalWithTheCount) {
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    // The log capture is one shared instance, so the count below filters by a peer address that
    // belongs to this test alone.
    const std::string peer = "127.0.0.9:4711";
    for (int i = 0; i < 50; ++i) process_event(*state, v2::event::RuntimeError{peer, 3, "bad trailer"}, senders);
    clock.advance(10s);
    process_event(*state, v2::event::RuntimeError{peer, 3, "bad trailer"}, senders);
    auto summary = logs.wait_tracing_event("tessnet.protocol.error", {{"peer_id", peer}, {"repeats_left_out", 45}});
    ASSERT_TRUE(summary);
    const auto lines = logs.tracing_lines();
    const auto written = std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.contains("fields") && l["fields"].value("peer_id", std::string()) == peer;
    });
    EXPECT_EQ(written, 6);
    locked([&](TessnetMonitorInner& inner) { EXPECT_EQ(inner.logs.size(), 6u) << "the monitor log alike"; });
}

// A peer that reconnects is the same peer to the limiter: keyed by its remote address, not
// by "tcp://ip:port"; and each monitor has a limiter of its own.
TEST_F(Monitor, APeerReconnectingWithBadFramesIsLimitedByItsAddress) {
    // The port and any suffix after it are cut off, while the colons inside an IPv6 bracket stay.
    // A peer id with no port, such as "p1", passes through unchanged.
    EXPECT_EQ(remote_address("tcp://127.0.0.7:40412"), "tcp://127.0.0.7");
    EXPECT_EQ(remote_address("tcp://127.0.0.7:40412#lossy"), "tcp://127.0.0.7");
    EXPECT_EQ(remote_address("tcp://[::1]:9"), "tcp://[::1]");
    EXPECT_EQ(remote_address("tcp://127.0.0.7"), "tcp://127.0.0.7");
    EXPECT_EQ(remote_address("p1"), "p1");
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    // Forty errors, each from a different port of one address. Keyed by the full peer id they
    // would all be written; keyed by address only the first five are.
    for (int port = 1000; port < 1040; ++port) {
        process_event(*state, v2::event::RuntimeError{"tcp://127.0.0.7:" + std::to_string(port), 3, "bad"}, senders);
    }
    auto count = [&](const std::string& prefix) {
        const auto lines = logs.tracing_lines();
        return std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.contains("fields") && l["fields"].value("peer_id", std::string()).starts_with(prefix) &&
                   l["fields"].value("event", std::string()) == "tessnet.protocol.error";
        });
    };
    // Nothing from the later ports follows the fifth: a summary would come only after 10 s.
    process_event(*state, v2::event::RuntimeError{"tcp://127.0.0.8:1", 3, "bad"}, senders);
    // This line serves as a marker: it was sent after the forty, so once it has arrived, any line
    // they produced is in the capture and can be counted.
    ASSERT_TRUE(logs.wait_tracing_event("tessnet.protocol.error", {{"peer_id", "tcp://127.0.0.8:1"}}));
    EXPECT_EQ(count("tcp://127.0.0.7:"), 5);
    // Another monitor's limiter knows nothing of this one's peers.
    auto other = model::create_tessnet_monitor_state({});
    process_event(*other, v2::event::RuntimeError{"tcp://127.0.0.7:2000", 3, "bad"}, senders);
    ASSERT_TRUE(logs.wait_tracing_event("tessnet.protocol.error", {{"peer_id", "tcp://127.0.0.7:2000"}}));
    EXPECT_EQ(count("tcp://127.0.0.7:"), 6);
}

// Runs two starts with distinct agent ids, 4242 with its own secret and 4343 with the built-in
// one, then assigns each logged event to its start to see which of them warned.
TEST_F(Monitor, AStartOnTheBuiltInSecretWarnsWithoutTheValueAndOneOnItsOwnDoesNot) {
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    auto own = config();
    own.ground_station_agent_id = 4242;
    ASSERT_TRUE(start(state, executor, own, senders));
    auto built_in = config();
    built_in.ground_station_agent_id = 4343;
    built_in.shared_secret = std::string(v2::default_shared_secret());
    ASSERT_TRUE(start(state, executor, built_in, senders));
    // The second start's last event is awaited first, so that the lines of both starts are
    // complete before they are sorted.
    ASSERT_TRUE(logs.wait_tracing_event("tessnet.runtime.started", {{"endpoint_uid", "gcs:4343"}}));
    // In the order written: the events from each start's request to its "started".
    std::map<std::uint32_t, std::vector<std::string>> by_start;
    // Holds the id of the start being read: set by "requested", emptied after "started". Events
    // outside such a span belong to no start and are skipped.
    std::optional<std::uint32_t> current;
    for (const auto& l : logs.tracing_lines()) {
        if (!l.contains("fields")) continue;
        const auto& f = l["fields"];
        const std::string event = f.value("event", std::string());
        if (event == "tessnet.runtime.start.requested") current = f.value("ground_station_agent_id", 0u);
        if (!current) continue;
        by_start[*current].push_back(event);
        if (event == "tessnet.runtime.default_secret") {
            EXPECT_EQ(l["level"], "WARN");
            // The whole line is searched, not just one field, so the secret may not turn up
            // anywhere in the warning.
            EXPECT_EQ(l.dump().find(std::string(v2::default_shared_secret())), std::string::npos);
        }
        if (event == "tessnet.runtime.started") current.reset();
    }
    const auto warned = [&](std::uint32_t id) {
        return std::count(by_start[id].begin(), by_start[id].end(), "tessnet.runtime.default_secret");
    };
    EXPECT_EQ(warned(4242), 0);
    EXPECT_EQ(warned(4343), 1);
}

// Uses its own state and executor instead of the fixture, because the state is made unusable on
// purpose. The executor's panic hook is what turns the task's exception into the session event.
TEST(TaskPanic, APoisonedStateInATaskIsRecordedAsSessionPanic) {
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    auto state = model::create_tessnet_monitor_state();
    {
        vantor::async::Executor executor(1, 1, record_task_panic());
        // An exception leaving the callback poisons the state. It is swallowed here, so the next
        // visitor, the task spawned below, is the one that runs into the poisoning.
        try {
            model::with_monitor_state(*state, [](TessnetMonitorInner&) -> int { throw std::runtime_error("broken"); });
        } catch (const std::runtime_error&) {
        }
        // The state goes in as a parameter by value, which the coroutine frame keeps. The lambda
        // object itself is gone after this statement, so a capture would dangle once the task
        // runs.
        executor.spawn("tessnet-ingress", [](model::SharedMonitorState s) -> boost::asio::awaitable<void> {
            model::with_monitor_state(*s, [](TessnetMonitorInner&) {});
            co_return;
        }(state));
        EXPECT_TRUE(executor.tasks().wait_idle(10s));
    }
    auto line = logs.wait_session_event("session.panic");
    ASSERT_TRUE(line);
    EXPECT_NE(line->dump().find("tessnet-ingress: tessnet monitor state poisoned"), std::string::npos) << line->dump();
}

// Each path that meets the poisoned lock stops with its own text.
TEST(TaskPanic, ThePathsStopWithTheirOwnTexts) {
    auto state = model::create_tessnet_monitor_state();
    try {
        model::with_monitor_state(*state, [](TessnetMonitorInner&) -> int { throw std::runtime_error("broken"); });
    } catch (const std::runtime_error&) {
    }
    auto telemetry = vantor::async::broadcast<model::TessnetTelemetrySnapshotEvent>(4).first;
    // Operation 2 marks a reply. The handlers drop messages of another operation or namespace
    // before touching the state, so a wrong value here would let a path return quietly instead of
    // meeting the poisoned lock.
    v2::Message vendor;
    vendor.operation = 2;
    vendor.type_ref = {"com.kestrane.vantor", "TeamGoalResponse", 2, 17};
    v2::Message shell = vendor;
    shell.type_ref = {"org.tessnet.shell", "ShellExecResponse", 1, 0};
    struct Case {
        const char* path;
        std::function<void()> run;
        std::string text;
    };
    const Case cases[] = {
        {"localization expiry", [&] { projection_localization::expire_localization(*state, telemetry); }, "state"},
        {"shell reply", [&] { shell_handler::process_rpc(*state, shell); }, "state"},
        {"endpoint business reply", [&] { endpoint_business::process_rpc(*state, vendor); }, "monitor state"},
        {"team reply", [&] { team::process_rpc(*state, vendor); }, "monitor state"},
        {"any other path", [&] { model::with_monitor_state(*state, [](TessnetMonitorInner&) {}); },
         "tessnet monitor state poisoned"},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            // Reached only if the path returned normally. The failure is not fatal, so the
            // remaining cases still run and report.
            ADD_FAILURE() << c.path << " did not stop";
        } catch (const model::MonitorStatePoisoned& e) {
            EXPECT_EQ(std::string(e.what()), c.text) << c.path;
        }
    }
}

}  // namespace
}  // namespace tessnet_monitor::runtime
