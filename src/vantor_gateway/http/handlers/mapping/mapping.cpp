/*
 * Starts and stops mapping on one vehicle through the gateway. Both handlers take the same
 * VehicleRequest body, pass on only its vehicle key, and answer with what record_answer makes of
 * the awaited result. They keep no record of whether mapping is running, so a repeated start or
 * stop goes to the gateway like the first.
 */
#include "vantor_gateway/http/handlers/mapping/mapping.hpp"

#include "vantor_gateway/http/handlers/record_answer.hpp"
#include "vantor_gateway/http/handlers/route_requests.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/mapping/mapping_records.hpp"

namespace vantor_gateway::http::mapping {

namespace asio = boost::asio;

RouteHandler mapping_start() {
  return json_route<VehicleRequest>([](SharedGateway gateway, VehicleRequest request) -> asio::awaitable<HttpResponse> {
    auto starting = gateway->mapping_start(std::move(request.vehicle_key));
    co_return record_answer(co_await std::move(starting));
  });
}

RouteHandler mapping_stop() {
  return json_route<VehicleRequest>([](SharedGateway gateway, VehicleRequest request) -> asio::awaitable<HttpResponse> {
    auto stopping = gateway->mapping_stop(std::move(request.vehicle_key));
    co_return record_answer(co_await std::move(stopping));
  });
}

}  // namespace vantor_gateway::http::mapping
