// The operations on one vehicle: thin over the monitor's vehicle actions, so a desktop
// command and its route run the same steps and give the same records and texts.

#include <utility>

#include "tessnet_monitor/actions/attachment_authority/attachment.hpp"
#include "tessnet_monitor/actions/attachment_authority/authority.hpp"
#include "tessnet_monitor/actions/attachment_authority/local_detach.hpp"
#include "tessnet_monitor/actions/commands.hpp"
#include "tessnet_monitor/actions/planner.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "vantor_gateway/operations/reply_answer.hpp"
#include "tessnet_monitor/model/types/operations/commands/monitor_command.hpp"
#include "tessnet_monitor/model/types/operations/events/events.hpp"
#include "tessnet_monitor/model/types/operations/planner/planner.hpp"
#include "tessnet_monitor/model/types/operations/ugv/ugv_requests.hpp"
#include "tessnet_monitor/model/types/operations/ugv_planning/ugv_planning_requests.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"

namespace vantor_gateway {

namespace asio = boost::asio;
namespace actions = tessnet_monitor::actions;
using tessnet_monitor::model::ReplyError;
using tessnet_monitor::model::ReplyOr;
using C = vehicle_ops::TessnetMonitorCommand;

// The key is taken by value and moved on, so it stays valid however long the attach is suspended.
// A reply error comes back as the failure's text.
asio::awaitable<MonitorAnswer> VantorGateway::attach_entity(std::string vehicle_key) {
  auto attaching = actions::attach(monitor_, std::move(vehicle_key), true);
  co_return answer(co_await std::move(attaching));
}

// Not a coroutine and without an error channel: the caller gets a snapshot whichever way is taken.
// With an executor, the monitor's own detach is given it to run work on.
TessnetMonitorSnapshot VantorGateway::detach_entity(const std::string& vehicle_key) {
  if (tasks_ == nullptr) {
    // No task executor to talk to the vehicle from: forget it here, at least.
    actions::detach_locally(*monitor_, vehicle_key);
    // Taken after the local detach, so the snapshot already reflects it.
    return tessnet_monitor::model::take_monitor_snapshot(*monitor_);
  }
  return actions::tessnet_monitor_detach_entity_inner(monitor_, *tasks_, vehicle_key);
}

// Requesting and releasing are one monitor action; the last argument tells them apart, false to
// request and true to release.
asio::awaitable<MonitorAnswer> VantorGateway::request_authority(std::string vehicle_key) {
  auto requesting = actions::request_authority(monitor_, std::move(vehicle_key), false);
  co_return answer(co_await std::move(requesting));
}

asio::awaitable<MonitorAnswer> VantorGateway::release_authority(std::string vehicle_key) {
  auto releasing = actions::request_authority(monitor_, std::move(vehicle_key), true);
  co_return answer(co_await std::move(releasing));
}

// The single way by which this file's vehicle commands reach the monitor. The methods below only
// build the command and pass on this answer, so a change to how commands are sent or errors
// reported belongs here.
asio::awaitable<CommandAnswer> VantorGateway::send_command(std::string vehicle_key, C command) {
  auto sending = actions::send_command(monitor_, std::move(vehicle_key), std::move(command));
  co_return answer(co_await std::move(sending));
}

// The request is owned by the coroutine, so its strings can be moved out. The key and the frame id
// are separate fields, so the order in which the arguments are evaluated does not matter.
asio::awaitable<CommandAnswer> VantorGateway::ugv_move_point(vehicle_ops::TessnetUgvMovePointRequest r) {
  auto sending = send_command(std::move(r.vehicle_key),
                              C{C::UgvMovePoint{r.target, r.yaw, std::move(r.expected_controller_frame_id)}});
  co_return co_await std::move(sending);
}

// Target, lease and correlation id go on as they came; no range is checked at this level.
asio::awaitable<CommandAnswer> VantorGateway::ugv_velocity(vehicle_ops::TessnetUgvVelocityRequest r) {
  auto sending = send_command(
      std::move(r.vehicle_key),
      C{C::UgvVelocity{r.target, r.lease_ms, r.correlation_id, std::move(r.expected_controller_frame_id)}});
  co_return co_await std::move(sending);
}

// A hold has no parameters, so the vehicle key is all that is used of the request.
asio::awaitable<CommandAnswer> VantorGateway::ugv_hold(vehicle_ops::TessnetUgvHoldRequest r) {
  auto sending = send_command(std::move(r.vehicle_key), C{C::UgvHold{}});
  co_return co_await std::move(sending);
}

asio::awaitable<CommandAnswer> VantorGateway::cancel_ugv_action(vehicle_ops::TessnetCancelUgvActionRequest r) {
  auto sending = send_command(std::move(r.vehicle_key), C{C::CancelUgvAction{r.action_kind, r.correlation_id}});
  co_return co_await std::move(sending);
}

// Metres and radians pass through without conversion, together with the frame id the caller
// expects.
asio::awaitable<CommandAnswer> VantorGateway::ugv_nav_goal(vehicle_ops::TessnetUgvNavGoalRequest r) {
  auto sending = send_command(std::move(r.vehicle_key),
                              C{C::UgvNavGoal{r.x_m, r.y_m, r.yaw_rad, std::move(r.expected_controller_frame_id)}});
  co_return co_await std::move(sending);
}

// The waypoints and the task name are moved rather than copied, so the request must not be read
// after the command is built. An empty list is not turned away here.
asio::awaitable<CommandAnswer> VantorGateway::ugv_waypoint_mission(vehicle_ops::TessnetUgvWaypointMissionRequest r) {
  auto sending = send_command(
      std::move(r.vehicle_key),
      C{C::UgvWaypointMission{std::move(r.waypoints), std::move(r.task_name), r.completion_action, r.correlation_id,
                              std::move(r.expected_controller_frame_id)}});
  co_return co_await std::move(sending);
}

asio::awaitable<CommandAnswer> VantorGateway::ugv_return_home(std::string vehicle_key) {
  auto sending = send_command(std::move(vehicle_key), C{C::UgvReturnHome{}});
  co_return co_await std::move(sending);
}

// Two ways to cancel: a request that names no action goes to the planner's cancel of whatever is
// current, and one that names an action becomes a vehicle command carrying its kind and
// correlation id.
asio::awaitable<PlannerAnswer> VantorGateway::cancel_ugv_planning(vehicle_ops::TessnetCancelUgvPlanningRequest r) {
  // This test has to come first. The action kind is dereferenced below without another check,
  // which relies on a named action having one.
  if (!r.names_action()) {
    auto cancelling = planner_cancel_current(std::move(r.vehicle_key));
    co_return co_await std::move(cancelling);
  }
  auto sending = send_command(std::move(r.vehicle_key), C{C::CancelUgvPlanning{*r.action_kind, r.correlation_id}});
  const CommandAnswer sent = co_await std::move(sending);
  if (!sent.ok()) co_return PlannerAnswer::failure(sent.error());
  // The command's own result is dropped for a planner result with a fixed text. It says the cancel
  // was requested, not that planning has ended.
  co_return PlannerAnswer(vehicle_ops::TessnetPlannerOperationResult{true, "UGV planning cancellation requested"});
}

asio::awaitable<PlannerAnswer> VantorGateway::planner_set_home(vehicle_ops::TessnetPlannerSetHomeRequest request) {
  auto setting = actions::planner::set_home(monitor_, std::move(request));
  co_return answer(co_await std::move(setting));
}

// Despite the planner in its name, this sends a vehicle command, as the ground vehicle's return
// does, and so answers with a command answer.
asio::awaitable<CommandAnswer> VantorGateway::planner_return_home(std::string vehicle_key) {
  auto sending = send_command(std::move(vehicle_key), C{C::UavReturnHome{}});
  co_return co_await std::move(sending);
}

// Also the path taken by the ground vehicle's planning cancel when its request names no action, so
// a change here affects both.
asio::awaitable<PlannerAnswer> VantorGateway::planner_cancel_current(std::string vehicle_key) {
  auto cancelling = actions::planner::cancel_current(monitor_, std::move(vehicle_key));
  co_return answer(co_await std::move(cancelling));
}

}  // namespace vantor_gateway
