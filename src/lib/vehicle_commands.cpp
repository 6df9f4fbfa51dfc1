/*
 * Registers the vehicle commands as spawned rows over one shared gateway. Each row binds the
 * gateway and its named arguments, moves them into the matching gateway operation and hands back
 * an awaitable for the answer. The rows check nothing themselves, so a refusal such as a missing
 * capability comes from the operation and reads the same as on the HTTP route.
 */
#include "lib/commands.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"
#include "tessnet_monitor/model/types/operations/events/events.hpp"
#include "tessnet_monitor/model/types/operations/planner/planner.hpp"
#include "tessnet_monitor/model/types/operations/ugv/ugv_requests.hpp"
#include "tessnet_monitor/model/types/operations/ugv_planning/ugv_planning_requests.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"

namespace vantor::desktop {

namespace ops = tessnet_monitor::model::types::operations;
using vantor_gateway::SharedGateway;

namespace {

// The detach answers without waiting; as a spawned row it still hands back an awaitable.
boost::asio::awaitable<tessnet_monitor::model::TessnetMonitorSnapshot> detach(SharedGateway gateway,
                                                                            std::string vehicle_key) {
  // Parameters are taken by value because an asio awaitable starts only when it is awaited; the
  // coroutine frame then holds its own gateway handle and key, whatever became of the caller's.
  co_return gateway->detach_entity(vehicle_key);
}

}  // namespace

// Attachment, authority, vehicle commands, the UGV shortcuts and the planner: each row
// awaits the gateway operation its route runs.
void register_vehicle_commands(CommandTable& table) {
  // Both bindings are reused by the rows below. `key` reads a top-level "vehicleKey"; rows that
  // take a request object find the key inside that object instead.
  const auto gateway = shared<SharedGateway>("gateway");
  const auto key = arg<std::string>("vehicleKey");
  table.add(spawned_command(
      "tessnet_monitor_attach_entity", [](SharedGateway& g, std::string k) { return g->attach_entity(std::move(k)); },
      gateway, key));
  // A resolved answer means the vehicle is detached locally. Returning the leases and telling the
  // endpoint go on afterwards, and a later attach waits for them to finish.
  table.add(spawned_command(
      "tessnet_monitor_detach_entity", [](SharedGateway& g, std::string k) { return detach(g, std::move(k)); },
      gateway, key));
  // Commands run under a lease, so a client attaches first, asks for authority here, and then
  // sends its commands.
  table.add(spawned_command(
      "tessnet_monitor_request_authority",
      [](SharedGateway& g, std::string k) { return g->request_authority(std::move(k)); }, gateway, key));
  table.add(spawned_command(
      "tessnet_monitor_release_authority",
      [](SharedGateway& g, std::string k) { return g->release_authority(std::move(k)); }, gateway, key));
  // Key and command are two separate arguments here: {"vehicleKey": k, "command": {"kind":
  // "ugvHold"}}, with no "request" around them.
  table.add(spawned_command(
      "tessnet_monitor_send_command",
      [](SharedGateway& g, std::string k, ops::TessnetMonitorCommand c) {
        return g->send_command(std::move(k), std::move(c));
      },
      gateway, key, arg<ops::TessnetMonitorCommand>("command")));
  // The request object is the same one the HTTP route takes as its whole body: {"request": r} here
  // matches a plain r there. Renaming the argument would break the page's calls.
  table.add(spawned_command(
      "ugv_move_point",
      [](SharedGateway& g, ops::TessnetUgvMovePointRequest r) { return g->ugv_move_point(std::move(r)); }, gateway,
      arg<ops::TessnetUgvMovePointRequest>("request")));
  table.add(spawned_command(
      "ugv_velocity", [](SharedGateway& g, ops::TessnetUgvVelocityRequest r) { return g->ugv_velocity(std::move(r)); },
      gateway, arg<ops::TessnetUgvVelocityRequest>("request")));
  table.add(spawned_command(
      "ugv_hold", [](SharedGateway& g, ops::TessnetUgvHoldRequest r) { return g->ugv_hold(std::move(r)); }, gateway,
      arg<ops::TessnetUgvHoldRequest>("request")));
  table.add(spawned_command(
      "cancel_ugv_action",
      [](SharedGateway& g, ops::TessnetCancelUgvActionRequest r) { return g->cancel_ugv_action(std::move(r)); },
      gateway, arg<ops::TessnetCancelUgvActionRequest>("request")));
  table.add(spawned_command(
      "ugv_nav_goal", [](SharedGateway& g, ops::TessnetUgvNavGoalRequest r) { return g->ugv_nav_goal(std::move(r)); },
      gateway, arg<ops::TessnetUgvNavGoalRequest>("request")));
  table.add(spawned_command(
      "ugv_waypoint_mission",
      [](SharedGateway& g, ops::TessnetUgvWaypointMissionRequest r) { return g->ugv_waypoint_mission(std::move(r)); },
      gateway, arg<ops::TessnetUgvWaypointMissionRequest>("request")));
  // Needs nothing beyond the key, so it is read at the top level, unlike the UGV rows around it.
  table.add(spawned_command(
      "ugv_return_home", [](SharedGateway& g, std::string k) { return g->ugv_return_home(std::move(k)); }, gateway,
      key));
  // The correlation id picks the path: 0 cancels the planner's current task, while a named one
  // such as 7 cancels that action of the given kind.
  table.add(spawned_command(
      "cancel_ugv_planning",
      [](SharedGateway& g, ops::TessnetCancelUgvPlanningRequest r) { return g->cancel_ugv_planning(std::move(r)); },
      gateway, arg<ops::TessnetCancelUgvPlanningRequest>("request")));
  // The operation adjusts the home before sending it: the frame id is trimmed, so " odom " becomes
  // "odom", and a UGV's z of 5 goes out as 0.
  table.add(spawned_command(
      "tessnet_planner_set_home",
      [](SharedGateway& g, ops::TessnetPlannerSetHomeRequest r) { return g->planner_set_home(std::move(r)); },
      gateway, arg<ops::TessnetPlannerSetHomeRequest>("request")));
  table.add(spawned_command(
      "tessnet_planner_return_home",
      [](SharedGateway& g, std::string k) { return g->planner_return_home(std::move(k)); }, gateway, key));
  table.add(spawned_command(
      "tessnet_planner_cancel_current",
      [](SharedGateway& g, std::string k) { return g->planner_cancel_current(std::move(k)); }, gateway, key));
  table.add(spawned_command(
      "tessnet_mapping_start", [](SharedGateway& g, std::string k) { return g->mapping_start(std::move(k)); },
      gateway, key));
  table.add(spawned_command(
      "tessnet_mapping_stop", [](SharedGateway& g, std::string k) { return g->mapping_stop(std::move(k)); },
      gateway, key));
}

}  // namespace vantor::desktop
