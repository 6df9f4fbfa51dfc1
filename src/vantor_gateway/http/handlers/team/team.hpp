#pragma once

// POST /tessnet/team/goal and /tessnet/team-demo/start: the team request in, the reply of
// the team's planning representative out (200, a refusal included), or the text (400).

#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::team {

RouteHandler team_goal();
RouteHandler team_demo_start();

}  // namespace vantor_gateway::http::team
