#pragma once

// The monitor's life-cycle, connection and selection routes: each reads its record, runs
// the gateway operation its desktop command runs, and answers the snapshot (200) or the
// operation's text as {"error": text} (400).

#include "vantor_gateway/http/router.hpp"
#include "vantor_gateway/operations/gateway_records.hpp"

namespace vantor_gateway::http::session {

boost::asio::awaitable<HttpResponse> tessnet_defaults(SharedGateway gateway, HttpRequest, std::string);
boost::asio::awaitable<HttpResponse> snapshot(SharedGateway gateway, HttpRequest, std::string);
boost::asio::awaitable<HttpResponse> telemetry_stream(SharedGateway gateway, HttpRequest, std::string);
boost::asio::awaitable<HttpResponse> start_discovery(SharedGateway gateway, HttpRequest, std::string);
boost::asio::awaitable<HttpResponse> connect(SharedGateway gateway, HttpRequest, std::string);
RouteHandler start_monitor();
RouteHandler connect_endpoint();
RouteHandler connect_discovered();
RouteHandler disconnect();
RouteHandler retry_clock();
RouteHandler select_discovered_device();
RouteHandler select_vehicle();

// 200 with the snapshot, or 400 with the operation's text.
HttpResponse monitor_answer(const MonitorAnswer& answer);
HttpResponse snapshot_answer(const TessnetMonitorSnapshot& snapshot);

}  // namespace vantor_gateway::http::session
