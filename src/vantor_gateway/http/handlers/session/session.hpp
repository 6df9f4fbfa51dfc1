#pragma once

// The gateway's own routes: its status, its configuration and the console's error reports.

#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::session {

boost::asio::awaitable<HttpResponse> gateway_status(SharedGateway gateway, HttpRequest, std::string);
RouteHandler update_gateway_config();
RouteHandler frontend_error();

// Every LAN URL up to its first "#": the token never leaves over HTTP.
GatewayStatus without_lan_token(GatewayStatus status);

}  // namespace vantor_gateway::http::session
