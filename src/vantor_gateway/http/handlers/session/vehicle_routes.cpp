/*
 * Turns each vehicle and planner route into one gateway operation on the record read from the
 * body. Nearly all of them go through record_route, which reads the record, calls the operation,
 * awaits it and hands the outcome to record_answer. Detaching is the exception, since its
 * operation gives a snapshot at once. The handlers keep no state of their own, so what a route
 * does depends on its record type and on the operation named in its lambda.
 */
#include "vantor_gateway/http/handlers/session/vehicle_routes.hpp"

#include "tessnet_monitor/model/types/operations/commands/vehicle_command_request.hpp"
#include "vantor_gateway/http/handlers/record_answer.hpp"
#include "vantor_gateway/http/handlers/route_requests.hpp"
#include "vantor_gateway/http/handlers/session/monitor_routes.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"
#include "tessnet_monitor/model/types/operations/events/events.hpp"
#include "tessnet_monitor/model/types/operations/planner/planner.hpp"
#include "tessnet_monitor/model/types/operations/ugv/ugv_requests.hpp"
#include "tessnet_monitor/model/types/operations/ugv_planning/ugv_planning_requests.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"

namespace vantor_gateway::http {

namespace asio = boost::asio;

namespace {

// A route whose body is `Request`, answered with the operation's record.
template <class Request, class Operation>
RouteHandler record_route(Operation operation) {
  // The operation is captured by copy because the handler outlives this call. It must stay
  // callable as const, since the lambda is not mutable.
  return json_route<Request>([operation](SharedGateway gateway, Request request) -> asio::awaitable<HttpResponse> {
    // The operation works on a plain reference, while the `gateway` handle stays in this
    // coroutine's frame until the await below is done.
    auto running = operation(*gateway, std::move(request));
    co_return record_answer(co_await std::move(running));
  });
}

}  // namespace

namespace session {

RouteHandler attach_entity() {
  // The lambda owns its record, so the key can be moved out instead of copied.
  return record_route<VehicleRequest>(
      [](VantorGateway& g, VehicleRequest r) { return g.attach_entity(std::move(r.vehicle_key)); });
}

RouteHandler detach_entity() {
  // Not a record_route: detach_entity is not awaited and its result carries no error text, so it
  // goes to snapshot_answer directly.
  return json_route<VehicleRequest>([](SharedGateway gateway, VehicleRequest r) -> asio::awaitable<HttpResponse> {
    co_return snapshot_answer(gateway->detach_entity(r.vehicle_key));
  });
}

RouteHandler request_authority() {
  return record_route<VehicleRequest>(
      [](VantorGateway& g, VehicleRequest r) { return g.request_authority(std::move(r.vehicle_key)); });
}

RouteHandler release_authority() {
  return record_route<VehicleRequest>(
      [](VantorGateway& g, VehicleRequest r) { return g.release_authority(std::move(r.vehicle_key)); });
}

RouteHandler send_command() {
  using vehicle_ops::VehicleCommandRequest;
  // The two moves take different members of the record, so the order in which the arguments are
  // evaluated does not matter.
  return record_route<VehicleCommandRequest>([](VantorGateway& g, VehicleCommandRequest r) {
    return g.send_command(std::move(r.vehicle_key), std::move(r.command));
  });
}

RouteHandler ugv_move_point() {
  // The whole record is passed on, so a field added to it reaches the operation without a change
  // here.
  return record_route<vehicle_ops::TessnetUgvMovePointRequest>(
      [](VantorGateway& g, vehicle_ops::TessnetUgvMovePointRequest r) { return g.ugv_move_point(std::move(r)); });
}

RouteHandler ugv_velocity() {
  return record_route<vehicle_ops::TessnetUgvVelocityRequest>(
      [](VantorGateway& g, vehicle_ops::TessnetUgvVelocityRequest r) { return g.ugv_velocity(std::move(r)); });
}

RouteHandler ugv_hold() {
  return record_route<vehicle_ops::TessnetUgvHoldRequest>(
      [](VantorGateway& g, vehicle_ops::TessnetUgvHoldRequest r) { return g.ugv_hold(std::move(r)); });
}

RouteHandler cancel_ugv_action() {
  return record_route<vehicle_ops::TessnetCancelUgvActionRequest>(
      [](VantorGateway& g, vehicle_ops::TessnetCancelUgvActionRequest r) { return g.cancel_ugv_action(std::move(r)); });
}

RouteHandler ugv_nav_goal() {
  return record_route<vehicle_ops::TessnetUgvNavGoalRequest>(
      [](VantorGateway& g, vehicle_ops::TessnetUgvNavGoalRequest r) { return g.ugv_nav_goal(std::move(r)); });
}

RouteHandler ugv_waypoint_mission() {
  return record_route<vehicle_ops::TessnetUgvWaypointMissionRequest>(
      [](VantorGateway& g, vehicle_ops::TessnetUgvWaypointMissionRequest r) {
        return g.ugv_waypoint_mission(std::move(r));
      });
}

RouteHandler ugv_return_home() {
  // Needs nothing but the vehicle's key, so it shares VehicleRequest with the attachment and
  // authority routes.
  return record_route<VehicleRequest>(
      [](VantorGateway& g, VehicleRequest r) { return g.ugv_return_home(std::move(r.vehicle_key)); });
}

RouteHandler cancel_ugv_planning() {
  // Has its own record and operation, apart from cancel_ugv_action; one does not stand in for the
  // other.
  return record_route<vehicle_ops::TessnetCancelUgvPlanningRequest>(
      [](VantorGateway& g, vehicle_ops::TessnetCancelUgvPlanningRequest r) {
        return g.cancel_ugv_planning(std::move(r));
      });
}

}  // namespace session

namespace planner {

RouteHandler planner_set_home() {
  return record_route<vehicle_ops::TessnetPlannerSetHomeRequest>(
      [](VantorGateway& g, vehicle_ops::TessnetPlannerSetHomeRequest r) { return g.planner_set_home(std::move(r)); });
}

RouteHandler planner_return_home() {
  // Reads the same record as ugv_return_home but runs the planner's operation, so a body alone
  // does not tell the two apart; the route does.
  return record_route<VehicleRequest>(
      [](VantorGateway& g, VehicleRequest r) { return g.planner_return_home(std::move(r.vehicle_key)); });
}

RouteHandler planner_cancel_current() {
  // The body names only the vehicle, so it is left to the gateway to settle what is current.
  return record_route<VehicleRequest>(
      [](VantorGateway& g, VehicleRequest r) { return g.planner_cancel_current(std::move(r.vehicle_key)); });
}

}  // namespace planner

}  // namespace vantor_gateway::http
