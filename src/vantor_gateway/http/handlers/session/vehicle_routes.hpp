#pragma once

// The routes on one vehicle: attachment and control authority (answering the snapshot),
// vehicle commands and the UGV shortcuts (the acknowledgement), and the planner. Each reads
// its record, runs the gateway operation its desktop command runs, and answers 200 or the
// operation's text as {"error": text} (400).

#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::session {

RouteHandler attach_entity();
RouteHandler detach_entity();
RouteHandler request_authority();
RouteHandler release_authority();
RouteHandler send_command();
RouteHandler ugv_move_point();
RouteHandler ugv_velocity();
RouteHandler ugv_hold();
RouteHandler cancel_ugv_action();
RouteHandler ugv_nav_goal();
RouteHandler ugv_waypoint_mission();
RouteHandler ugv_return_home();
RouteHandler cancel_ugv_planning();

}  // namespace vantor_gateway::http::session

namespace vantor_gateway::http::planner {

RouteHandler planner_set_home();
RouteHandler planner_return_home();
RouteHandler planner_cancel_current();

}  // namespace vantor_gateway::http::planner
