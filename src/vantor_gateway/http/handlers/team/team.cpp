/*
 * Hands a team goal or a demo start to the gateway and lets record_answer turn the awaited outcome
 * into the HTTP answer.
 */
#include "vantor_gateway/http/handlers/team/team.hpp"

#include "vantor_gateway/http/handlers/record_answer.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/types/team/team.hpp"

namespace vantor_gateway::http::team {

namespace asio = boost::asio;

RouteHandler team_goal() {
  return json_route<TeamGoalRequest>([](SharedGateway gateway, TeamGoalRequest request) -> asio::awaitable<HttpResponse> {
    // The request is moved into the operation and must not be read after this call.
    auto asking = gateway->team_goal(std::move(request));
    co_return record_answer(co_await std::move(asking));
  });
}

RouteHandler team_demo_start() {
  return json_route<TeamDemoStartRequest>(
      [](SharedGateway gateway, TeamDemoStartRequest request) -> asio::awaitable<HttpResponse> {
        // Same course as team_goal, with its own record and operation.
        auto starting = gateway->team_demo_start(std::move(request));
        co_return record_answer(co_await std::move(starting));
      });
}

}  // namespace vantor_gateway::http::team
