#pragma once

// POST /tessnet/stop: live media closed, the runtime stopped, the snapshot after.

#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::monitor {

boost::asio::awaitable<HttpResponse> stop_monitor(SharedGateway gateway, HttpRequest, std::string);

}  // namespace vantor_gateway::http::monitor
