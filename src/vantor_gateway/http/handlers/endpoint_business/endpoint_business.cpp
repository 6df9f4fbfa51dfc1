/*
 * Builds one handler for each endpoint-business route: json_route supplies the body as a typed
 * record, the lambda passes it to one gateway operation, and record_answer turns the awaited
 * result into the response. Team mode hands its record over whole, while the other routes split
 * theirs into the connection id and the payload. The handlers capture nothing, so requests share
 * only the gateway.
 */
#include "vantor_gateway/http/handlers/endpoint_business/endpoint_business.hpp"

#include "vantor_gateway/http/handlers/record_answer.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/types/endpoint_business/team_mode.hpp"

namespace vantor_gateway::http::endpoint_business {

namespace asio = boost::asio;

RouteHandler set_team_mode() {
  return json_route<TeamModeRequest>([](SharedGateway gateway, TeamModeRequest request) -> asio::awaitable<HttpResponse> {
    auto setting = gateway->set_team_mode(std::move(request));
    co_return record_answer(co_await std::move(setting));
  });
}

RouteHandler startup_queue() {
  return json_route<QueueRequest>([](SharedGateway gateway, QueueRequest body) -> asio::awaitable<HttpResponse> {
    // Two different members are moved out of the body, so the order in which the arguments are
    // evaluated does not matter.
    auto queueing = gateway->startup_queue(std::move(body.connection_id), std::move(body.request));
    co_return record_answer(co_await std::move(queueing));
  });
}

RouteHandler relocalization_seed() {
  return json_route<SeedRequest>([](SharedGateway gateway, SeedRequest body) -> asio::awaitable<HttpResponse> {
    auto seeding = gateway->relocalization_seed(std::move(body.connection_id), body.request);
    co_return record_answer(co_await std::move(seeding));
  });
}

RouteHandler relocalization_activate_map() {
  return json_route<MapRequest>([](SharedGateway gateway, MapRequest body) -> asio::awaitable<HttpResponse> {
    auto activating = gateway->relocalization_activate_map(std::move(body.connection_id), std::move(body.path));
    co_return record_answer(co_await std::move(activating));
  });
}

}  // namespace vantor_gateway::http::endpoint_business
