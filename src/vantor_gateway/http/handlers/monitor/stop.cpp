/*
 * Starts the gateway's stop, waits for it and answers 200 with the resulting snapshot; there is no
 * error branch, and the request goes unread.
 */
#include "vantor_gateway/http/handlers/monitor/stop.hpp"

#include "vantor_gateway/http/handlers/session/monitor_routes.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"

namespace vantor_gateway::http::monitor {

boost::asio::awaitable<HttpResponse> stop_monitor(SharedGateway gateway, HttpRequest, std::string) {
  auto stopping = gateway->stop_monitor();
  co_return session::snapshot_answer(co_await std::move(stopping));
}

}  // namespace vantor_gateway::http::monitor
