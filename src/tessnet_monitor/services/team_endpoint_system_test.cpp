// Formation, team and endpoint-business requests end to end: the monitor connected to the
// simulated vehicle over 127.0.0.1, a discovery responder beside it advertising the
// endpoint's capabilities, every timed wait on the monitor's manual clock.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "com/kestrane/vantor/v2/formation.pb.h"
#include "com/kestrane/vantor/v2/relocalization.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/actions/attachment_authority/attachment.hpp"
#include "tessnet_monitor/actions/formation.hpp"
#include "tessnet_monitor/discovery/testing/responder.hpp"
#include "tessnet_monitor/model/state/testing/reply_error.hpp"
#include "tessnet_monitor/runtime/connect.hpp"
#include "tessnet_monitor/services/endpoint_business.hpp"
#include "tessnet_monitor/services/team.hpp"
#include "tessnet_monitor/testing/monitor_system_test.hpp"
#include "testsupport/real_time.hpp"

namespace tessnet_monitor::services {
namespace {

using namespace std::chrono_literals;
namespace vantor_v2 = com::kestrane::vantor::v2;
namespace eb = model::types::endpoint_business;
namespace formation = model::types::operations::formation;
using model::ReplyError;
using model::ReplyOr;
using model::TessnetMonitorInner;
using testing::SimBehaviour;
using testing::SimVehicle;
using testing::SimVehicleOptions;

const std::string kTeamSystemSecret = "team-system-secret";
// The vehicle, its discovery advertisement and its stream names all use this id, so they have to
// agree on it.
const std::string kUid = "7EAB01";

using ::vantor::testing::eventually;
using ::tessnet_monitor::model::testing::error_of;
using ::vantor::testing::real_wall_ms;

// A configured team of two UAVs: alpha 7 plans, bravo 8 follows.
std::map<std::string, std::string> team_member(const std::string& name, std::uint32_t id, bool planner) {
    // The planner id joins the planner's name and number, "alpha7". It stays the same for both
    // members; the `planner` flag changes only the role, so a follower still names alpha as the
    // planner.
    return {{"vantor.team_id", "team-a"},
            {"vantor.team_state", "configured"},
            {"vantor.team_members", "UAV:alpha:7\nUAV:bravo:8"},
            {"vantor.team_planner_agent_id", "alpha7"},
            {"vantor.team_role", planner ? "planner" : "follower"},
            {"vantor.agent_name", name},
            {"vantor.agent_id", std::to_string(id)}};
}

// The minor version appears in the vendor profile's name and in its number, and both must move
// together: 14 gives "vantor-v2.14" and minor 14.
std::vector<tessnet::v2::Profile> profiles_with_vendor(std::uint16_t minor) {
    return {{"org.tessnet.mobility", "mobility-v1", 1, 0},
            {"com.kestrane.vantor", "vantor-v2." + std::to_string(minor), 2, minor},
            {"org.tessnet.system", "system-clock-sync-v1", 1, 1}};
}

// Fixture for requests that may need an attached vehicle and its control authority. The order in a
// test is options(), connect(), attach() where a vehicle is commanded, then run() and one of the
// two ways to wait.
struct TeamSystem : testing::MonitorSystemTest {
    std::unique_ptr<discovery::testing::Responder> responder;

    TeamSystem() : MonitorSystemTest(testing::MonitorSetup::streaming()) {
        clock.set_wall_ms(real_wall_ms());
    }

    // Only starts the task. The test collects it with finished() when no timed wait is involved,
    // or with advancing() when the clock has to move.
    template <class T>
    std::future<T> run(boost::asio::awaitable<T> task) {
        return launch(std::move(task));
    }

    // Moves the monitor clock in small steps (the authority wait looks every 25 ms) until
    // `done` is ready.
    template <class T>
    T advancing(std::future<T>& done) {
        // The condition moves the clock as a side effect each time it is polled, so the 20 s here
        // are real time while the monitor's time runs in steps of 25 ms. If the limit passes, the
        // failure is noted and get() still blocks until the task ends.
        EXPECT_TRUE(eventually([&] {
            if (done.wait_for(0ms) == std::future_status::ready) return true;
            clock.advance(25ms);
            return false;
        }, 20s));
        return done.get();
    }

    // One team planner, alpha 7, with a vendor profile that meets every version the tests need.
    // Tests lower the minor or change the entity to reach a refusal.
    static SimVehicleOptions options(std::uint16_t vendor_minor = 19) {
        SimVehicleOptions o;
        o.endpoint_uid = kUid;
        o.shared_secret = kTeamSystemSecret;
        o.profiles = profiles_with_vendor(vendor_minor);
        o.entities = {{"uav-1",
                       "uav",
                       "UAV alpha",
                       "hw-1",
                       {"com.kestrane.vantor.uav.v1", "com.kestrane.vantor.formation.set.v1",
                        "com.kestrane.vantor.formation.leader-target.v1", "com.kestrane.vantor.uav.team-goal.v1"},
                       team_member("alpha", 7, true)}};
        o.endpoint_business.team_planner_agent_id = "alpha7";
        o.script = {{"stream_catalog.request", 4, SimBehaviour::silent, 0ms, 1}};
        return o;
    }

    // The monitor's own connect, its discovery answered by a responder advertising the
    // endpoint's capabilities; the clock jumps 8 s at a time, which the liveness loop would
    // read as silence.
    void connect(SimVehicleOptions o) {
        // The order follows the ports: the advertisement needs the port of a running vehicle, and
        // the monitor's connect needs the port of a running responder.
        ASSERT_EQ(start_monitor(station(6, "team-system-test", kTeamSystemSecret)), "");
        ASSERT_EQ(start_vehicle(std::move(o)), "");
        tessnet_testing::TapAdvertisement ad;
        ad.endpoint_uid = kUid;
        ad.tcp_port = vehicle->port();
        ad.capabilities = {"com.kestrane.vantor.team-mode.v1", "com.kestrane.vantor.startup_queue.v1"};
        responder = std::make_unique<discovery::testing::Responder>(ad, kTeamSystemSecret);
        // Qualified because this struct's own connect hides the inherited one.
        ASSERT_EQ(MonitorSession::connect(responder->port()), "");
    }

    void attach() { ASSERT_EQ(attach_vehicle(), ""); }

    // Takes the identity from the live connection under the lock, so the request matches the
    // current session; a test then spoils a single field to see it refused. The session id is
    // given as decimal text.
    eb::TessnetTeamModeRequest team_mode(bool enabled) {
        return locked([&](TessnetMonitorInner& inner) {
            const auto& c = inner.connections.at(id);
            return eb::TessnetTeamModeRequest{id, c.endpoint_uid, c.peer.id, std::to_string(c.session_id), enabled};
        });
    }

    // A fixed, valid line formation in which only the team id varies, so a refusal can be traced
    // to the team and not to the shape.
    static formation::TessnetFormationSetRequest line(std::optional<std::string> team_id) {
        formation::TessnetFormationSetRequest r;
        r.formation_type = formation::TessnetFormationType::static_line;
        r.team_id = std::move(team_id);
        r.spacing_m = 3.0;
        r.angle_deg = 90.0;
        return r;
    }
};

TEST_F(TeamSystem, TeamModeSendsItsFlagAtVersionTwoNineteenAndAnswersWithTheRequestsIdentity) {
    connect(options());
    struct Case {
        bool enabled;
        std::vector<std::uint8_t> payload;
    };
    // In protobuf, true is the tag 0x08 (field 1, varint) followed by 1. False is the default
    // value and is left out, so switching off sends an empty payload.
    for (const Case& c : {Case{true, {0x08, 0x01}}, Case{false, {}}}) {
        SCOPED_TRACE(c.enabled);
        const auto asked = team_mode(c.enabled);
        auto setting = run(endpoint_business::set_team_mode(state, asked));
        auto result = finished(setting);
        ASSERT_EQ(error_of(result), "");
        const auto& r = std::get<eb::TessnetTeamModeResult>(result);
        EXPECT_EQ(r, eb::team_mode_result(asked, true, c.enabled ? "team mode on" : "team mode off", c.enabled));
        // The list grows with each round, so the request of this round is the last one.
        const auto sent = seen("SetTeamModeRequest");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().payload, c.payload);
        EXPECT_EQ(sent.back().type_ref.minor, 19);
        // The message's lifetime equals the monitor's wait of 8000 ms.
        EXPECT_EQ(sent.back().ttl_ms, 8000u);
    }
}

// A team mode request blocks a further one until it ends, whatever flag the second carries, while
// a start-up queue request on the same connection goes through. Running out of time frees the
// slot.
TEST_F(TeamSystem, ASecondTeamModeRequestWhileOneWaitsIsRefusedAndTheFirstTimesOut) {
    auto o = options();
    o.script.push_back({"SetTeamModeRequest", 6, SimBehaviour::silent, 0ms, 1});
    connect(std::move(o));
    auto first = run(endpoint_business::set_team_mode(state, team_mode(true)));
    // Waits until the vehicle has the first request, so the second ones surely find it pending.
    ASSERT_TRUE(eventually([&] { return seen("SetTeamModeRequest").size() == 1; }, 20s));
    for (bool enabled : {true, false}) {
        auto second = run(endpoint_business::set_team_mode(state, team_mode(enabled)));
        EXPECT_EQ(error_of(finished(second)), "Team mode request is already pending");
    }
    // A start-up queue request on the same connection is not held up by it.
    auto queue = run(endpoint_business::startup_queue(state, id, {"get", "0", "", {}}));
    EXPECT_EQ(error_of(finished(queue)), "");
    // One millisecond past the 8 s wait.
    clock.advance(8001ms);
    EXPECT_EQ(error_of(advancing(first)), "Team mode request timed out; outcome unknown, refresh endpoint state");
    EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.pending_endpoint_business.empty(); }));
}

TEST_F(TeamSystem, TeamModeForAnOldSessionIsRefusedBeforeSending) {
    connect(options());
    auto asked = team_mode(true);
    // A session 12 becomes "012": the same number but different text, which is enough to count as
    // another session.
    asked.session_id = "0" + asked.session_id;  // compared as text
    auto setting = run(endpoint_business::set_team_mode(state, asked));
    EXPECT_EQ(error_of(finished(setting)), "Team mode endpoint ownership or capability changed");
    EXPECT_TRUE(seen("SetTeamModeRequest").empty());
}

TEST_F(TeamSystem, ATeamFormationNeedsVantorTwoFifteenAndNothingIsSentBelowIt) {
    // Minor 14 is the last one below the required 15.
    connect(options(14));
    attach();
    // Building the payload succeeds, because the version is checked only when the formation is
    // set.
    auto payload = actions::formation::set_payload(line("team-a"));
    ASSERT_EQ(error_of(payload), "");
    auto setting = run(actions::formation::set(state, key, "team-a", std::get<model::PayloadBytes>(payload)));
    // advancing() rather than finished(), because the authority wait may need the clock to move
    // before the answer is known.
    EXPECT_EQ(error_of(advancing(setting)), "Team formation requires negotiated Vantor 2.15");
    EXPECT_TRUE(seen("FormationSetRequest").empty());
}

TEST_F(TeamSystem, AFormationSetReachesTheVehicleAndItsAnswerCompletesTheRequest) {
    connect(options());
    attach();
    // The team id has spaces around it both here and in the set call below; the decoded message
    // further down shows that it was sent trimmed.
    auto payload = actions::formation::set_payload(line(" team-a "));
    ASSERT_EQ(error_of(payload), "");
    auto setting = run(actions::formation::set(state, key, " team-a ", std::get<model::PayloadBytes>(payload)));
    auto result = advancing(setting);
    ASSERT_EQ(error_of(result), "");
    const auto& r = std::get<formation::TessnetFormationOperationResult>(result);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "formation set");
    ASSERT_TRUE(r.epoch);
    EXPECT_EQ(r.epoch->origin_sequence, 42u);
    const auto sent = seen("FormationSetRequest");
    ASSERT_EQ(sent.size(), 1u);
    // The type keeps its own minor, 7, although the session negotiated 19.
    EXPECT_EQ(sent[0].type_ref.minor, 7);
    vantor_v2::FormationSetRequest m;
    // decode returns an error when it fails, so a false value means success.
    ASSERT_FALSE(tessnet::profiles::decode(sent[0].payload, &m));
    EXPECT_EQ(m.team_id(), "team-a");
    EXPECT_EQ(m.formation_type(), vantor_v2::FORMATION_STATIC_LINE);
    EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.pending_formation.empty(); }));
}

TEST_F(TeamSystem, ADynamicStopOfAConfiguredTeamIsRefusedBeforeAnyAuthorityRequest) {
    auto o = options();
    // The vehicle must offer the operation, so that the refusal comes from the configured team and
    // not from a missing capability.
    o.entities[0].capabilities.push_back("com.kestrane.vantor.formation.stop-dynamic.v1");
    connect(std::move(o));
    attach();
    auto stopping = run(actions::formation::stop_dynamic(state, key));
    // Finishes without the clock being moved and before an authority request is made.
    EXPECT_EQ(error_of(finished(stopping)),
              "FormationStopDynamic stops the active swarm task across its members and has no team scope; use "
              "per-entity hover/hold or planner cancellation");
    EXPECT_TRUE(seen("FormationStopDynamicRequest").empty());
}

TEST_F(TeamSystem, OnlyThePlanningRepresentativeTakesATeamGoal) {
    auto o = options();
    // The vehicle is now bravo 8, a follower that still names alpha7 as planner, so only its role
    // stands in the way of the goal.
    o.entities[0].attributes = team_member("bravo", 8, false);
    connect(std::move(o));
    attach();
    // A valid pose with the identity rotation, so the payload check passes and the refusal comes
    // from the team context.
    model::types::team::TessnetTeamGoalRequest goal{key, "team-a", "map", 0, {1, 2, 3, 0, 0, 0, 1}};
    auto asking = run(team::goal(state, goal));
    EXPECT_EQ(error_of(finished(asking)), "Select this team's planning representative");
    EXPECT_TRUE(seen("TeamGoalRequest").empty());
}

TEST_F(TeamSystem, ATeamGoalOfAReadyPlannerIsAnsweredWithItsContext) {
    connect(options());
    attach();
    // The states the goal's readiness reads, as the projections would leave them: trusted
    // localization of this session in scene frame "map", an armed UAV hovering under control.
    locked([&](TessnetMonitorInner& inner) {
        auto& v = inner.vehicles.at(key);
        model::LocalizationContext l;
        l.status_code = 1;
        l.ready = true;
        // Taken from the monitor's own steady clock, so the localization has no age yet when the
        // goal is checked.
        l.input_instant = inner.clock.steady_now();
        l.pose_instant = l.input_instant;
        l.pose = model::LocalizationPose{};
        l.pose->frame_id = "odom";
        l.scene_from_local = model::SceneFromLocalTransform{{0, 0, 0}, {0, 0, 0, 1}, true};
        // The goal below names this scene frame, not the "odom" frame of the local pose.
        l.scene_frame_id = "map";
        // Localization has to belong to the current session, so the id is read from the live
        // connection.
        l.session_id = inner.connections.at(id).session_id;
        v.localization = std::move(l);
        v.flight_control_state = model::TessnetFlightControlStateSnapshot{};
        v.flight_control_state->armed = true;
        v.flight_control_state->received_at_ms = inner.now_ms();
        v.uav_control_state = model::TessnetUavControlStateSnapshot{"uav-1", 3, true, 0, "", inner.now_ms()};
    });
    // The quaternion is far from unit length, but its squared norm of 1e-10 is above the limit of
    // 1e-12, so it is accepted. The team id has spaces around it and comes back trimmed in the
    // result.
    model::types::team::TessnetTeamGoalRequest goal{key, " team-a ", "map", 5, {1, 2, 3, 0, 0, 0, 1e-5}};
    auto asking = run(team::goal(state, goal));
    auto result = advancing(asking);
    ASSERT_EQ(error_of(result), "");
    const auto session = locked([&](TessnetMonitorInner& inner) { return inner.connections.at(id).session_id; });
    EXPECT_EQ(std::get<model::types::team::TessnetTeamGoalResult>(result),
              (model::types::team::TessnetTeamGoalResult{true, "team goal accepted", key, id, std::to_string(session),
                                                         "team-a", "alpha7"}));
    const auto sent = seen("TeamGoalRequest");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type_ref.minor, 17);
    EXPECT_TRUE(locked([](TessnetMonitorInner& inner) { return inner.pending_team.empty(); }));
}

TEST_F(TeamSystem, StartupQueueIsAnsweredAndASilentEndpointTimesOut) {
    auto o = options();
    // The final 1 limits the silence to one request, so the first one times out and the save later
    // in the test is answered.
    o.script.push_back({"StartupQueueRequest", 6, SimBehaviour::silent, 0ms, 1});
    connect(std::move(o));
    // The revision is text, and a leading plus sign is accepted: the request does reach the
    // vehicle.
    auto silent = run(endpoint_business::startup_queue(state, id, {"get", "+0", "", {}}));
    ASSERT_TRUE(eventually([&] { return seen("StartupQueueRequest").size() == 1; }, 20s));
    clock.advance(8001ms);
    EXPECT_EQ(error_of(advancing(silent)), "StartupQueueRequest timed out; refresh endpoint state before retrying");

    eb::TessnetStartupQueueItem item;
    item.feature_name = "lidar";
    item.enabled = true;
    item.completion_mode = "delay";
    item.delay_sec = 1.0;
    item.timeout_sec = 30.0;
    // Saved against revision 6; the snapshot in the reply stands at 7 and holds the saved item
    // with the status "pending".
    auto saving = run(endpoint_business::startup_queue(state, id, {"save", "6", "run-1", {item}}));
    auto saved = finished(saving);
    ASSERT_EQ(error_of(saved), "");
    const auto& r = std::get<eb::TessnetStartupQueueResult>(saved);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.message, "queue save");
    ASSERT_TRUE(r.snapshot);
    EXPECT_EQ(r.snapshot->revision, 7u);
    ASSERT_EQ(r.snapshot->items.size(), 1u);
    EXPECT_EQ(r.snapshot->items[0].feature_name, "lidar");
    EXPECT_EQ(r.snapshot->items[0].status, "pending");
}

TEST_F(TeamSystem, RelocalizationChecksTheSeedAndGroundSafetyBeforeSending) {
    auto o = options();
    // Named as the station subscribes a vehicle's flight-control state.
    o.streams = {{"uav-1.flight_control_state", testing::SimStreamKind::flight_control, 5.0},
                 {kUid + ".relocalization_state", testing::SimStreamKind::topic, 1.0}};
    // The largest 64-bit value shows that the seed id comes back exact; on a path through a double
    // it would be rounded.
    o.endpoint_business.seed_id = std::numeric_limits<std::uint64_t>::max();
    connect(std::move(o));
    attach();
    // The vehicle's flight-control state (disarmed, landed) arrives once it is subscribed;
    // the catalog coordinator runs on the monitor clock.
    ASSERT_TRUE(eventually([&] {
        clock.advance(10ms);
        return locked([&](TessnetMonitorInner& inner) {
            const auto& c = inner.connections.at(id);
            return inner.vehicles.at(key).flight_control_state.has_value() &&
                   c.catalog_stream_uids.contains(kUid + ".relocalization_state");
        });
    }, 20s));
    // Roll and pitch are marked as given here, and a roll of 3.2 is just over pi (about 3.1416),
    // so the seed is refused.
    eb::TessnetRelocalizationSeedRequest tilted{1, 2, 3, 0.5, true, 3.2, 0};
    auto refused = run(endpoint_business::relocalization_seed(state, id, tilted));
    EXPECT_EQ(error_of(finished(refused)), "Seed pose must be finite; roll/pitch must be within +/-pi");
    EXPECT_TRUE(seen("RelocalizationSeedRequest").empty());

    // The flag is false, so the roll of 10 is not checked although it is out of range. The decoded
    // message below has both angles at 0 and does not claim to carry them.
    eb::TessnetRelocalizationSeedRequest level{1, 2, 3, 0.5, false, 10, 0.2};
    auto seeding = run(endpoint_business::relocalization_seed(state, id, level));
    auto seeded = finished(seeding);
    ASSERT_EQ(error_of(seeded), "");
    EXPECT_EQ(std::get<eb::TessnetRelocalizationSeedResult>(seeded),
              (eb::TessnetRelocalizationSeedResult{true, "seed forwarded", std::numeric_limits<std::uint64_t>::max()}));
    const auto sent = seen("RelocalizationSeedRequest");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type_ref.minor, 8);
    vantor_v2::RelocalizationSeedRequest m;
    ASSERT_FALSE(tessnet::profiles::decode(sent[0].payload, &m));
    EXPECT_EQ(m.roll(), 0.0);
    EXPECT_EQ(m.pitch(), 0.0);
    EXPECT_FALSE(m.has_roll_pitch());

    // 2 + 508 + 2 = 512 characters. The result must give the path back with its outer spaces, so
    // it is not trimmed on the way.
    const std::string path = "  " + std::string(508, 'm') + "  ";
    auto activating = run(endpoint_business::relocalization_activate_map(state, id, path));
    auto activated = finished(activating);
    ASSERT_EQ(error_of(activated), "");
    EXPECT_EQ(std::get<eb::TessnetRelocalizationActivateMapResult>(activated).active_path, path);

}

}  // namespace
}  // namespace tessnet_monitor::services
