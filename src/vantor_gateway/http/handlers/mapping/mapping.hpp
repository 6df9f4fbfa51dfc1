#pragma once

// POST /tessnet/mapping/start and /stop: {"vehicleKey"} in, the vehicle's mapping result
// out (200, a refusal included), or the text (400).

#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::mapping {

RouteHandler mapping_start();
RouteHandler mapping_stop();

}  // namespace vantor_gateway::http::mapping
