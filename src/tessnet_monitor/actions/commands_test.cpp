// Vehicle commands end to end: the monitor connected over 127.0.0.1 to the simulated
// vehicle, whose library grants and enforces real authority leases and refuses a goal
// sent without one. Authority waits run on the monitor's manual clock; the continuous
// control tests move that clock in step with real time, so the vehicle's samples (stamped
// with the real time) stay fresh while the coordinator's 50 ms passes come round.
#include "tessnet_monitor/actions/commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "com/kestrane/vantor/v2/gimbal.pb.h"
#include "record/record.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/actions/attachment_authority/attachment.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/protocol/authority_protocol.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/connect.hpp"
#include "tessnet_monitor/testing/monitor_system_test.hpp"
#include "tessnet_monitor/testing/sim_vehicle/test_station.hpp"
#include "testsupport/real_time.hpp"

namespace tessnet_monitor::actions {
namespace {

using namespace std::chrono_literals;
namespace vendor = com::kestrane::vantor::v2;
using model::ReplyError;
using model::ReplyOr;
using model::TessnetMonitorInner;
using model::types::operations::TessnetMonitorCommand;
using testing::SimBehaviour;
using testing::SimRequest;
using testing::SimStream;
using testing::SimStreamKind;
using testing::SimVehicle;
using testing::SimVehicleOptions;

const std::string kCommandsSecret = "commands-test-secret";
const std::string kCommandsUid = "C0MMAND5";

using ::vantor::testing::eventually;
using ::tessnet_monitor::model::testing::error_of;
using ::vantor::testing::real_wall_ms;

TessnetMonitorCommand command_of(const std::string& json) {
    auto read = vantor::record::from_body<TessnetMonitorCommand>(json);
    EXPECT_TRUE(read) << json;
    return read ? read.value() : TessnetMonitorCommand{};
}

SimVehicleOptions uav_options() {
    SimVehicleOptions o;
    o.endpoint_uid = kCommandsUid;
    o.shared_secret = kCommandsSecret;
    o.entities = {{"uav-1",
                   "uav",
                   "UAV 1",
                   "hw-1",
                   {"com.kestrane.vantor.uav.v1", "com.kestrane.vantor.uav.direct-control.v1",
                    "com.kestrane.vantor.gimbal.v1"},
                   {}}};
    o.streams = {SimVehicleOptions::localization_stream("uav-1", 20.0),
                 {"uav-1.flight_control_state", SimStreamKind::flight_control, 20.0},
                 {"uav-1.uav_control_state", SimStreamKind::uav_control, 20.0}};
    o.airborne = true;
    return o;
}

struct Commands : testing::MonitorSystemTest {
    Commands() : MonitorSystemTest(testing::MonitorSetup::streaming()) {
        clock.set_wall_ms(real_wall_ms());
    }

    template <class T>
    std::future<T> run(boost::asio::awaitable<T> task) {
        return launch(std::move(task));
    }

    // Moves the monitor clock in 25 ms steps (the authority wait's period) until done.
    template <class T>
    T advance_until(std::future<T>& done) {
        for (int i = 0; i < 2000 && done.wait_for(2ms) != std::future_status::ready; ++i) clock.advance(25ms);
        return done.get();
    }

    ReplyOr<TessnetMonitorCommandAck> send(const std::string& json) {
        auto sending = run(send_command(state, key, command_of(json)));
        return advance_until(sending);
    }

    // The clock is moved by the test, which the liveness loop would read as silence.
    void start_monitor() { ASSERT_EQ(MonitorSession::start_monitor(station(6, "commands-test", kCommandsSecret)), ""); }

    // The monitor's own connect to the started vehicle, discovery asked where nothing
    // answers, and `entity` attached.
    void connect_started(const std::string& entity = "uav-1") {
        ASSERT_EQ(MonitorSession::connect(testing::kNoDiscovery, entity), "");
        ASSERT_EQ(attach_vehicle(), "");
    }

    void connect(SimVehicleOptions o, const std::string& entity = "uav-1") {
        start_monitor();
        ASSERT_EQ(start_vehicle(std::move(o)), "");
        connect_started(entity);
    }

    // A body-velocity direct control at `vx_mps`, left open so that a renewal can add its
    // correlation id.
    static std::string body_velocity(const std::string& vx_mps) {
        return R"({"kind":"uavDirectControl","target":{"kind":"bodyVelocity","vxMps":)" + vx_mps +
               R"(,"vyMps":0,"fixedHeightM":5},"yaw":{"mode":"keep","valueRad":0},"leaseMs":500)";
    }

    // Connected, flying, and `control` sent and accepted.
    void start_control(const std::string& control, TessnetMonitorCommandAck& ack) {
        connect(uav_options());
        ASSERT_TRUE(eventually([&] { return flying(); }, 20s));
        const auto sent = send(control + "}");
        ASSERT_EQ(error_of(sent), "");
        ack = std::get<TessnetMonitorCommandAck>(sent);
    }

    bool localized() {
        return locked([&](TessnetMonitorInner& inner) {
            return inner.vehicles.at(key).local_control_ready(inner.clock.steady_now());
        });
    }

    // Airborne and under position control, as the coordinator requires of a direct control.
    bool flying() {
        return locked([&](TessnetMonitorInner& inner) {
            const auto& v = inner.vehicles.at(key);
            return v.local_control_ready(inner.clock.steady_now()) && v.uav_control_state && v.flight_control_state &&
                   v.flight_control_state->armed;
        });
    }

    std::vector<SimRequest> goals(const std::string& name) const {
        std::vector<SimRequest> out;
        for (const auto& r : vehicle->requests_seen()) {
            if (r.family == 5 && r.type_ref.name == name) out.push_back(r);
        }
        return out;
    }

    std::vector<std::string> log_lines(const std::string& source) {
        return locked([&](TessnetMonitorInner& inner) {
            std::vector<std::string> out;
            for (const auto& entry : inner.logs) {
                if (entry.source == source) out.push_back(entry.level + ": " + entry.message);
            }
            return out;
        });
    }

    // The cancels of the direct control `action_id` the vehicle received.
    std::vector<SimRequest> cancels(std::uint64_t action_id) const {
        std::vector<SimRequest> out;
        for (const auto& g : goals("UavDirectControlGoal")) {
            if (g.operation == 3 && g.correlation_id == action_id) out.push_back(g);
        }
        return out;
    }

    bool controlled(std::uint64_t action_id) {
        return locked([&](TessnetMonitorInner& inner) {
            const auto& c = inner.vehicles.at(key).continuous_control;
            return c && c->correlation_id == action_id;
        });
    }

    // One 50 ms step of the monitor clock, paced by real time.
    void step() {
        std::this_thread::sleep_for(50ms);
        clock.advance(50ms);
    }
};

TEST_F(Commands, AGimbalAngleGoesOutInRadiansUnderARealLease) {
    connect(uav_options());
    const auto sent = send(R"({"kind":"gimbalAngle","yawDeg":90,"pitchDeg":45})");
    ASSERT_EQ(error_of(sent), "");
    const auto& ack = std::get<TessnetMonitorCommandAck>(sent);
    EXPECT_EQ(ack.connection_id, id);
    EXPECT_EQ(ack.vehicle_key, key);
    EXPECT_EQ(ack.root_action_id, ack.message_id);
    EXPECT_LE(ack.root_action_id, kMaxConsoleActionId);
    ASSERT_TRUE(eventually([&] { return goals("GimbalAngleGoal").size() == 1; }, 20s));
    const SimRequest goal = goals("GimbalAngleGoal").front();
    EXPECT_EQ(goal.type_ref, (tessnet::v2::TypeRef{"com.kestrane.vantor", "GimbalAngleGoal", 2, 4}));
    EXPECT_EQ(goal.operation, 1);
    EXPECT_EQ(goal.correlation_id, 0u);
    EXPECT_EQ(goal.target.uids, std::vector<std::string>{"uav-1"});
    vendor::GimbalAngleGoal angles;
    ASSERT_FALSE(tessnet::profiles::decode(goal.payload, &angles));
    EXPECT_EQ(angles.yaw_rad(), 1.5707963267948966);
    EXPECT_EQ(angles.pitch_rad(), 0.7853981633974483);
    // The vehicle's update is named by the action id the command recorded: the goal's state,
    // "sent" until then, turns "accepted".
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) {
            const auto& states = inner.vehicles.at(key).action_states;
            const auto found = states.find(ack.root_action_id);
            return found != states.end() && found->second.phase != "sent";
        });
    }, 20s));
    const auto snapshot = vantor::record::to_value(model::take_monitor_snapshot(*state));
    const auto& vehicle_json = snapshot["vehicles"][0];
    ASSERT_EQ(vehicle_json["actionStates"].size(), 1u);
    EXPECT_EQ(vehicle_json["actionStates"][0]["commandKind"], "gimbalAngle");
    EXPECT_EQ(vehicle_json["actionStates"][0]["phase"], "accepted");
    EXPECT_EQ(log_lines("action"), std::vector<std::string>{"info: Wire v2 action sent: " + key});
}

TEST_F(Commands, DirectControlLivesWhileItsStarterRenewsItAndEndsAtItsCancel) {
    const std::string control = body_velocity("1");
    TessnetMonitorCommandAck started;
    ASSERT_NO_FATAL_FAILURE(start_control(control, started));
    const std::uint64_t action = started.root_action_id;
    EXPECT_EQ(action, started.message_id);
    ASSERT_TRUE(controlled(action));

    // The console renews every 250 ms, naming the action; between renewals the coordinator
    // keeps the vehicle's short lease fed.
    auto resent = [&] {
        std::size_t n = 0;
        for (const auto& g : goals("UavDirectControlGoal")) n += g.correlation_id == action;
        return n;
    };
    const std::string renewal = control + R"(,"correlationId":)" + std::to_string(action) + "}";
    for (int i = 1; i <= 60; ++i) {
        step();
        if (i % 5 == 0) {
            ASSERT_EQ(error_of(send(renewal)), "") << "renewal " << i / 5;
        }
    }
    ASSERT_TRUE(controlled(action)) << ::testing::PrintToString(log_lines("direct-control"));
    EXPECT_TRUE(eventually([&] { return resent() >= 10; }, 20s)) << resent();
    for (const auto& g : goals("UavDirectControlGoal")) EXPECT_EQ(g.type_ref.minor, 0);
    EXPECT_TRUE(log_lines("direct-control").empty());
    // An unchanged renewal is a keep-alive: the vehicle's stream stays the coordinator's one
    // goal per 200 ms and the log holds the one send.
    EXPECT_EQ(log_lines("action"), std::vector<std::string>{"info: Wire v2 action sent: " + key});
    EXPECT_LE(resent(), 3000u / 200u + 2u);

    // Its cancel ends it: nothing is re-sent afterwards.
    ASSERT_EQ(error_of(send(R"({"kind":"cancelUavAction","actionKind":"directControl","correlationId":)" +
                            std::to_string(action) + "}")),
              "");
    EXPECT_FALSE(controlled(action));
    // Re-sends published before the cancel arrive before it; one pass may have been deciding
    // while the cancel went out, so the count is taken a step after the cancel arrived.
    ASSERT_TRUE(eventually([&] {
        for (const auto& g : goals("UavDirectControlGoal")) {
            if (g.operation == 3 && g.correlation_id == action) return true;
        }
        return false;
    }, 20s));
    step();
    const std::size_t at_cancel = resent();
    for (int i = 0; i < 8; ++i) step();
    EXPECT_EQ(resent(), at_cancel) << "nothing is re-sent after the cancel";
}

// The dead-man: a control sent once (a closed tab, a crashed browser, an HTTP client that
// sent one request) is re-sent for 1500 ms and then stopped, so the vehicle's own short
// lease runs out; a late renewal cannot bring it back.
TEST_F(Commands, DirectControlStopsWhenItsStarterFallsSilent) {
    const std::string control = body_velocity("1");
    TessnetMonitorCommandAck started;
    ASSERT_NO_FATAL_FAILURE(start_control(control, started));
    const std::uint64_t action = started.root_action_id;
    for (int i = 0; i < 30; ++i) step();  // 1500 ms of silence: still within the limit
    ASSERT_TRUE(controlled(action)) << ::testing::PrintToString(log_lines("direct-control"));
    EXPECT_TRUE(cancels(action).empty());
    step();
    ASSERT_TRUE(eventually([&] { return !controlled(action); }, 20s));
    const std::uint64_t stopped_at = static_cast<std::uint64_t>(real_wall_ms());
    // The stop reaches the vehicle at once, as its cancel: its own lease does not run on.
    ASSERT_TRUE(eventually([&] { return !cancels(action).empty(); }, 20s));
    EXPECT_EQ(cancels(action).size(), 1u);
    EXPECT_LE(cancels(action).front().received_at_unix_ms, stopped_at + 300);
    EXPECT_EQ(log_lines("direct-control"),
              std::vector<std::string>{"warn: native direct-control renewal stopped for " + key + " action #" +
                                       std::to_string(action) + ": console stopped renewing"});
    auto resent = [&] {
        std::size_t n = 0;
        for (const auto& g : goals("UavDirectControlGoal")) n += g.correlation_id == action;
        return n;
    };
    step();
    const std::size_t at_stop = resent();
    EXPECT_GE(at_stop, 5u) << "re-sent while it lived";
    const std::string renewal = control + R"(,"correlationId":)" + std::to_string(action) + "}";
    EXPECT_EQ(error_of(send(renewal)),
              "continuous control #" + std::to_string(action) + " is no longer active; start it again");
    for (int i = 0; i < 8; ++i) step();
    EXPECT_EQ(resent(), at_stop) << "nothing reaches the vehicle after the stop";
    EXPECT_FALSE(controlled(action));
}

// A renewal that changes the control (a trajectory's set-points always do) and passes the
// first look while the control still runs, then waits for the authority step, must not bring
// back a control the station stopped meanwhile. The authority step is held by a renewal of the
// lease in flight that the test itself answers, after the coordinator's stop.
TEST_F(Commands, ARenewalThatWaitedForAuthorityDoesNotRestartAControlStoppedMeanwhile) {
    const std::string control = body_velocity("1");
    TessnetMonitorCommandAck started;
    ASSERT_NO_FATAL_FAILURE(start_control(control, started));
    const std::uint64_t action = started.root_action_id;
    constexpr std::uint64_t kInFlight = 900'000'001;
    locked([&](TessnetMonitorInner& inner) {
        auto& v = inner.vehicles.at(key);
        auto& lease = v.authority_leases.at("com.kestrane.vantor");
        lease.requires_revalidation = true;
        lease.pending = true;
        lease.last_correlation_id = kInFlight;
        inner.connections.at(v.connection_id).pending_authority.emplace(
            kInFlight, model::PendingAuthorityRequest{key, "uav-1", "com.kestrane.vantor", 2});
    });
    const auto sent_before = goals("UavDirectControlGoal").size();
    const std::string changed = body_velocity("2") + R"(,"correlationId":)" + std::to_string(action) + "}";
    // The coordinator runs on the monitor clock, which stands still until the test moves it:
    // the renewal's first look finds the control running, then it joins the lease's renewal.
    auto renewing = run(send_command(state, key, command_of(changed)));
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) {
            const auto& table = inner.connections.at(inner.vehicles.at(key).connection_id).pending_authority;
            const auto found = table.find(kInFlight);
            return found != table.end() && !found->second.watchers.empty();
        });
    }, 20s));
    // Meanwhile the coordinator stops the control: its lease is not safely valid.
    for (int i = 0; i < 8 && controlled(action); ++i) step();
    ASSERT_FALSE(controlled(action)) << ::testing::PrintToString(log_lines("direct-control"));
    ASSERT_EQ(renewing.wait_for(0ms), std::future_status::timeout) << "the renewal did not wait for the lease";
    locked([&](TessnetMonitorInner& inner) {
        auto& v = inner.vehicles.at(key);
        auto& lease = v.authority_leases.at("com.kestrane.vantor");
        lease.requires_revalidation = false;
        lease.pending = false;
        lease.state = "CONTROLLER";
        inner.connections.at(v.connection_id).pending_authority.erase(kInFlight);
    });
    EXPECT_EQ(error_of(advance_until(renewing)), "continuous control #" + std::to_string(action) + " is no longer active; start it again");
    for (int i = 0; i < 8; ++i) step();
    EXPECT_FALSE(controlled(action));
    std::size_t restarted = 0;
    for (const auto& g : goals("UavDirectControlGoal")) {
        vendor::UavDirectControlGoal goal;
        if (g.operation == 1 && !tessnet::profiles::decode(g.payload, &goal) && goal.body_velocity().body_xy_velocity_mps().x() > 1.5) ++restarted;
    }
    EXPECT_EQ(restarted, 0u) << "the changed renewal reached the vehicle; " << goals("UavDirectControlGoal").size() - sent_before << " goals since";
}

// Once the vehicle reports its emergency stop, whatever would fly it is refused before it
// leaves, from any console or client; the gimbal and another kill still go.
TEST_F(Commands, AVehicleReportingAnEmergencyStopIsSentNoFlightGoal) {
    connect(uav_options());
    ASSERT_TRUE(eventually([&] { return flying(); }, 20s));
    ASSERT_EQ(error_of(send(R"({"kind":"emergencyKill","confirmed":true})")), "");
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) {
            const auto& flight = inner.vehicles.at(key).flight_control_state;
            return flight && flight->control_state == 6;
        });
    }, 20s));
    const std::string refused = "vehicle reports an emergency stop (control state 6); restart its system before flying it again";
    for (const char* command : {R"({"kind":"takeoff","takeoffRelativeHeightM":0,"takeoffMaxVelocityMps":0})",
                                R"({"kind":"hover"})", R"({"kind":"land","landMaxVelocityMps":0})"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(error_of(send(command)), refused);
    }
    EXPECT_EQ(error_of(send(body_velocity("1") + "}")), refused);
    EXPECT_EQ(error_of(send(R"({"kind":"emergencyKill","confirmed":true})")), "");
    ASSERT_TRUE(eventually([&] { return goals("EmergencyKillGoal").size() == 2; }, 20s));
    for (const char* goal : {"TakeoffGoal", "HoverGoal", "LandGoal", "UavDirectControlGoal"}) {
        EXPECT_TRUE(goals(goal).empty()) << goal;
    }
}

// The end of each kind of continuous control on the vehicle: a UAV direct control's and a
// gimbal rate's cancel under the root action id, a hold (a goal of its own) for a UGV.
TEST(ControlStopEnvelope, EachContinuousKindHasItsEnd) {
    using Mode = model::ContinuousControl::Mode;
    const struct {
        Mode mode;
        tessnet::v2::TypeRef type;
        std::uint8_t operation;
        std::uint64_t correlation;
    } cases[] = {
        {Mode::uav_direct_control, {"com.kestrane.vantor", "UavDirectControlGoal", 2, 0}, 3, 41},
        {Mode::gimbal_control, {"com.kestrane.vantor", "GimbalRateGoal", 2, 4}, 3, 41},
        {Mode::ugv_velocity_lease, {"com.kestrane.vantor", "UgvHoldGoal", 2, 5}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        auto built = control_stop_envelope(c.mode, 41);
        ASSERT_TRUE(std::holds_alternative<ActionEnvelope>(built)) << std::get<ReplyError>(built).text;
        const auto& e = std::get<ActionEnvelope>(built);
        EXPECT_EQ(e.type_ref, c.type);
        EXPECT_EQ(e.action_operation, c.operation);
        EXPECT_EQ(e.correlation_id, c.correlation);
    }
}

TEST_F(Commands, LandingEndsTheDirectControl) {
    const std::string control = body_velocity("0.5");
    TessnetMonitorCommandAck started;
    ASSERT_NO_FATAL_FAILURE(start_control(control, started));
    const std::uint64_t action = started.root_action_id;
    vehicle->set_airborne(false);
    const std::string renewal = control + R"(,"correlationId":)" + std::to_string(action) + "}";
    int steps = 0;
    ASSERT_TRUE(eventually([&] {
        step();
        // The console keeps renewing: only the landing can end the control.
        if (++steps % 5 == 0 && controlled(action)) (void)send(renewal);
        return !log_lines("direct-control").empty();
    }, 20s));
    EXPECT_EQ(log_lines("direct-control").front(), "warn: native direct-control renewal stopped for " + key +
                                                       " action #" + std::to_string(action) +
                                                       ": vehicle control stack is no longer ready");
}

TEST_F(Commands, AGoalTheVehicleRefusesLaterShowsAsFailed) {
    SimVehicleOptions o = uav_options();
    o.script = {{"HoverGoal", 5, SimBehaviour::refuse, 0ms, -1}};
    connect(std::move(o));
    const auto sent = send(R"({"kind":"hover"})");
    ASSERT_EQ(error_of(sent), "") << "the command itself is acknowledged at once";
    const std::uint64_t action = std::get<TessnetMonitorCommandAck>(sent).root_action_id;
    ASSERT_TRUE(eventually([&] {
        return locked([&](TessnetMonitorInner& inner) {
            const auto& states = inner.vehicles.at(key).action_states;
            const auto found = states.find(action);
            return found != states.end() && found->second.phase == "failed";
        });
    }, 20s));
    locked([&](TessnetMonitorInner& inner) {
        const auto& s = inner.vehicles.at(key).action_states.at(action);
        EXPECT_EQ(s.command_kind, "hover");
        EXPECT_EQ(s.detail, "goal refused by the simulated vehicle");
    });
}

// A second station holds the vehicle's lease: its library refuses this station's claim
// with reason 11, and nothing is published.
TEST_F(Commands, ALeaseHeldByAnotherStationFailsBeforePublishing) {
    auto started = SimVehicle::start(uav_options());
    ASSERT_TRUE(started) << started.error();
    testing::TestStation other("gcs:2", kCommandsSecret);
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.connect((*started)->port()));
    const auto held = other.publish(2, 1, tessnet::v2::Target::entity({"uav-1"}),
                                    protocol::core_type("authority.request"),
                                    protocol::encode_authority_request("com.kestrane.vantor", 300000, false).value());
    ASSERT_TRUE(other.reply_to(held));
    // The fixture's connect starts its own vehicle: connect to this one.
    start_monitor();
    vehicle = std::move(*started);
    connect_started();

    const auto sent = send(R"({"kind":"hover"})");
    const std::string error = error_of(sent);
    EXPECT_TRUE(error == "authority com.kestrane.vantor rejected (reason code 11)" ||
                error == locked([&](TessnetMonitorInner& inner) {
                    return inner.vehicles.at(key).authority_leases.at("com.kestrane.vantor").detail;
                }))
        << error;
    EXPECT_NE(error, "");
    EXPECT_TRUE(goals("HoverGoal").empty());
    EXPECT_TRUE(log_lines("action").empty()) << "a failure is not logged";
}

TEST_F(Commands, CancelsEndTheirControlFirstAndIdsStayConsoleSafe) {
    TessnetMonitorCommandAck started;
    ASSERT_NO_FATAL_FAILURE(start_control(body_velocity("1"), started));
    const std::uint64_t action = started.root_action_id;
    // A cancel of another action leaves the control; the one naming it ends it, without an
    // authority step, and is sent as operation 3 with the action's id.
    ASSERT_EQ(error_of(send(R"({"kind":"cancelUavAction","actionKind":"directControl","correlationId":)" +
                            std::to_string(action + 1000) + "}")),
              "");
    EXPECT_TRUE(controlled(action));
    const auto cancelled = send(R"({"kind":"cancelUavAction","actionKind":"directControl","correlationId":)" +
                                std::to_string(action) + "}");
    ASSERT_EQ(error_of(cancelled), "");
    EXPECT_FALSE(controlled(action));
    EXPECT_EQ(std::get<TessnetMonitorCommandAck>(cancelled).root_action_id, action);
    ASSERT_TRUE(eventually([&] {
        for (const auto& g : goals("UavDirectControlGoal")) {
            if (g.operation == 3 && g.correlation_id == action && g.payload.empty()) return true;
        }
        return false;
    }, 20s));
    // An id the console could not have read back intact is refused before anything.
    EXPECT_EQ(error_of(send(R"({"kind":"cancelUavAction","actionKind":"takeoff","correlationId":9007199254740992})")),
              "correlation id 9007199254740992 is not an action id of this station (action ids stay below 2^53)");
    // Kind and capability are checked before the lease.
    EXPECT_EQ(error_of(send(R"({"kind":"ugvHold"})")), "command requires a ugv entity");
}

TEST_F(Commands, AUgvGoalNeedsTheVendorMinorItsFamilyNamesAndAUavGoalAUav) {
    SimVehicleOptions o;
    o.endpoint_uid = kCommandsUid;
    o.shared_secret = kCommandsSecret;
    o.profiles = {{"org.tessnet.mobility", "mobility-v1", 1, 0},
                  {"com.kestrane.vantor", "vantor-v2.5", 2, 5},
                  {"org.tessnet.system", "system-clock-sync-v1", 1, 1}};
    o.entities = {{"ugv-1", "ugv", "UGV 1", "hw-2", {"com.kestrane.vantor.ugv.nav-goal.v1"}, {}}};
    o.streams = {};
    connect(std::move(o), "ugv-1");
    EXPECT_EQ(error_of(send(R"({"kind":"uavNavGoal","xM":1,"yM":2,"zM":3,"yawRad":0})")),
              "command requires a uav entity");
    EXPECT_EQ(error_of(send(R"({"kind":"takeoff","takeoffRelativeHeightM":2,"takeoffMaxVelocityMps":1})")),
              "command authority scope com.kestrane.vantor, is not allowed for vehicle authority scope "
              "org.tessnet.mobility");
    EXPECT_EQ(error_of(send(R"({"kind":"ugvHold"})")),
              "connected Bridge does not advertise required capability: com.kestrane.vantor.ugv.hold.v1");
    EXPECT_EQ(error_of(send(R"({"kind":"ugvNavGoal","xM":1,"yM":2,"yawRad":0})")),
              "trusted local localization is unavailable; movement is blocked");
    // The localization a 2.9 endpoint would stream, set by hand: this one streams none the
    // monitor reads.
    locked([&](TessnetMonitorInner& inner) {
        auto& l = inner.vehicles.at(key).localization.emplace();
        l.status_code = 1;
        l.pose.emplace();
        l.pose->frame_id = "odom";
        l.input_instant = l.pose_instant = inner.clock.steady_now();
        l.session_id = inner.connections.at(inner.vehicles.at(key).connection_id).session_id;
    });
    ASSERT_TRUE(localized());
    EXPECT_EQ(error_of(send(R"({"kind":"ugvNavGoal","xM":1,"yM":2,"yawRad":0})")),
              "connected Bridge does not support com.kestrane.vantor@2.6");
    EXPECT_TRUE(goals("UgvNavGoal").empty());
}

}  // namespace
}  // namespace tessnet_monitor::actions
