// Formations, teams and the endpoint's own business through both front doors (under Xvfb):
// each desktop command invoked by the page through the real window bridge beside its HTTP
// route on the running gateway, one table per family, against the simulated vehicle and a
// discovery responder on 127.0.0.1. The monitor's timed waits run on its manual clock.

#include <atomic>
#include <future>
#include <thread>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "com/kestrane/vantor/v2/relocalization.pb.h"
#include "lib/console_window_fixture.hpp"
#include "lib/testing/http_call.hpp"
#include "lib/testing/vehicle_advertisement.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/actions/attachment_authority/attachment.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "tessnet_monitor/discovery/testing/responder.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace vantor::desktop {
namespace {

using namespace console_testing;
using tessnet_monitor::model::TessnetMonitorInner;
using tessnet_monitor::testing::SimBehaviour;
namespace bhttp = boost::beast::http;

// Discovery answers only for a well-formed endpoint id (six hex digits), so this vehicle
// has one of its own.
const std::string kEndpointUid = "7EAB02";

// Makes uav-1 the planner of a configured team. The planner id alpha7 is the agent name alpha
// joined to the agent id 7, and it has to agree with the planner id set in vehicle_options and
// expected in the team goal answer.
std::map<std::string, std::string> planner_alpha() {
  return {{"vantor.team_id", "team-a"},        {"vantor.team_state", "configured"},
          {"vantor.team_members", "UAV:alpha:7\nUAV:bravo:8"}, {"vantor.team_planner_agent_id", "alpha7"},
          {"vantor.team_role", "planner"},     {"vantor.agent_name", "alpha"},
          {"vantor.agent_id", "7"}};
}

// The host's test page in the window (the commands are invoked on its bridge); the
// monitor on the manual clock.
class EndpointTeamDoors : public ConsoleBridges {
 protected:
  // Set in the constructor so that the choice already stands when the base class's SetUp runs.
  EndpointTeamDoors() { console_page_ = false; }
  void SetUp() override {
    // The wall time is fixed before the base SetUp brings up the gateway, which receives this
    // clock through gateway_options.
    clock_.set_wall_ms(1'750'000'000'000);
    // A fatal failure inside the base only leaves the base's own function, so it has to be looked
    // for before vehicle_ is dereferenced below.
    ConsoleBridges::SetUp();
    if (HasFatalFailure()) return;
    // The responder needs the running vehicle, and it has to be up before the connection is made.
    // The two services it advertises are the ones the team mode and startup queue tests call on.
    responder_ = testing::advertise(
        *vehicle_, kSecret, {"com.kestrane.vantor.team-mode.v1", "com.kestrane.vantor.startup_queue.v1"});
    // Kept last: an ASSERT that fails in this helper returns from the helper alone, so any step
    // placed after it would still run. GoogleTest then skips the test body.
    connect_and_hold_the_vehicle();
  }
  // The responder goes after the base, so discovery can still be answered while the base shuts
  // down.
  void TearDown() override {
    ConsoleBridges::TearDown();
    responder_.reset();
  }
  tessnet_monitor::testing::SimVehicleOptions vehicle_options() override {
    auto o = ConsoleBridges::vehicle_options();
    o.endpoint_uid = kEndpointUid;
    // The 19 given for com.kestrane.vantor comes back in the team mode test, which expects that
    // minor on each request it checks.
    o.profiles = {{"org.tessnet.mobility", "mobility-v1", 1, 0},
                  {"com.kestrane.vantor", "vantor-v2.19", 2, 19},
                  {"org.tessnet.system", "system-clock-sync-v1", 1, 1}};
    // No mapping service is listed among the capabilities; the last test depends on that absence.
    o.entities = {{"uav-1",
                   "uav",
                   "UAV alpha",
                   "hw-1",
                   {"com.kestrane.vantor.uav.v1", "com.kestrane.vantor.formation.set.v1",
                    "com.kestrane.vantor.formation.leader-target.v1", "com.kestrane.vantor.uav.team-goal.v1"},
                   planner_alpha()}};
    // The stream uid is the endpoint uid plus a suffix. The connect helper waits for exactly this
    // name in the catalogue, so the two must change together.
    o.streams = {{kEndpointUid + ".relocalization_state", tessnet_monitor::testing::SimStreamKind::topic, 1.0}};
    o.endpoint_business.team_planner_agent_id = "alpha7";
    // The last number says how often the behaviour applies. With 1, the first request goes
    // unanswered and the next one gets a normal answer; with -1 it does not run out, so a team
    // goal is refused through both doors.
    o.script = {{"SetTeamModeRequest", 6, SimBehaviour::silent, 0ms, 1},
                {"StartupQueueRequest", 6, SimBehaviour::silent, 0ms, 1},
                {"TeamGoalRequest", 6, SimBehaviour::refuse, 0ms, -1}};
    return o;
  }
  void gateway_options(vantor_gateway::GatewayOptions& options) override {
    // From here on the monitor's timed waits end only when a test advances clock_.
    options.monitor.clock = clock_.clock();
    options.discovery_scan.reply_window = 300ms;
  }

  // As run, moving the monitor clock in 25 ms steps meanwhile (the authority wait looks
  // every 25 ms on it).
  template <class T>
  T run_advancing(boost::asio::awaitable<T> task) {
    // The promise is shared because the spawned coroutine and this function both hold it.
    auto done = std::make_shared<std::promise<T>>();
    auto future = done->get_future();
    // This thread blocks in the loop below, so the task has to make its progress on the executor.
    // Each round spends up to 2 ms of real time and moves the monitor by 25 ms: 8 s of monitor
    // time takes 320 rounds, or about 640 ms.
    boost::asio::co_spawn(executor_.executor(), ::vantor::testing::deliver(std::move(task), done),
                          boost::asio::detached);
    while (future.wait_for(2ms) != std::future_status::ready) clock_.advance(25ms);
    return future.get();
  }

  // The monitor started and connected, the vehicle attached under a held mobility lease and
  // ready for a team goal as the projections would leave it, the relocalization stream
  // catalogued, the vehicle's ground-safe state fresh.
  void connect_and_hold_the_vehicle() {
    // The shared secret is the one the responder was given in SetUp. The two zero ports leave the
    // choice of a free port to the system, so runs do not compete for a fixed one.
    ordered_json config{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", 9696}, {"udpBindPort", 0},
                        {"udpTargetPort", 9697}, {"tcpListenPort", 0}, {"groundStationAgentId", 4},
                        {"agentId", 1}, {"nodeName", "doors"}, {"sharedSecret", kSecret}};
    ASSERT_TRUE(route_answer(bhttp::verb::post, "/tessnet/start", config.dump()).contains("resolved"));
    // The clock jumps 8 s at a time here, which the liveness loop would read as silence.
    locked([](TessnetMonitorInner& inner) { inner.resources.link_health_stop->store(true); });
    const ordered_json endpoint{{"remoteIp", "127.0.0.1"}, {"remoteTcpPort", vehicle_->port()}};
    auto connected = route_answer(bhttp::verb::post, "/tessnet/connect/endpoint", endpoint.dump());
    ASSERT_TRUE(connected.contains("resolved")) << connected.dump();
    // Both keys are rebuilt here the way the monitor composes them: uid, '@', host, ':' and port
    // for the connection, then '::' and the entity id for the vehicle. If that format changes, the
    // lookups with find and at below no longer match.
    connection_ = kEndpointUid + "@127.0.0.1:" + std::to_string(vehicle_->port());
    key_ = connection_ + "::uav-1";
    // The deadline uses real time because the catalogue arrives over a real socket while the
    // manual clock stands still. The lock is taken afresh for each look and released during the
    // sleep, so the monitor can go on filling its state.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline &&
           !locked([&](TessnetMonitorInner& inner) {
             const auto c = inner.connections.find(connection_);
             return inner.vehicles.contains(key_) && c != inner.connections.end() &&
                    c->second.catalog_stream_uids.contains(kEndpointUid + ".relocalization_state");
           })) {
      std::this_thread::sleep_for(2ms);
    }
    // Attaching comes first and the mobility lease second. Both wait on the monitor's clock, so
    // they need run_advancing; a plain blocking wait would leave that clock where it is.
    auto attached = run_advancing(tessnet_monitor::actions::attach(gateway_->monitor(), key_, true));
    ASSERT_FALSE(std::holds_alternative<tessnet_monitor::model::ReplyError>(attached));
    auto lease = run_advancing(
        tessnet_monitor::actions::ensure_authority(gateway_->monitor(), key_, "org.tessnet.mobility"));
    ASSERT_FALSE(std::holds_alternative<tessnet_monitor::model::ReplyError>(lease));
    // Written straight into the vehicle record under the lock, in place of live telemetry. Every
    // time stamp is read from the monitor's own clock, so the states have age zero at this point.
    locked([&](TessnetMonitorInner& inner) {
      auto& v = inner.vehicles.at(key_);
      tessnet_monitor::model::LocalizationContext l;
      l.status_code = 1;
      l.ready = true;
      l.input_instant = inner.clock.steady_now();
      l.pose_instant = l.input_instant;
      l.pose = tessnet_monitor::model::LocalizationPose{};
      // The identity transform: no shift, and a quaternion whose only nonzero part is w = 1.
      l.scene_from_local = tessnet_monitor::model::SceneFromLocalTransform{{0, 0, 0}, {0, 0, 0, 1}, true};
      // The same frame name that the team goal test puts into its requests.
      l.scene_frame_id = "map";
      // Ties the pose to the current session of the connection.
      l.session_id = inner.connections.at(connection_).session_id;
      v.localization = std::move(l);
      v.flight_control_state = tessnet_monitor::model::TessnetFlightControlStateSnapshot{};
      v.flight_control_state->armed = true;
      v.flight_control_state->received_at_ms = inner.now_ms();
      v.uav_control_state =
          tessnet_monitor::model::TessnetUavControlStateSnapshot{"uav-1", 3, true, 0, "", inner.now_ms()};
      // Kept as decimal text, since the team requests and answers carry the session id as a
      // string.
      session_ = std::to_string(inner.connections.at(connection_).session_id);
    });
  }
  // Replaces the armed state that the connect helper leaves behind with a disarmed, landed one.
  // The time stamp is renewed as well, because the clock may have moved since. The optional is
  // dereferenced directly, so the helper must have filled it first.
  void ground_safe() {
    locked([&](TessnetMonitorInner& inner) {
      auto& f = *inner.vehicles.at(key_).flight_control_state;
      f.armed = false;
      f.landed = true;
      f.received_at_ms = inner.now_ms();
    });
  }

  // One case for both doors. args is what the page passes to the command and body is what the
  // route reads; they differ where the command wraps its payload in a request key and are equal
  // where connectionId stands at the top level.
  struct Row {
    std::string name;
    std::string command;
    ordered_json args;
    std::string path;
    ordered_json body;
    ordered_json expected;  // {"resolved": ...} or {"rejected": text}
  };
  // Each row through the command and through its route, both giving `expected`.
  void both_doors(const std::vector<Row>& rows) {
    // The command runs before the route, so a row that gets through sends two requests to the
    // vehicle, in that order. The request counts in the tests build on this. EXPECT lets the
    // remaining rows run after a mismatch.
    for (const Row& row : rows) {
      EXPECT_EQ(invoke(row.command, row.args), row.expected) << row.name << " (command)";
      EXPECT_EQ(route_answer(bhttp::verb::post, row.path, row.body.dump()), row.expected) << row.name << " (route)";
    }
  }

  std::unique_ptr<tessnet_monitor::discovery::testing::Responder> responder_;
  std::string session_;
};

// Checks the limits on seeds and map paths from both sides, then looks at what the vehicle was
// actually sent.
TEST_F(EndpointTeamDoors, SeedPosesAndMapPaths) {
  ground_safe();
  const auto seed = [&](ordered_json request) {
    return std::pair{ordered_json{{"connectionId", connection_}, {"request", request}},
                     ordered_json{{"connectionId", connection_}, {"request", request}}};
  };
  const std::string seed_text = "Seed pose must be finite; roll/pitch must be within +/-pi";
  const std::string path_text = "Map path must be nonempty, at most 512 bytes, without '..' or NUL";
  // With hasRollPitch set, roll counts, and 3.2 lies just beyond pi (about 3.1416).
  const auto tilted = seed({{"x", 1}, {"y", 2}, {"z", 3}, {"yaw", 10}, {"hasRollPitch", true}, {"roll", 3.2}, {"pitch", 0}});
  // With hasRollPitch off, the roll of 10 is ignored and goes out as 0. The yaw of 10 is also
  // beyond pi but only has to be finite, so it is sent unchanged.
  const auto level = seed({{"x", 1}, {"y", 2}, {"z", 3}, {"yaw", 10}, {"hasRollPitch", false}, {"roll", 10}, {"pitch", 0}});
  const auto map = [&](std::string path) {
    return ordered_json{{"connectionId", connection_}, {"path", std::move(path)}};
  };
  const ordered_json seeded{{"accepted", true}, {"message", "seed forwarded"}, {"seedId", "1"}};
  // Exactly the longest path allowed; the 513 byte row is the first length over it.
  const std::string exact(512, 'm');
  const ordered_json activated{{"accepted", true}, {"message", "map active"}, {"activePath", exact}, {"pointCount", "1000"}};
  // The path with a NUL is built with an explicit length of 8 (five characters of "maps/", then a,
  // NUL and b), because a string made from the bare literal would end before the NUL and pass as
  // an ordinary path.
  both_doors({
      {"tilted seed", "tessnet_relocalization_seed", tilted.first, "/tessnet/relocalization/seed", tilted.second,
       {{"rejected", seed_text}}},
      {"level seed", "tessnet_relocalization_seed", level.first, "/tessnet/relocalization/seed", level.second,
       {{"resolved", seeded}}},
      {"513 bytes", "tessnet_relocalization_activate_map", map(std::string(513, 'm')),
       "/tessnet/relocalization/activate-map", map(std::string(513, 'm')), {{"rejected", path_text}}},
      {"two dots", "tessnet_relocalization_activate_map", map("maps/../site.pcd"),
       "/tessnet/relocalization/activate-map", map("maps/../site.pcd"), {{"rejected", path_text}}},
      {"NUL", "tessnet_relocalization_activate_map", map(std::string("maps/a\0b", 8)),
       "/tessnet/relocalization/activate-map", map(std::string("maps/a\0b", 8)), {{"rejected", path_text}}},
      {"512 bytes", "tessnet_relocalization_activate_map", map(exact), "/tessnet/relocalization/activate-map",
       map(exact), {{"resolved", activated}}},
  });
  // The tilted seeds sent nothing; each level seed went out with roll and pitch 0.
  const auto sent = requests_of("RelocalizationSeedRequest");
  // One accepted row times two doors. ASSERT, because the loop would prove nothing over an empty
  // list.
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    com::kestrane::vantor::v2::RelocalizationSeedRequest m;
    // decode gives a value that tests true on failure, hence ASSERT_FALSE.
    ASSERT_FALSE(tessnet::profiles::decode(request.payload, &m));
    EXPECT_EQ(m.roll(), 0.0);
    EXPECT_EQ(m.pitch(), 0.0);
    EXPECT_EQ(m.yaw(), 10.0);
  }
  // Only the 512 byte path got through, once per door; the three refused paths sent nothing.
  EXPECT_EQ(requests_of("RelocalizationActivateMapRequest").size(), 2u);
}

TEST_F(EndpointTeamDoors, ASilentEndpointTimesTheStartupQueueOut) {
  // The first queue request goes unanswered (the vehicle's script); the clock is moved past
  // the wait once the vehicle has it.
  std::atomic<bool> done{false};
  // invoke blocks the test thread until the answer is there, so the clock has to be moved from
  // another one. The jump waits until the vehicle holds the request, so that it falls inside the
  // wait; the 1 ms steps then keep the clock moving until the answer is back.
  std::thread mover([&] {
    if (wait_requests("StartupQueueRequest", 1)) clock_.advance(8001ms);
    while (!done) {
      clock_.advance(1ms);
      std::this_thread::sleep_for(2ms);
    }
  });
  // One body fits both doors here, as the command and the route take the same two keys.
  const ordered_json body{{"connectionId", connection_}, {"request", {{"action", "get"}, {"expectedRevision", "0"},
                                                                       {"expectedRunId", ""}, {"items", ordered_json::array()}}}};
  // EXPECT on purpose: an ASSERT would return with mover still joinable, and destroying a joinable
  // std::thread ends the program.
  EXPECT_EQ(invoke("tessnet_startup_queue", body),
            (ordered_json{{"rejected", "StartupQueueRequest timed out; refresh endpoint state before retrying"}}));
  // Set before the join, since the mover loops until it sees the flag.
  done = true;
  mover.join();
  // The vehicle's script was silent for one request only, so the same body is answered now, with
  // no clock movement needed. Revision 7 is the simulated vehicle's own, not the 0 that was sent.
  auto answered = route_answer(bhttp::verb::post, "/tessnet/startup-queue", body.dump());
  ASSERT_TRUE(answered.contains("resolved")) << answered.dump();
  EXPECT_EQ(answered["resolved"]["snapshot"]["revision"], "7");
}

// Separates a goal that is rejected before sending from one that the vehicle itself turns down,
// which still resolves, with success false.
TEST_F(EndpointTeamDoors, TeamGoalsAndTheirAnswers) {
  const std::string goal_text = "Team goal requires nonempty teamId/frameId and a finite pose with nonzero quaternion";
  // The team id is sent with a blank on each side while the expected answer says team-a, so the
  // trimming is tested along the way. The pair holds the command form, wrapped in request, and the
  // bare route body.
  const auto goal = [&](std::string vehicle, ordered_json pose) {
    ordered_json request{{"vehicleKey", std::move(vehicle)}, {"teamId", " team-a "}, {"frameId", "map"},
                         {"sourceStampNs", 0}, {"pose", std::move(pose)}};
    return std::pair{ordered_json{{"request", request}}, request};
  };
  const ordered_json zero{{"xM", 0}, {"yM", 0}, {"zM", 0}, {"qx", 0}, {"qy", 0}, {"qz", 0}, {"qw", 0}};
  const ordered_json level{{"xM", 1}, {"yM", 2}, {"zM", 3}, {"qx", 0}, {"qy", 0}, {"qz", 0}, {"qw", 1}};
  // Two things are wrong at once, an unknown vehicle and a quaternion of length zero. The expected
  // text is the one about the pose, which pins that the goal is checked before the vehicle is
  // looked up.
  const auto unknown = goal("nobody::uav", zero);
  const auto refused = goal(key_, level);
  // The vehicle refuses (its script): still an answer, with exactly the result's keys.
  const ordered_json answer{{"success", false},      {"message", "refused by the simulated vehicle"},
                            {"vehicleKey", key_},    {"connectionId", connection_},
                            {"sessionId", session_}, {"teamId", "team-a"},
                            {"plannerAgentId", "alpha7"}};
  both_doors({
      {"zero quaternion, unknown vehicle", "tessnet_team_goal", unknown.first, "/tessnet/team/goal", unknown.second,
       {{"rejected", goal_text}}},
      {"refused", "tessnet_team_goal", refused.first, "/tessnet/team/goal", refused.second, {{"resolved", answer}}},
  });
  // Both come from the refused row, one per door; the zero quaternion never reached the vehicle.
  EXPECT_EQ(requests_of("TeamGoalRequest").size(), 2u);
}

// Follows one endpoint through a pending request, its timeout and the requests accepted
// afterwards. The order matters, because the single silent answer in the script has to fall to the
// first request.
TEST_F(EndpointTeamDoors, TeamModeFlagsAndOneRequestAtATime) {
  // Builds the request afresh on each call, with the peer id read under the lock from the live
  // connection.
  const auto mode = [&](bool enabled) {
    ordered_json request{{"connectionId", connection_}, {"endpointUid", kEndpointUid},
                         {"peerId", locked([&](TessnetMonitorInner& inner) { return inner.connections.at(connection_).peer.id; })},
                         {"sessionId", session_}, {"enabled", enabled}};
    return std::pair{ordered_json{{"request", request}}, request};
  };
  // The first request waits (the vehicle stays silent once): a second one, whatever its
  // flag, is refused at once through either door.
  auto first = std::async(std::launch::async,
                          [&] { return route_answer(bhttp::verb::post, "/tessnet/team/mode", mode(true).second.dump()); });
  // Without this wait a row below could overtake the first request, take the silent answer itself
  // and hang.
  ASSERT_TRUE(wait_requests("SetTeamModeRequest", 1));
  const ordered_json pending{{"rejected", "Team mode request is already pending"}};
  // Nothing advances the clock yet, so the first request is certain to be pending still while
  // these four calls are refused.
  both_doors({{"second, on", "tessnet_set_team_mode", mode(true).first, "/tessnet/team/mode", mode(true).second, pending},
              {"second, off", "tessnet_set_team_mode", mode(false).first, "/tessnet/team/mode", mode(false).second,
               pending}});
  std::atomic<bool> done{false};
  // The clock starts moving only now that the refusals have been seen. get below then returns once
  // the first request has timed out.
  std::thread mover([&] {
    clock_.advance(8001ms);
    while (!done) {
      clock_.advance(1ms);
      std::this_thread::sleep_for(2ms);
    }
  });
  EXPECT_EQ(first.get(),
            (ordered_json{{"rejected", "Team mode request timed out; outcome unknown, refresh endpoint state"}}));
  done = true;
  mover.join();

  // ordered_json compares objects with their key order. enabled is therefore erased and added
  // again, so that it comes after success and message as in the real answer.
  const auto result = [&](bool enabled) {
    auto r = mode(enabled).second;
    r.erase("enabled");
    r["success"] = true;
    r["message"] = enabled ? "team mode on" : "team mode off";
    r["enabled"] = enabled;
    return ordered_json{{"resolved", r}};
  };
  // These also show that the timeout clears the pending mark; otherwise the first row would be
  // refused as above.
  both_doors({{"on", "tessnet_set_team_mode", mode(true).first, "/tessnet/team/mode", mode(true).second, result(true)},
              {"off", "tessnet_set_team_mode", mode(false).first, "/tessnet/team/mode", mode(false).second,
               result(false)}});
  const auto sent = requests_of("SetTeamModeRequest");
  ASSERT_EQ(sent.size(), 5u);  // the silent one, then on and off through each door
  // Index 0 is the silent request and is skipped. Indices 1 and 2 are "on" by command and by
  // route, 3 and 4 are "off". The calls refused as pending left no entry.
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].type_ref.minor, 19);
    // The "off" payload is empty because protobuf leaves out a plain field that holds its default
    // value, and false is the default of a bool.
    EXPECT_EQ(sent[i].payload, (i <= 2 ? std::vector<std::uint8_t>{0x08, 0x01} : std::vector<std::uint8_t>{}));
  }
}

// Pairs refused formation requests with an accepted one, and reads the vehicle's request log to
// show which of them got out.
TEST_F(EndpointTeamDoors, FormationsAreCheckedBeforeTheyReachTheVehicle) {
  const auto wrap = [](ordered_json request) { return std::pair{ordered_json{{"request", request}}, request}; };
  const auto no_spacing = wrap({{"vehicleKey", key_}, {"formationType", "leader"}});
  const auto line = wrap({{"vehicleKey", key_}, {"teamId", "team-a"}, {"formationType", "staticLine"},
                          {"spacingM", 3}, {"angleDeg", 90}});
  // Complete in its fields, but the quaternion is all zeros and so describes no rotation.
  const auto bad_target = wrap({{"vehicleKey", key_},
                                {"target", {{"kind", "fixedPose"}, {"sourceStampNs", 1}, {"frameId", "map"},
                                            {"pose", {{"xM", 0}, {"yM", 0}, {"zM", 0}, {"qx", 0}, {"qy", 0},
                                                      {"qz", 0}, {"qw", 0}}}}}});
  // The 64 bit numbers in the epoch are text: 1700000000000000000 is far above 2^53, beyond which
  // a JavaScript number no longer holds every integer exactly.
  const ordered_json set{{"success", true},
                         {"errorCode", 0},
                         {"message", "formation set"},
                         {"epoch", {{"domainCreatedNs", "1700000000000000000"}, {"originAgentId", "sim-agent"},
                                    {"originSequence", "42"}}}};
  both_doors({{"spacing missing", "tessnet_formation_set", no_spacing.first, "/tessnet/formation/set",
               no_spacing.second, {{"rejected", "Formation request requires spacingM"}}}});
  // Checked before the valid row runs, since that one adds requests to the same log.
  EXPECT_TRUE(requests_of("FormationSetRequest").empty());
  both_doors({{"line", "tessnet_formation_set", line.first, "/tessnet/formation/set", line.second, {{"resolved", set}}}});
  EXPECT_EQ(requests_of("FormationSetRequest").size(), 2u);

  // both_doors needs the full expected text. Here only the opening words are fixed, so the two
  // answers are compared with each other and the prefix is tested on one of them.
  auto by_command = invoke("tessnet_formation_leader_target", bad_target.first);
  auto by_route = route_answer(bhttp::verb::post, "/tessnet/formation/leader-target", bad_target.second.dump());
  EXPECT_EQ(by_command, by_route);
  // The empty default makes an answer without a rejected key fail this check instead of throwing.
  EXPECT_TRUE(by_command.value("rejected", "").starts_with("invalid Formation leader target request: "))
      << by_command.dump();
  EXPECT_TRUE(requests_of("FormationLeaderTargetRequest").empty());
}

// Covers refusals at two depths: bodies that do not parse, answered with status 422, and parsed
// bodies that the operation itself rejects.
TEST_F(EndpointTeamDoors, BodiesNameTheirConnectionAndMappingNeedsItsCapability) {
  const std::string lead = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::string path;
    std::string body;
    ordered_json answer;
  };
  // The columns follow from the body lengths. The first body has 81 characters, and the missing
  // field is known only at its closing brace, so column 81; "[]" ends at column 2. Editing a body
  // shifts its number. The id "nobody" parses well and is rejected later, by the operation.
  const std::vector<Case> cases{
      {"/tessnet/startup-queue", R"({"request":{"action":"get","expectedRevision":"0","expectedRunId":"","items":[]}})",
       {{"status", 422}, {"body", lead + "missing field `connectionId` at line 1 column 81"}}},
      {"/tessnet/relocalization/activate-map", "[]",
       {{"status", 422}, {"body", lead + "invalid length 0, expected struct MapRequest with 2 elements at line 1 column 2"}}},
      {"/tessnet/relocalization/activate-map", R"({"connectionId":"nobody","path":"maps/a.pcd"})",
       {{"rejected", "unknown endpoint"}}},
      {"/tessnet/startup-queue",
       R"({"connectionId":"","request":{"action":"get","expectedRevision":"0","expectedRunId":"","items":[]}})",
       {{"rejected", "Endpoint capability or negotiated Vantor profile is unavailable"}}},
      {"/tessnet/mapping/start", ordered_json{{"vehicleKey", key_}}.dump(),
       {{"rejected", "mapping capability is unavailable"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(route_answer(bhttp::verb::post, c.path, c.body), c.answer) << c.path << " " << c.body;
  // Mapping, command beside route: the vehicle advertises no mapping service.
  both_doors({
      {"start", "tessnet_mapping_start", {{"vehicleKey", key_}}, "/tessnet/mapping/start", {{"vehicleKey", key_}},
       {{"rejected", "mapping capability is unavailable"}}},
      {"stop", "tessnet_mapping_stop", {{"vehicleKey", key_}}, "/tessnet/mapping/stop", {{"vehicleKey", key_}},
       {{"rejected", "mapping capability is unavailable"}}},
  });
  // Start was asked for three times and stop twice, and none of these calls reached the vehicle.
  EXPECT_TRUE(requests_of("MappingStartRequest").empty());
  EXPECT_TRUE(requests_of("MappingStopRequest").empty());
}

}  // namespace
}  // namespace vantor::desktop
