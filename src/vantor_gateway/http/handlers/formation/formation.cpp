/*
 * Builds the handlers that carry a formation record from a request body to the gateway operation
 * of the same name and answer with its result. Each handler moves the record whole into the
 * operation, awaits it and lets record_answer shape the response. Nothing here looks inside the
 * record or the result, so a new field in either needs no change in these handlers.
 */
#include "vantor_gateway/http/handlers/formation/formation.hpp"

#include "vantor_gateway/http/handlers/record_answer.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/types/operations/formation/formation_requests.hpp"
#include "tessnet_monitor/model/types/operations/formation/formation_results.hpp"

namespace vantor_gateway::http::formation {

namespace asio = boost::asio;

RouteHandler formation_set() {
  return json_route<FormationSetRequest>(
      [](SharedGateway gateway, FormationSetRequest request) -> asio::awaitable<HttpResponse> {
        // The request is moved from here, so nothing below may read it again.
        auto setting = gateway->formation_set(std::move(request));
        co_return record_answer(co_await std::move(setting));
      });
}

RouteHandler formation_leader_target() {
  return json_route<FormationLeaderTargetRequest>(
      [](SharedGateway gateway, FormationLeaderTargetRequest request) -> asio::awaitable<HttpResponse> {
        auto targeting = gateway->formation_leader_target(std::move(request));
        co_return record_answer(co_await std::move(targeting));
      });
}

RouteHandler formation_stop_dynamic() {
  return json_route<FormationStopRequest>(
      [](SharedGateway gateway, FormationStopRequest request) -> asio::awaitable<HttpResponse> {
        auto stopping = gateway->formation_stop_dynamic(std::move(request));
        co_return record_answer(co_await std::move(stopping));
      });
}

}  // namespace vantor_gateway::http::formation
