#pragma once

// POST /tessnet/formation/set, /leader-target and /stop-dynamic: the formation record in,
// the vehicle's operation result out (200), or the operation's text (400).

#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::formation {

RouteHandler formation_set();
RouteHandler formation_leader_target();
RouteHandler formation_stop_dynamic();

}  // namespace vantor_gateway::http::formation
