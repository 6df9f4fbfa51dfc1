// The vehicle operations' two front doors side by side (under Xvfb): each desktop command
// invoked by the page through the real window bridge and its HTTP route on the running
// gateway, against the simulated vehicle on 127.0.0.1, whose library grants and enforces
// real leases. The monitor's waits run on its manual clock; a pump moves it while a door
// waits, in 25 ms steps (the authority wait's period).

#include <cmath>
#include <limits>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "com/kestrane/vantor/v2/planner.pb.h"
#include "lib/console_window_fixture.hpp"
#include "lib/testing/command_test_support.hpp"
#include "lib/testing/http_call.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/protocol/core.hpp"

namespace vantor::desktop {
namespace {

using namespace console_testing;
using tessnet_monitor::model::TessnetMonitorInner;
using tessnet_monitor::testing::SimBehaviour;
using tessnet_monitor::testing::SimStreamKind;
using tessnet_monitor::testing::SimVehicle;
using tessnet_monitor::testing::SimVehicleOptions;
using tessnet_monitor::testing::SimWireEntry;
namespace bhttp = boost::beast::http;

using testing::ClockPump;
using testing::eventually;
using testing::real_wall_ms;

SimVehicleOptions uav_options() {
  SimVehicleOptions o;
  o.endpoint_uid = kUid;
  o.shared_secret = kSecret;
  o.entities = {{"uav-1",
                 "uav",
                 "UAV 1",
                 "hw-1",
                 {"com.kestrane.vantor.uav.v1", "com.kestrane.vantor.uav.planner.set-home.v1",
                  "com.kestrane.vantor.uav.planner.cancel-current.v1"},
                 {}}};
  o.streams = {SimVehicleOptions::localization_stream("uav-1", 20.0)};
  return o;
}

SimVehicleOptions ugv_options() {
  SimVehicleOptions o;
  o.endpoint_uid = kUid;
  o.shared_secret = kSecret;
  o.entities = {{"ugv-1",
                 "ugv",
                 "UGV 1",
                 "hw-2",
                 {"com.kestrane.vantor.ugv.hold.v1", "com.kestrane.vantor.ugv.planner.set-home.v1",
                  "com.kestrane.vantor.ugv.planner.cancel-current.v1"},
                 {}}};
  o.streams = {SimVehicleOptions::localization_stream("ugv-1", 20.0)};
  return o;
}

// The host's test page in the window (the commands are invoked on its bridge); each test
// starts its own vehicle. The monitor on the manual clock.
class VehicleDoors : public ConsoleBridges {
 protected:
  VehicleDoors() {
    vehicle_in_set_up_ = false;
    console_page_ = false;
  }
  void gateway_options(vantor_gateway::GatewayOptions& options) override {
    // The vehicle stamps its samples with the real time; the station's wall agrees.
    clock_.set_wall_ms(real_wall_ms());
    options.monitor.clock = clock_.clock();
    options.discovery_scan.reply_window = 300ms;
  }

  // The monitor started, the vehicle connected by address and its entity known.
  void connect(SimVehicleOptions o, const std::string& entity) {
    o.endpoint_uid = kUid;
    start_vehicle(std::move(o));
    if (HasFatalFailure()) return;
    connect_by_address(station(4, "vehicle-doors", kSecret), entity);
  }

  struct Door {
    std::string command;
    ordered_json args;
    std::string path;
    ordered_json body;
  };
  // Both doors in turn, the clock pumped while each waits.
  std::vector<ordered_json> both(const Door& door) {
    ClockPump pump(clock_);
    return {invoke(door.command, door.args), route(door.path, door.body)};
  }

  bool attached() {
    return locked([&](TessnetMonitorInner& inner) { return inner.vehicles.at(key_).attached; });
  }

  std::size_t goals(const std::string& name, std::uint8_t operation = 1) const {
    std::size_t n = 0;
    for (const auto& r : vehicle_->requests_seen()) n += r.family == 5 && r.type_ref.name == name && r.operation == operation;
    return n;
  }

  void attach_with_authority() {
    ASSERT_TRUE(invoke("tessnet_monitor_attach_entity", {{"vehicleKey", key_}}).contains("resolved"));
    ClockPump pump(clock_);
    ASSERT_TRUE(invoke("tessnet_monitor_request_authority", {{"vehicleKey", key_}}).contains("resolved"));
  }

  // The simulated vehicle's library checks a goal against the lease of the goal type's
  // namespace (its C interface sets no scope resolver), so a UGV's goals also need that
  // lease; a station's commands run under the mobility lease.
  void hold_vendor_lease_too() {
    ClockPump pump(clock_);
    auto claimed = run(tessnet_monitor::actions::request_scope(gateway_->monitor(), key_, "com.kestrane.vantor",
                                                               tessnet_monitor::actions::kClaim));
    ASSERT_TRUE(std::holds_alternative<tessnet_monitor::model::Acknowledged>(claimed));
  }
};

TEST_F(VehicleDoors, AttachAsksTheEndpointAndASilentOneTimesOut) {
  SimVehicleOptions o = uav_options();
  o.record_wire = true;
  // The first two attachment requests are answered only when the test lets them go.
  o.script = {{"attachment_request", 3, SimBehaviour::answer, 600s, 2}};
  connect(std::move(o), "uav-1");
  const ordered_json by_key = {{"vehicleKey", key_}};
  for (const auto& answer : both({"tessnet_monitor_attach_entity", by_key, "/tessnet/entities/attach", by_key})) {
    EXPECT_EQ(answer, (ordered_json{{"rejected", "attachment request timed out after 8000 ms"}}));
  }
  EXPECT_EQ(vantor::record::to_value(gateway_->snapshot())["lastError"], "attachment request timed out after 8000 ms");
  std::vector<SimWireEntry> attaches;
  for (const auto& f : vehicle_->wire_log()) {
    if (f.family == 3 && f.operation == 4) attaches.push_back(f);
  }
  ASSERT_EQ(attaches.size(), 2u);
  const auto revision = locked([&](TessnetMonitorInner& inner) { return inner.connections.at(connection_).directory_revision; });
  EXPECT_EQ(attaches[0].type_name, "attachment_request");
  EXPECT_EQ(attaches[0].payload, tessnet_monitor::protocol::encode_attachment_request(revision, {"uav-1"}).value());
  // The late answers find nothing waiting; a clock round trip behind them shows they were read.
  const auto replies = vehicle_->counters().replies;
  vehicle_->release_delayed();
  ASSERT_TRUE(eventually([&] { return vehicle_->counters().replies >= replies + 2; }));
  ASSERT_TRUE(run(gateway_->retry_clock(connection_)).ok());
  EXPECT_FALSE(attached());
  EXPECT_EQ(vantor::record::to_value(gateway_->snapshot())["lastError"], "attachment request timed out after 8000 ms");
}

TEST_F(VehicleDoors, CommandsReachTheVehicleUnderItsLeaseThroughEitherDoor) {
  connect(ugv_options(), "ugv-1");
  attach_with_authority();
  hold_vendor_lease_too();
  const ordered_json hold = {{"vehicleKey", key_}, {"command", {{"kind", "ugvHold"}}}};
  const ordered_json shortcut = {{"vehicleKey", key_}};
  const std::vector<Door> doors = {
      {"tessnet_monitor_send_command", hold, "/tessnet/commands", hold},
      {"ugv_hold", {{"request", shortcut}}, "/tessnet/ugv/hold", shortcut},
  };
  for (const Door& door : doors) {
    for (const auto& answer : both(door)) {
      ASSERT_TRUE(answer.contains("resolved")) << door.command << " " << answer.dump();
      const ordered_json& ack = answer["resolved"];
      EXPECT_EQ(ack["connectionId"], connection_);
      EXPECT_EQ(ack["vehicleKey"], key_);
      EXPECT_TRUE(ack["sessionId"].is_number_unsigned()) << ack.dump();
      EXPECT_EQ(ack["rootActionId"], ack["messageId"]);
    }
  }
  EXPECT_TRUE(eventually([&] { return goals("UgvHoldGoal") == 4; })) << goals("UgvHoldGoal");
  // A refusal is the action's text at both doors.
  const ordered_json nav = {{"vehicleKey", key_}, {"xM", 1}, {"yM", 2}, {"yawRad", 0}};
  for (const auto& answer : both({"ugv_nav_goal", {{"request", nav}}, "/tessnet/ugv/nav-goal", nav})) {
    EXPECT_EQ(answer, (ordered_json{{"rejected", "connected Bridge does not advertise required capability: "
                                                 "com.kestrane.vantor.ugv.nav-goal.v1"}}));
  }
  for (const auto& answer : both({"ugv_return_home", shortcut, "/tessnet/ugv/return-home", shortcut})) {
    EXPECT_EQ(answer, (ordered_json{{"rejected", "connected Bridge does not advertise required capability: "
                                                 "com.kestrane.vantor.ugv.return-home.v1"}}));
  }
  const ordered_json nobody = {{"vehicleKey", "nobody::ugv"}, {"command", {{"kind", "ugvHold"}}}};
  for (const auto& answer : both({"tessnet_monitor_send_command", nobody, "/tessnet/commands", nobody})) {
    EXPECT_EQ(answer, (ordered_json{{"rejected", "vehicle is not managed by TessNet"}}));
  }
}

TEST_F(VehicleDoors, DetachAnswersAtOnceThenReleasesTheLeasesBeforeTellingTheEndpoint) {
  SimVehicleOptions o = uav_options();
  o.record_wire = true;
  connect(std::move(o), "uav-1");
  const ordered_json by_key = {{"vehicleKey", key_}};
  for (const Door& door : {Door{"tessnet_monitor_detach_entity", by_key, "", by_key},
                           Door{"", by_key, "/tessnet/entities/detach", by_key}}) {
    attach_with_authority();
    const std::size_t from = vehicle_->wire_log().size();
    ordered_json answer;
    {
      ClockPump pump(clock_);
      answer = door.command.empty() ? route(door.path, door.body) : invoke(door.command, door.args);
      // Right after the answer, an attach: it waits for the detach still talking to the vehicle.
      ASSERT_TRUE(invoke("tessnet_monitor_attach_entity", by_key).contains("resolved"));
    }
    ASSERT_TRUE(answer.contains("resolved")) << answer.dump();
    // The answer shows the vehicle detached (the snapshot lists attached vehicles only).
    for (const auto& v : answer["resolved"]["vehicles"]) {
      if (v["descriptor"]["vehicleKey"] == key_) {
        EXPECT_FALSE(v["descriptor"]["attached"].get<bool>());
      }
    }
    std::vector<std::pair<int, int>> order;
    const auto log = vehicle_->wire_log();
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i].family == 2 || log[i].family == 3) order.emplace_back(log[i].family, log[i].operation);
    }
    const std::vector<std::pair<int, int>> expected = {{2, 3}, {3, 6}, {3, 4}};
    EXPECT_EQ(order, expected) << "the lease goes back, then the detach, then the new attach";
    EXPECT_TRUE(attached()) << "the attach after the detach stands";
  }
  // On a link that is not ACTIVE nothing is sent, and the vehicle is forgotten locally.
  locked([&](TessnetMonitorInner& inner) {
    inner.connections.at(connection_).state = tessnet_monitor::model::ConnectionState::interrupted;
  });
  const std::size_t from = vehicle_->wire_log().size();
  auto answer = invoke("tessnet_monitor_detach_entity", by_key);
  ASSERT_TRUE(answer.contains("resolved"));
  // The attach waits for the background detach, then meets the interrupted link.
  EXPECT_EQ(invoke("tessnet_monitor_attach_entity", by_key),
            (ordered_json{{"rejected", "设备连接已中断，请重新连接后重试。"}}));
  EXPECT_EQ(vehicle_->wire_log().size(), from);
  EXPECT_FALSE(attached());
  EXPECT_EQ(locked([&](TessnetMonitorInner& inner) { return inner.vehicles.at(key_).authority_state; }), "RELEASED");
}

TEST_F(VehicleDoors, AFailedRemoteDetachIsWrittenToTheMonitorLog) {
  SimVehicleOptions o = uav_options();
  // The attach is answered; the detach that follows, and anything after it, is not.
  o.script = {{"attachment_request", 3, SimBehaviour::answer, 0ms, 1},
              {"attachment_request", 3, SimBehaviour::silent, 0ms, -1}};
  connect(std::move(o), "uav-1");
  attach_with_authority();
  const ordered_json by_key = {{"vehicleKey", key_}};
  ASSERT_TRUE(invoke("tessnet_monitor_detach_entity", by_key).contains("resolved"));
  const std::string logged = "remote detach of " + key_ + " failed: attachment request timed out after 8000 ms";
  ClockPump pump(clock_);
  EXPECT_TRUE(eventually([&] {
    return locked([&](TessnetMonitorInner& inner) {
      for (const auto& entry : inner.logs) {
        if (entry.level == "warn" && entry.source == "attachment" && entry.message == logged) return true;
      }
      return false;
    });
  }));
}

TEST_F(VehicleDoors, PlannerHomeAndCancelThroughEitherDoor) {
  connect(uav_options(), "uav-1");
  attach_with_authority();
  ASSERT_TRUE(eventually([&] {
    return locked([&](TessnetMonitorInner& inner) {
      return inner.vehicles.at(key_).local_control_ready(inner.clock.steady_now()) &&
             inner.vehicles.at(key_).controller_frame() == "odom";
    });
  }));
  const ordered_json home = {{"vehicleKey", key_}, {"homeM", {{"x", 1.5}, {"y", -2}, {"z", 3}}}, {"frameId", " odom "}};
  for (const auto& answer : both({"tessnet_planner_set_home", {{"request", home}}, "/tessnet/planner/home", home})) {
    EXPECT_EQ(answer, (ordered_json{{"resolved", {{"accepted", true}, {"message", "home set"}}}}));
  }
  std::vector<com::kestrane::vantor::v2::PlannerSetHomeRequest> asked;
  for (const auto& r : vehicle_->requests_seen()) {
    if (r.type_ref.name != "PlannerSetHomeRequest") continue;
    asked.emplace_back();
    ASSERT_FALSE(tessnet::profiles::decode(r.payload, &asked.back()));
  }
  ASSERT_EQ(asked.size(), 2u);
  for (const auto& a : asked) {
    EXPECT_EQ(a.frame_id(), "odom");
    EXPECT_EQ(a.home_m().z(), 3.0);
  }
  // A UAV's home must be finite in all three coordinates (JSON carries no NaN: the operation
  // itself, which both doors run).
  tessnet_monitor::model::types::operations::TessnetPlannerSetHomeRequest nan_home;
  nan_home.vehicle_key = key_;
  nan_home.home_m = {1, 2, std::numeric_limits<double>::quiet_NaN()};
  nan_home.frame_id = "odom";
  auto refused = run(gateway_->planner_set_home(nan_home));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "invalid Planner Home request: Planner home request is invalid");
  const ordered_json by_key = {{"vehicleKey", key_}};
  for (const auto& answer : both({"tessnet_planner_cancel_current", by_key, "/tessnet/planner/cancel", by_key})) {
    EXPECT_EQ(answer, (ordered_json{{"resolved", {{"accepted", true}, {"message", "task cancelled"}}}}));
  }
}

TEST_F(VehicleDoors, AUgvHomeLiesOnTheGroundAndPlanningCancelsTakeTheirPath) {
  connect(ugv_options(), "ugv-1");
  attach_with_authority();
  hold_vendor_lease_too();
  ASSERT_TRUE(eventually([&] {
    return locked([&](TessnetMonitorInner& inner) {
      return inner.vehicles.at(key_).local_control_ready(inner.clock.steady_now());
    });
  }));
  const ordered_json home = {{"vehicleKey", key_}, {"homeM", {{"x", 1}, {"y", 2}, {"z", 5.0}}}, {"frameId", "odom"}};
  for (const auto& answer : both({"tessnet_planner_set_home", {{"request", home}}, "/tessnet/planner/home", home})) {
    EXPECT_EQ(answer, (ordered_json{{"resolved", {{"accepted", true}, {"message", "home set"}}}}));
  }
  for (const auto& r : vehicle_->requests_seen()) {
    if (r.type_ref.name != "PlannerSetHomeRequest") continue;
    com::kestrane::vantor::v2::PlannerSetHomeRequest asked;
    ASSERT_FALSE(tessnet::profiles::decode(r.payload, &asked));
    EXPECT_EQ(asked.home_m().z(), 0.0);
  }
  // Without a named action (id 0) the planner's task is cancelled; with one, the action.
  const ordered_json unnamed = {{"vehicleKey", key_}, {"actionKind", "navGoal"}, {"correlationId", 0}};
  for (const auto& answer :
       both({"cancel_ugv_planning", {{"request", unnamed}}, "/tessnet/ugv/planning/cancel", unnamed})) {
    EXPECT_EQ(answer, (ordered_json{{"resolved", {{"accepted", true}, {"message", "task cancelled"}}}}));
  }
  std::size_t cancels = 0;
  for (const auto& r : vehicle_->requests_seen()) cancels += r.type_ref.name == "PlannerCancelTaskRequest";
  EXPECT_EQ(cancels, 2u);
  EXPECT_EQ(goals("UgvNavGoal", 3), 0u);
  const ordered_json named = {{"vehicleKey", key_}, {"actionKind", "navGoal"}, {"correlationId", 7}};
  for (const auto& answer : both({"cancel_ugv_planning", {{"request", named}}, "/tessnet/ugv/planning/cancel", named})) {
    EXPECT_EQ(answer,
              (ordered_json{{"resolved", {{"accepted", true}, {"message", "UGV planning cancellation requested"}}}}));
  }
  EXPECT_TRUE(eventually([&] { return goals("UgvNavGoal", 3) == 2; }));
}

}  // namespace
}  // namespace vantor::desktop
