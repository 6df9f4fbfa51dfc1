// Connecting to an endpoint end to end: the monitor against the simulated vehicle on
// 127.0.0.1 with a discovery responder beside it, and the raw frame tap for the peers a
// library cannot play (no session.ready, hand-made clock replies). Every timed wait of the
// monitor runs on its manual clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "diagnostics/testing/log_capture.hpp"
#include "org/tessnet/system/v1/system.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/model/capabilities/flight_capabilities.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/connect.hpp"
#include "tessnet_monitor/runtime/lifecycle_core.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"
#include "tessnet_monitor/runtime/system_clock.hpp"
#include "tessnet_monitor/discovery/testing/responder.hpp"
#include "tessnet_monitor/testing/frame_tap/frame_tap.hpp"
#include "tessnet_monitor/testing/monitor_system_test.hpp"
#include "testsupport/real_time.hpp"

namespace tessnet_monitor::runtime {
namespace {

using namespace std::chrono_literals;
namespace v2 = tessnet::v2;
namespace system_v1 = org::tessnet::system::v1;
using model::TessnetMonitorInner;
using tessnet_monitor::testing::SimBehaviour;
using tessnet_monitor::testing::SimRule;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;
using tessnet_testing::FrameTap;
using tessnet_testing::TapFrame;

// Both ends get this secret by default, the station in start_monitor() and the vehicle in
// vehicle_options(), so a test that wants the hand-shake to fail changes only the vehicle's copy.
const std::string kConnectSecret = "connect-test-secret";
const std::string kConnectUid = "A1B2C3";  // a uid discovery accepts
// Wall time in Unix milliseconds that the clock synchronisation accepts as plausible.
// AnUntrustworthyLocalClockSendsNothing sets an earlier time to get the refusal.
constexpr std::int64_t kConnectWallMs = 1'750'000'000'000;

using ::vantor::testing::eventually;

// Common fixture for the connect tests. The wall time is set in the constructor, before any test
// starts the monitor, so the first clock request already carries a known time.
struct Connecting : tessnet_monitor::testing::MonitorSystemTest {
    Connecting() : MonitorSystemTest(tessnet_monitor::testing::MonitorSetup::sized(2, 4)) {
        clock.set_wall_ms(kConnectWallMs);
    }

    // Started with its liveness loop running.
    void start_monitor() {
        // The base class's start is named in full because this helper hides it. An empty string
        // means success. A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(MonitorSession::start_monitor(station(3, "connect-test", kConnectSecret),
                                                tessnet_monitor::testing::StoppedLoops::none),
                  "");
    }

    // Advances the monitor clock by `step` until `done` is ready (a wait whose deadline was
    // read just after an advance needs a second one).
    template <class T>
    T advance_until(std::future<T>& done, std::chrono::milliseconds step) {
        // Each round gives the task 20 ms of real time and only then moves the manual clock, so a
        // result that needs no deadline is taken without an advance. At most 50 rounds run: a step
        // of 1 ms covers 50 ms of monitor time, a step of 1000 ms covers 50 s. If the result is
        // still missing after that, get() blocks. It also uses up the future, so call this once
        // per future.
        for (int i = 0; i < 50 && done.wait_for(20ms) != std::future_status::ready; ++i) clock.advance(step);
        return done.get();
    }

    // Returns a fresh value on each call, so a test can alter its copy (profiles, secret, script)
    // without touching the others.
    static SimVehicleOptions vehicle_options() {
        SimVehicleOptions o;
        o.endpoint_uid = kConnectUid;
        o.shared_secret = kConnectSecret;
        // The entity uids here, "uav1" and "x", become the tail of the vehicle keys, and "uav1" is
        // expected as the primary vehicle. Changing them breaks the key checks of the first test.
        o.entities = {{"uav1", "uav", "UAV 1", "hw-1", {"com.kestrane.vantor.uav.v1"}, {}},
                      {"x", "ugv", "X", "hw-2", {}, {}}};
        return o;
    }
};

// The manual clock is never advanced in this test, so the connect has to succeed on answers and
// not on a deadline of that clock running out. The 20 s limits are real time and only bound a
// hang.
TEST_F(Connecting, ConnectsRegistersSynchronisesAndAsksForDirectoryAndCatalog) {
    start_monitor();
    auto vehicle = SimVehicle::start(vehicle_options());
    ASSERT_TRUE(vehicle) << vehicle.error();
    tessnet_testing::TapAdvertisement ad;
    ad.endpoint_uid = kConnectUid;
    // The port is known only once the vehicle is listening, so the advertisement is filled in
    // after the start. It has to name the same uid and port for the reply to belong to this
    // endpoint.
    ad.tcp_port = (*vehicle)->port();
    ad.capabilities = {"com.kestrane.vantor.team-mode.v1"};
    discovery::testing::Responder responder(ad, kConnectSecret);

    auto done = connect_to((*vehicle)->port(), responder.port());
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    auto result = done.get();
    ASSERT_TRUE(result) << result.error();

    const std::string id = kConnectUid + "@127.0.0.1:" + std::to_string((*vehicle)->port());
    locked([&](TessnetMonitorInner& inner) {
        // Guards the at() below, which would throw for a missing id. Inside a lambda an ASSERT
        // returns from the lambda only, so the test goes on after it.
        ASSERT_EQ(inner.connections.count(id), 1u);
        const auto& c = inner.connections.at(id);
        EXPECT_EQ(c.state, model::ConnectionState::active);
        EXPECT_EQ(c.clock_sync_status, "synchronized");
        EXPECT_FALSE(c.clock_sync_message);
        EXPECT_EQ(inner.config.remote_ip, "127.0.0.1");
        ASSERT_EQ(inner.session_capabilities.size(), 1u);
        // This capability is set only on the advertisement, not in the vehicle's options, so
        // finding it under the session shows that the discovery reply was carried over to it.
        EXPECT_EQ(inner.session_capabilities.begin()->second,
                  (std::vector<std::string>{"com.kestrane.vantor.team-mode.v1"}));
        // Three query versions go out, yet the endpoint must appear once and not once per query.
        ASSERT_EQ(inner.discovered_devices.size(), 1u);
        EXPECT_EQ(inner.discovered_devices.begin()->second.role, "relay");
    });
    EXPECT_EQ(responder.queries(), 3) << "versions 4, 3 and 2 of the directed query";

    // The directory and catalog requests may reach the vehicle after the connect has returned, so
    // they are awaited. The list is then copied once and searched as it stood.
    ASSERT_TRUE(eventually([&] { return (*vehicle)->requests_seen().size() >= 3; }, 20s));
    const auto seen = (*vehicle)->requests_seen();
    // Gives the first request of that name, or null. The pointer leads into `seen`, which must
    // therefore stay alive and unchanged while the results are used.
    auto find = [&](const std::string& name) -> const testing::SimRequest* {
        for (const auto& r : seen) {
            if (r.type_ref.name == name) return &r;
        }
        return nullptr;
    };
    const auto* clock_request = find("ClockSyncRequest");
    ASSERT_TRUE(clock_request);
    EXPECT_EQ(clock_request->type_ref, (v2::TypeRef{"org.tessnet.system", "ClockSyncRequest", 1, 1}));
    // The same 4 s that the station waits for the reply, as
    // NoReplyTimesOutAfterFourSecondsAndStopCancelsAtOnce checks with 3999 ms plus 1 ms.
    EXPECT_EQ(clock_request->ttl_ms, 4000u);
    for (const char* name : {"entity_directory", "stream_catalog.request"}) {
        const auto* r = find(name);
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(r->ttl_ms, 5000u) << name;
        EXPECT_EQ(r->operation, 1) << name;
    }

    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    // The log capture is one shared instance, so the line is picked by event and by connection id.
    // value() with a default lets lines without these keys pass through the filter as non-matches.
    auto capabilities = logs.wait_session(
        [&](const auto& line) {
            return line.value("event", std::string()) == "tessnet.connection.capabilities" &&
                   line.value("connectionId", std::string()) == id;
        });
    ASSERT_TRUE(capabilities);
    EXPECT_EQ((*capabilities)["metadataSource"], "targetedDiscovery");
    EXPECT_EQ((*capabilities)["targetedReplyCount"], 1);
    EXPECT_EQ((*capabilities)["teamModeAdvertised"], true);
    EXPECT_EQ((*capabilities)["vantor218Negotiated"], false) << "the vehicle speaks 2.9";
    EXPECT_TRUE(logs.wait_tracing_event("tessnet.connection.active", {{"connection_id", id}}));

    // The directory reply makes one vehicle per entity.
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) { return inner.connections.at(id).vehicle_keys.size() == 2; });
    }, 20s));
    locked([&](TessnetMonitorInner& inner) {
        // A vehicle key is the connection id, "::" and the entity uid. The comparison is of
        // vectors, so the order of the keys counts too.
        EXPECT_EQ(inner.connections.at(id).vehicle_keys, (std::vector<std::string>{id + "::uav1", id + "::x"}));
        EXPECT_EQ(inner.connections.at(id).primary_vehicle_key, id + "::uav1");
        EXPECT_FALSE(inner.connections.at(id).directory_refresh_pending);
        EXPECT_EQ(inner.vehicles.at(id + "::x").availability, "online");
        // The directory only makes the vehicle known. It stays unattached until an attachment
        // request is accepted, which the rest of the test does.
        EXPECT_FALSE(inner.vehicles.at(id + "::uav1").attached);
    });

    // An accepted attach calls the standard-stream seam for the vehicle it attaches.
    auto subscribed = std::make_shared<std::vector<std::string>>();
    // The hook stays in the monitor's state and may be called from an executor thread. It
    // therefore holds the list and the mutex through shared pointers copied by [=], and each
    // access to the list takes the mutex.
    auto subscribed_mutex = std::make_shared<std::mutex>();
    locked([&](TessnetMonitorInner& inner) {
        inner.runtime_hooks.subscribe_standard_streams = [=](model::MonitorState&, const std::string& connection_id,
                                                             const std::string& entity_uid) {
            std::lock_guard lock(*subscribed_mutex);
            subscribed->push_back(connection_id + "|" + entity_uid);
            // An empty optional means the hook has no error to report, so the attachment can end
            // as acknowledged.
            return std::optional<std::string>();
        };
    });
    // The request names the connection and the bare entity uid. The full vehicle key appears only
    // in the state checked below.
    auto attached = request_attachment(id, {"uav1"});
    ASSERT_EQ(attached.wait_for(10s), std::future_status::ready);
    auto reply = attached.get();
    // The streamed text is evaluated only when the assertion fails. On success std::get would
    // throw, because the reply then holds the other alternative.
    ASSERT_TRUE(std::holds_alternative<model::Acknowledged>(reply)) << std::get<model::ReplyError>(reply).text;
    {
        std::lock_guard lock(*subscribed_mutex);
        EXPECT_EQ(*subscribed, (std::vector<std::string>{id + "|uav1"}));
    }
    locked([&](TessnetMonitorInner& inner) {
        EXPECT_TRUE(inner.vehicles.at(id + "::uav1").attached);
        EXPECT_FALSE(inner.vehicles.at(id + "::x").attached);
        EXPECT_EQ(inner.connections.at(id).attached_vehicle_keys, (std::vector<std::string>{id + "::uav1"}));
        EXPECT_FALSE(inner.connections.at(id).last_error);
    });
    // Attaching also selects: the snapshot, which is what readers outside the lock see, must name
    // the attached vehicle as the selected one.
    EXPECT_EQ(model::take_monitor_snapshot(*state).selected_vehicle_key, id + "::uav1");
}

// A receiver that fell behind may have lost the session's active event: the runtime is
// asked then, and a negotiated session counts as active instead of timing out.
TEST(SessionWait, AfterALagTheRuntimeIsAskedWhetherTheSessionNegotiated) {
    model::testing::ManualClock clock;
    vantor::async::Executor executor{1, 1};
    // Nothing connects to this address. The peer only supplies the id that the wait compares with
    // the id in the events, so the whole test runs on the channel and the clock.
    const v2::Peer peer{"tcp://127.0.0.1:9", "127.0.0.1", 9};
    struct Case {
        const char* name;
        bool lag;
        bool negotiated;
        const char* error;
    };
    // Without a session event of the peer read, the wait that runs out reads as unanswered.
    for (const Case& c : {Case{"lagged, negotiated", true, true, ""},
                          Case{"lagged, not negotiated", true, false, kSessionNotAuthenticated},
                          Case{"no lag", false, true, kSessionNotAuthenticated}}) {
        // Room for two events. In the lag cases four are sent, the active event and three link
        // events, so the two oldest, the active event among them, are gone before the receiver
        // reads.
        auto [sender, receiver] = vantor::async::broadcast<v2::Event>(2);
        // The active event and then more than the channel holds: the receiver lags.
        sender.send(v2::event::Session{peer.id, 5, v2::event::kSessionActive, true});
        if (c.lag) {
            // Link events of another peer: they push the active event out but say nothing about
            // the peer waited for, so they can neither end the wait nor count as its answer.
            for (int i = 0; i < 3; ++i) sender.send(v2::event::PeerLink{"tcp://other:1", true});
        } else {
            // A receiver subscribed after the send sees neither the active event nor a lag. With
            // `negotiated` true the case must still time out, which shows that the runtime's
            // answer counts only after a lag.
            receiver = sender.subscribe();
        }
        auto done = std::make_shared<std::promise<Published<void>>>();
        auto result = done->get_future();
        // Read anew for each case, since the earlier cases have moved the clock on. A deadline
        // taken once before the loop could already have passed.
        const auto deadline = clock.steady_now() + kSessionActiveWait;
        // The lambda captures nothing and takes all it needs as parameters by value. Parameters
        // are moved into the coroutine frame, while captures would live in the lambda object,
        // which is destroyed at the end of this statement, before the task is done.
        executor.spawn("test-wait", [](v2::EventReceiver events, v2::Peer p, vantor::async::WaitClock waits,
                                       std::chrono::steady_clock::time_point until, bool negotiated,
                                       std::shared_ptr<std::promise<Published<void>>> out) -> boost::asio::awaitable<void> {
            // Session id 5 matches the event sent above. The predicate is a temporary bound to a
            // reference parameter, and it lives until the whole co_await expression has finished,
            // so the wait may call it at any point.
            out->set_value(co_await wait_for_active_event(events, p, 5, waits, until, [negotiated] { return negotiated; }));
        }(std::move(receiver), peer, clock.waits(), deadline, c.negotiated, done));
        // The lagged and negotiated case can finish in the first 20 ms with no advance. The others
        // need six steps of 1000 ms to reach the 6000 ms deadline.
        for (int i = 0; i < 50 && result.wait_for(20ms) != std::future_status::ready; ++i) clock.advance(1000ms);
        const auto r = result.get();
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.name;
    }
}

// The link-health machine may end a connection while it is still being set up (here while
// its clock synchronisation waits): the connect then fails, and logs no active connection.
TEST_F(Connecting, AConnectionLostOrInvalidDuringItsSetUpIsNotReportedConnected) {
    for (const auto ended : {model::ConnectionState::lost, model::ConnectionState::invalid}) {
        SCOPED_TRACE(static_cast<int>(ended));
        start_monitor();
        auto options = vehicle_options();
        // With no reply to the clock request, the connection stays registered but not yet active,
        // which gives the test a stable moment to change its state.
        options.script = {{"ClockSyncRequest", std::nullopt, testing::SimBehaviour::silent}};
        auto vehicle = SimVehicle::start(options);
        ASSERT_TRUE(vehicle) << vehicle.error();
        // No responder is started in this test, so the set-up goes on without a discovery reply.
        // Other tests that do not care about discovery pass port 9 in the same way.
        auto done = connect_to((*vehicle)->port(), 9);
        const std::string id = kConnectUid + "@127.0.0.1:" + std::to_string((*vehicle)->port());
        ASSERT_TRUE(eventually([&] {
            // A pending system request shows that the connection has been registered and its clock
            // synchronisation is waiting, so at(id) below finds it.
            return locked([](TessnetMonitorInner& inner) { return !inner.pending_system.empty(); });
        }, 20s));
        // Written straight into the state under the monitor lock, in place of the link-health
        // machine, so that each end state is reached at exactly this step.
        locked([&](TessnetMonitorInner& inner) { inner.connections.at(id).state = ended; });
        // The clock reply never comes, so the steps carry the monitor past the 4 s limit of that
        // request. The connect then resumes on a connection that has already ended and must notice
        // it.
        auto result = advance_until(done, 1000ms);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kEndedWhileConnectingText);
        // The context stays, never ACTIVE (the closed peer's link event may move it on to LOST).
        locked([&](TessnetMonitorInner& inner) {
            EXPECT_NE(inner.connections.at(id).state, model::ConnectionState::active);
        });
        // A wait of 0 ms looks only at what has been logged so far, which is enough because the
        // connect has already returned.
        EXPECT_FALSE(vantor::diagnostics::testing::LogCapture::instance().wait_tracing_event(
            "tessnet.connection.active", {{"connection_id", id}}, 0ms));
        // The second round starts the monitor again on the same state, so this one has to be
        // stopped first.
        stop(*state);
    }
}

TEST_F(Connecting, RefusesSessionsWithoutTheRequiredProfilesAndTimesOutWithoutReady) {
    start_monitor();
    // Vendor 2.1 only.
    auto options = vehicle_options();
    // Vendor profile 2.1 in place of 2.9. The vehicle's options put the name before the version
    // numbers, while the tap's profile list further down puts it after them, so entries cannot be
    // copied from one to the other.
    options.profiles = {{"org.tessnet.mobility", "mobility-v1", 1, 0}, {"com.kestrane.vantor", "vantor-v2.1", 2, 1}};
    auto old_vehicle = SimVehicle::start(options);
    ASSERT_TRUE(old_vehicle);
    auto refused = connect_to((*old_vehicle)->port(), 9);
    // No clock advance is made, so the refusal has to come from the negotiated profiles and not
    // from the session deadline.
    ASSERT_EQ(refused.wait_for(20s), std::future_status::ready);
    auto r = refused.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Wire v2 Active session lacks required profiles");
    locked([](TessnetMonitorInner& inner) { EXPECT_TRUE(inner.connections.empty()); });

    // A peer that never says session.ready: the 6 s deadline on the monitor clock.
    auto tap = FrameTap::listen();
    ASSERT_TRUE(tap);
    auto waiting = connect_to(tap->listening_port(), 9);
    ASSERT_TRUE(tap->accept());
    // The session id is chosen by the station and read from its hello. The tap has to answer under
    // the same id for its hand-shake to belong to this session.
    auto hello = tap->read_until([](const TapFrame& f) { return f.family == 1 && f.operation == 1; });
    ASSERT_TRUE(hello);
    // The hand-shake is answered with the right secret and only the ready is held back. That is
    // why the error below is the session time-out and not kSessionNotAuthenticated.
    ASSERT_TRUE(tap->send_hand_shake(hello->session_id, kConnectUid, kConnectSecret,
                                     {{"org.tessnet.mobility", 1, 0, "mobility-v1"},
                                      {"com.kestrane.vantor", 2, 9, "vantor-v2.9"}},
                                     /*with_ready=*/false));
    // The attempt takes its 6 s deadline with the peer's address in one step. Its note, set
    // in that step too, is no sign of it: the new link's up event, delivered late on a busy
    // machine, replaces it with the link-restored note.
    const std::uint16_t tap_port = tap->listening_port();
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) { return inner.config.remote_tcp_port == tap_port; });
    }, 20s)) << locked([](TessnetMonitorInner& inner) { return inner.last_note; });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "nothing ends the wait before 6 s";
    // The deadline was taken before this advance, so 5999 ms leaves it 1 ms away. The first 1 ms
    // step of advance_until then lands on 6000 ms.
    clock.advance(5999ms);
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    auto timed_out = advance_until(waiting, 1ms);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error(), "Wire v2 session Active timed out");
    EXPECT_TRUE(tap->wait_closed()) << "the failed attempt closes its peer";
}

// A vehicle with another shared secret never answers the hand-shake: the attempt says so
// instead of reporting a session time-out.
TEST_F(Connecting, AWrongSharedSecretIsReportedAsNotAuthenticated) {
    start_monitor();
    auto options = vehicle_options();
    // The only difference from a vehicle that connects, so the error checked below can have no
    // other cause.
    options.shared_secret = "another-secret";
    auto vehicle = SimVehicle::start(options);
    ASSERT_TRUE(vehicle);
    auto waiting = connect_to((*vehicle)->port(), 9);
    const std::uint16_t port = (*vehicle)->port();
    // The new port in the configuration shows that the deadline has been taken. An advance made
    // before that would not count towards the 6 s.
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) { return inner.config.remote_tcp_port == port; });
    }, 20s));
    // One step covers the whole wait. A session that was answered would give a different text
    // here, so this also tells the two time-outs apart.
    auto r = advance_until(waiting, 6000ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kSessionNotAuthenticated);
    locked([](TessnetMonitorInner& inner) { EXPECT_TRUE(inner.connections.empty()); });

    // The same vehicle with the right secret connects: the error is about the secret alone.
    auto right = SimVehicle::start(vehicle_options());
    ASSERT_TRUE(right);
    auto done = connect_to((*right)->port(), 9);
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    auto ok = done.get();
    EXPECT_TRUE(ok) << ok.error();
}

TEST_F(Connecting, TheSessionWaitsReceiverIsGoneBeforeTheClockSyncWaits) {
    start_monitor();
    auto options = vehicle_options();
    // The answer is held back by an hour, so it stays out until release_delayed() lets it go. The
    // connect therefore rests inside the clock synchronisation for as long as the test needs.
    options.script = {SimRule{"ClockSyncRequest", 6, SimBehaviour::answer, 1h, -1}};
    auto vehicle = SimVehicle::start(options);
    ASSERT_TRUE(vehicle);
    auto runtime = locked([](TessnetMonitorInner& inner) { return inner.resources.runtime; });
    // The baseline before the connect. The same count during the clock wait shows that the
    // receiver used for the session wait has been dropped by then.
    ASSERT_EQ(runtime->receiver_count(), 1u) << "the ingress task's";
    auto done = connect_to((*vehicle)->port(), 9);
    const auto clock_request_seen = [&] {
        for (const auto& r : (*vehicle)->requests_seen()) {
            if (r.type_ref.name == "ClockSyncRequest") return true;
        }
        return false;
    };
    // The clock request is sent only after the session wait has ended, so seeing it at the vehicle
    // proves the connect is past that step.
    ASSERT_TRUE(eventually(clock_request_seen));
    // While the clock reply is held, only the ingress task reads the channel: a receiver
    // left unread would keep every event from here on.
    EXPECT_EQ(runtime->receiver_count(), 1u);
    (*vehicle)->release_delayed();
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    auto r = done.get();
    EXPECT_TRUE(r) << r.error();
}

TEST_F(Connecting, AnEndpointWithoutTheSystemProfileIsConnectedUnsupported) {
    start_monitor();
    auto options = vehicle_options();
    // Both required profiles are present and only the system profile is missing. Clock
    // synchronisation is thus optional: without it the connection still becomes active and is
    // marked "unsupported".
    options.profiles = {{"org.tessnet.mobility", "mobility-v1", 1, 0}, {"com.kestrane.vantor", "vantor-v2.9", 2, 9}};
    auto vehicle = SimVehicle::start(options);
    ASSERT_TRUE(vehicle);
    auto done = connect_to((*vehicle)->port(), 9);
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    auto r = done.get();
    ASSERT_TRUE(r) << r.error();
    locked([&](TessnetMonitorInner& inner) {
        const auto& c = inner.connections.begin()->second;
        EXPECT_EQ(c.state, model::ConnectionState::active);
        EXPECT_EQ(c.clock_sync_status, "unsupported");
        // The connection's message carries the advice to upgrade as well, while the monitor's note
        // holds only the first half. Both are compared word for word.
        EXPECT_EQ(c.clock_sync_message, "设备软件不支持自动校时，请升级 Bridge");
        EXPECT_EQ(inner.last_note, "设备软件不支持自动校时");
    });
    auto& logs = vantor::diagnostics::testing::LogCapture::instance();
    auto line = logs.wait_session([&](const auto& l) {
        return l.value("event", std::string()) == "tessnet.connection.capabilities" && l.value("discoveryPort", 0) == 9;
    });
    ASSERT_TRUE(line);
    // With no reply to the directed query the source is named differently from the first test's
    // "targetedDiscovery", and the reply count is 0.
    EXPECT_EQ((*line)["metadataSource"], "freshDiscovery");
    EXPECT_EQ((*line)["targetedReplyCount"], 0);
}

TEST_F(Connecting, ARestartDuringAConnectFreesThePortAndRetiresTheAttempt) {
    start_monitor();
    // The port in use is read from the running library, because the restart below has to ask for
    // exactly this one.
    const std::uint16_t port = locked([](TessnetMonitorInner& inner) {
        return tessnet_v2_runtime_listening_port(inner.resources.runtime->raw());
    });
    auto tap = FrameTap::listen();
    ASSERT_TRUE(tap);
    auto waiting = connect_to(tap->listening_port(), 9);
    ASSERT_TRUE(tap->accept());
    // In the session wait: the peer's address is taken with the deadline (the note is no sign,
    // see above).
    const std::uint16_t tap_port = tap->listening_port();
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) { return inner.config.remote_tcp_port == tap_port; });
    }, 20s));
    model::TessnetMonitorConfig c;
    c.tcp_listen_port = port;
    c.shared_secret = kConnectSecret;
    // Starts on the same state while the connect is still waiting. The bind to the same port can
    // succeed only if the old runtime has let go of its listener, so the pending connect must not
    // keep that runtime alive.
    auto restarted = start(state, executor, c, senders);
    ASSERT_TRUE(restarted) << restarted.error() << ": the connect still held the old listener";
    auto r = advance_until(waiting, 6000ms);
    ASSERT_FALSE(r);
    // Which text comes out depends on what the waiting attempt notices first: the retirement, the
    // closed link or the deadline. What matters is that it ends with one of these errors.
    EXPECT_TRUE(r.error() == "Wire v2 session was retired while connecting" ||
                r.error() == "Wire v2 link closed before session became Active" ||
                r.error() == "Wire v2 session Active timed out" || r.error() == kSessionNotAuthenticated)
        << r.error();
    // The retired attempt must not register its connection in the state that now belongs to the
    // restarted monitor.
    locked([](TessnetMonitorInner& inner) { EXPECT_TRUE(inner.connections.empty()); });
}

// Clock replies made by hand on a tap session registered as connection "c1".
struct ClockSync : Connecting {
    std::unique_ptr<FrameTap> tap;

    void SetUp() override {
        start_monitor();
        tessnet_monitor::testing::SessionRecord record;
        record.endpoint_uid = "vehicle-9";
        // The system profile is part of the offer, since without it the synchronisation would end
        // as unsupported. Session 77 and the uid "vehicle-9" are repeated in answer() and have to
        // agree with it.
        tap = open_tap(77, kConnectSecret,
                       {{"org.tessnet.mobility", 1, 0, "mobility-v1"},
                        {"com.kestrane.vantor", 2, 9, "vantor-v2.9"},
                        {"org.tessnet.system", 1, 1, "system-clock-sync-v1"}},
                       record);
        ASSERT_TRUE(tap);
    }

    // A static coroutine with its arguments by value: the frame owns its share of the state and of
    // the promise, so the reference passed to synchronize() stays valid across the wait.
    static boost::asio::awaitable<void> sync_task(model::SharedMonitorState state,
                                                  std::shared_ptr<std::promise<Published<void>>> done) {
        done->set_value(co_await system_clock::synchronize(*state, "c1"));
    }

    std::future<Published<void>> synchronize() {
        auto done = std::make_shared<std::promise<Published<void>>>();
        auto result = done->get_future();
        executor.spawn("test-clock-sync", sync_task(state, done));
        return result;
    }

    void answer(const TapFrame& request, const system_v1::ClockSyncResponse& response) {
        TapFrame reply;
        reply.family = 6;
        reply.operation = 2;
        reply.session_id = 77;
        // The reply is matched to its request by this id, so each answer has to be built from the
        // request frame just read. The target "gcs:3" is the station number given in
        // start_monitor().
        reply.correlation_id = request.message_id;
        reply.source_uid = "vehicle-9";
        reply.target_kind = 1;
        reply.target_uids = {"gcs:3"};
        reply.type_ns = "org.tessnet.system";
        reply.type_name = "ClockSyncResponse";
        reply.type_major = 1;
        reply.type_minor = 1;
        reply.payload = tessnet::profiles::encode(response);
        ASSERT_TRUE(tap->send_frame(reply));
    }

    std::string status() {
        return locked([](TessnetMonitorInner& inner) { return inner.connections.at("c1").clock_sync_status; });
    }
};

// The cases run one after another on the same connection, so they also show that a failed or
// blocked synchronisation does not prevent the next one.
TEST_F(ClockSync, RepliesAreJudgedAndRecorded) {
    // The applied time is 1'750'000'005'000 and the previous one, 5000 ms less, is
    // 1'750'000'000'000. A reported delta of 5000 agrees with them, while 4999 is refused even
    // though the reply says success.
    const std::uint64_t applied = kConnectWallMs + 5000;
    const struct {
        const char* name;
        int error;
        std::int64_t delta_ms;
        const char* message;
        // Serves as the expected error and also as the message stored on the connection. In the
        // "internal" cases the device's own text is used if it sent one, otherwise a fixed text.
        const char* text;  // empty: success
        const char* status;
    } cases[] = {
        {"consistent", 1, 5000, "", "", "synchronized"},
        {"wrong delta", 1, 4999, "", "clock sync response delta is invalid", "failed"},
        {"armed", 3, 0, "", "校时被飞行状态阻止", "armed_blocked"},
        {"internal without text", 6, 0, "", "设备系统时间未校准", "failed"},
        {"internal with text", 6, 0, "disk full", "disk full", "failed"},
    };
    for (const auto& c : cases) {
        auto done = synchronize();
        auto request = tap->read_until([](const TapFrame& f) { return f.family == 6 && f.type_name == "ClockSyncRequest"; });
        ASSERT_TRUE(request) << c.name;
        EXPECT_EQ(request->ttl_ms, 4000u);
        EXPECT_EQ(request->type_ns, "org.tessnet.system");
        EXPECT_EQ(request->type_minor, 1);
        system_v1::ClockSyncRequest sent;
        // decode() gives back an error when it fails, so a false result is the good one.
        ASSERT_FALSE(tessnet::profiles::decode(request->payload, &sent));
        EXPECT_EQ(sent.unix_time_ms(), static_cast<std::uint64_t>(kConnectWallMs));
        EXPECT_EQ(sent.source(), "vantor-gcs");
        // Read before the answer is sent, which is the only time this intermediate status can be
        // observed reliably.
        EXPECT_EQ(status(), "syncing") << c.name;

        system_v1::ClockSyncResponse response;
        response.set_error(static_cast<system_v1::ClockSyncError>(c.error));
        response.set_message(c.message);
        // Only a reply with result 1 carries times. The other results are judged by their code and
        // text alone.
        if (c.error == 1) {
            response.set_previous_unix_time_ms(static_cast<std::int64_t>(applied - 5000));
            response.set_applied_unix_time_ms(static_cast<std::int64_t>(applied));
            response.set_delta_ms(c.delta_ms);
        }
        answer(*request, response);
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << c.name;
        auto r = done.get();
        if (std::string(c.text).empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error(), c.text) << c.name;
        }
        locked([&](TessnetMonitorInner& inner) {
            const auto& conn = inner.connections.at("c1");
            EXPECT_EQ(conn.clock_sync_status, c.status) << c.name;
            // Whatever the outcome, the in-flight mark and the pending entry must be gone, or the
            // next round could not start from a clean state. On success the message is absent,
            // which value_or turns into the empty text.
            EXPECT_FALSE(conn.clock_sync_in_flight);
            EXPECT_EQ(conn.clock_sync_message.value_or(""), c.text) << c.name;
            EXPECT_TRUE(inner.pending_system.empty());
        });
    }
}

TEST_F(ClockSync, NoReplyTimesOutAfterFourSecondsAndStopCancelsAtOnce) {
    auto silent = synchronize();
    ASSERT_TRUE(tap->read_until([](const TapFrame& f) { return f.type_name == "ClockSyncRequest"; }));
    // The pending entry is awaited as well as the frame, so that the request is known to be
    // waiting before the clock moves.
    ASSERT_TRUE(eventually([&] { return locked([](TessnetMonitorInner& inner) { return !inner.pending_system.empty(); }); }, 20s));
    // One millisecond short of the 4 s limit, so the request must still be open. The next 1 ms
    // step ends it.
    clock.advance(3999ms);
    EXPECT_EQ(silent.wait_for(100ms), std::future_status::timeout);
    auto r = advance_until(silent, 1ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "设备时钟请求超时");
    locked([](TessnetMonitorInner& inner) {
        EXPECT_TRUE(inner.pending_system.empty());
        EXPECT_EQ(inner.connections.at("c1").clock_sync_status, "failed");
    });

    auto stopped = synchronize();
    ASSERT_TRUE(tap->read_until([](const TapFrame& f) { return f.type_name == "ClockSyncRequest"; }));
    ASSERT_TRUE(eventually([&] { return locked([](TessnetMonitorInner& inner) { return !inner.pending_system.empty(); }); }, 20s));
    // Stopping has to wake the waiting request itself. The clock stands still here, so a request
    // that merely ran to its deadline would never return.
    stop(*state);
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "no clock advance needed";
    auto cancelled = stopped.get();
    ASSERT_FALSE(cancelled);
    // A text of its own, different from the time-out above, so a caller can tell a stopped monitor
    // from a silent device.
    EXPECT_EQ(cancelled.error(), "设备时钟请求已取消");
}

TEST_F(ClockSync, AnUntrustworthyLocalClockSendsNothing) {
    // One millisecond before the start of 2024 in UTC. A station whose own clock is this far back
    // must not pass its time on to a vehicle.
    clock.set_wall_ms(1'704'067'199'999);
    auto done = synchronize();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "地面站系统时间不可信，请先校准本机时间");
    // The status shows that no attempt was made, as opposed to "failed" for a request that went
    // out. The 200 ms read below confirms that no frame left the station.
    EXPECT_EQ(status(), "not_attempted");
    EXPECT_FALSE(tap->read_until([](const TapFrame& f) { return f.type_name == "ClockSyncRequest"; }, 200ms));
}

// The descriptor the console enables its command bay by, for the simulated UAV with the
// whole flight-control contract and for the simulated UGV.
TEST_F(Connecting, TheSimulatedVehiclesDeclareTheirWholeControlContracts) {
    start_monitor();
    // An endpoint of its own, so the other connect tests never meet it.
    const std::string uid = "C4D5E6";
    SimVehicleOptions options;
    options.endpoint_uid = uid;
    options.shared_secret = kConnectSecret;
    options.entities = {SimVehicleOptions::complete_uav_entity("uav1"), SimVehicleOptions::ugv_entity("ugv1")};
    options.streams = {};
    auto vehicle = SimVehicle::start(options);
    ASSERT_TRUE(vehicle) << vehicle.error();
    tessnet_testing::TapAdvertisement ad;
    ad.endpoint_uid = uid;
    ad.tcp_port = (*vehicle)->port();
    discovery::testing::Responder responder(ad, kConnectSecret);
    auto done = connect_to((*vehicle)->port(), responder.port());
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    auto result = done.get();
    ASSERT_TRUE(result) << result.error();

    const std::string id = uid + "@127.0.0.1:" + std::to_string((*vehicle)->port());
    // Takes a new snapshot on each call, so it can be polled. It gives nothing until the directory
    // reply has created the vehicle.
    auto descriptor_of = [&](const std::string& entity) -> std::optional<model::TessnetManagedEntitySnapshot> {
        for (const auto& v : model::take_monitor_snapshot(*state).vehicles) {
            if (v.descriptor.vehicle_key == id + "::" + entity) return v.descriptor;
        }
        return std::nullopt;
    };
    // Both vehicles must be present before the optionals are dereferenced below.
    ASSERT_TRUE(eventually([&] { return descriptor_of("uav1") && descriptor_of("ugv1"); }, 20s));

    const auto uav = *descriptor_of("uav1");
    EXPECT_EQ(uav.vehicle_kind, "uav");
    const auto& flight = uav.flight_capabilities;
    using F = model::TessnetFlightCapabilitiesSnapshot;
    // Pointers to members paired with names, so a failure names the missing flag. A flag added to
    // the snapshot type is checked only once it is entered here too.
    const std::pair<const char*, bool F::*> flight_flags[] = {
        {"takeoff", &F::takeoff},
        {"land", &F::land},
        {"hover", &F::hover},
        {"emergencyKill", &F::emergency_kill},
        {"directControl", &F::direct_control},
        {"waypointMission", &F::waypoint_mission},
        {"returnHome", &F::return_home},
        {"plannerCancelCurrent", &F::planner_cancel_current},
        {"plannerSetHome", &F::planner_set_home},
        {"navGoal", &F::nav_goal},
        {"confirmedTerminal", &F::confirmed_terminal},
        {"confirmedCancel", &F::confirmed_cancel},
    };
    for (const auto& [name, flag] : flight_flags) EXPECT_TRUE(flight.*flag) << name;
    // The summary is checked beside the single flags: a complete contract and an empty list of
    // missing parts have to go together.
    EXPECT_TRUE(flight.contract_complete);
    EXPECT_TRUE(flight.missing.empty());

    const auto ugv = *descriptor_of("ugv1");
    EXPECT_EQ(ugv.vehicle_kind, "ugv");
    const auto& ground = ugv.ugv_capabilities;
    using U = model::TessnetUgvCapabilitiesSnapshot;
    // The ground vehicle has its own set of flags in a separate snapshot type, so it needs its own
    // table even where names such as "navGoal" are shared with the UAV.
    const std::pair<const char*, bool U::*> ugv_flags[] = {
        {"movePoint", &U::move_point},
        {"velocityLease", &U::velocity_lease},
        {"hold", &U::hold},
        {"controlState", &U::control_state},
        {"navGoal", &U::nav_goal},
        {"plannerSetHome", &U::planner_set_home},
        {"plannerCancelCurrent", &U::planner_cancel_current},
    };
    for (const auto& [name, flag] : ugv_flags) EXPECT_TRUE(ground.*flag) << name;
    EXPECT_TRUE(ground.contract_complete);
    EXPECT_TRUE(ground.missing.empty());
    // The default UAV keeps its partial contract.
    EXPECT_FALSE(
        model::vantor_flight_capabilities(SimVehicleOptions::default_entity().capabilities).contract_complete);
}

}  // namespace
}  // namespace tessnet_monitor::runtime
