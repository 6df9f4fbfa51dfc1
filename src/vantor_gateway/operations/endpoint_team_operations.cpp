// Formations, teams, mapping and the endpoint's own business: thin over the monitor's
// actions and services, so a desktop command and its route give the same record and the
// same texts.

#include "tessnet_monitor/actions/formation.hpp"
#include "tessnet_monitor/actions/mapping.hpp"
#include "tessnet_monitor/services/endpoint_business.hpp"
#include "tessnet_monitor/services/team.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "vantor_gateway/operations/reply_answer.hpp"
#include "vantor_gateway/operations/reply_answer.hpp"

namespace vantor_gateway {

namespace asio = boost::asio;
namespace actions = tessnet_monitor::actions;
namespace services = tessnet_monitor::services;
using tessnet_monitor::model::PayloadBytes;
using tessnet_monitor::model::ReplyError;
using tessnet_monitor::model::ReplyOr;

// Forwards each request to a coroutine of the monitor's actions or services, handing over the
// shared monitor_, and turns the awaited result into an OrError through answer(). The two
// formation methods that carry a payload build it first and end with its error text before any
// action is created. The other methods have no such step and pass their arguments straight on. No
// method keeps state of its own or takes a lock here, so the code sets no order between calls.
asio::awaitable<OrError<FormationResult>> VantorGateway::formation_set(FormationSetRequest request) {
  // The payload is built while the request is still whole: the moves below empty its vehicle key
  // and team id, so this step can't go after them.
  auto payload = actions::formation::set_payload(request);
  if (auto* error = std::get_if<ReplyError>(&payload)) co_return OrError<FormationResult>::failure(error->text);
  // The check above has ruled out ReplyError, so std::get can't throw here; taken from an rvalue,
  // it moves the bytes out instead of copying them.
  auto setting = actions::formation::set(monitor_, std::move(request.vehicle_key), std::move(request.team_id),
                                         std::get<PayloadBytes>(std::move(payload)));
  co_return answer(co_await std::move(setting));
}

asio::awaitable<OrError<FormationResult>> VantorGateway::formation_leader_target(FormationLeaderTargetRequest request) {
  auto payload = actions::formation::leader_target_payload(request);
  // Returning here leaves the request unmoved and the monitor untouched.
  if (auto* error = std::get_if<ReplyError>(&payload)) co_return OrError<FormationResult>::failure(error->text);
  auto targeting = actions::formation::leader_target(monitor_, std::move(request.vehicle_key),
                                                     std::move(request.team_id),
                                                     std::get<PayloadBytes>(std::move(payload)));
  co_return answer(co_await std::move(targeting));
}

asio::awaitable<OrError<FormationResult>> VantorGateway::formation_stop_dynamic(FormationStopRequest request) {
  // With no payload to build, there is no local failure path: the outcome comes entirely from the
  // awaited action.
  auto stopping = actions::formation::stop_dynamic(monitor_, std::move(request.vehicle_key));
  co_return answer(co_await std::move(stopping));
}

// The request is taken by value, so it lives in the coroutine's own frame and doesn't depend on
// the caller's object while this is suspended.
asio::awaitable<OrError<TeamGoalResult>> VantorGateway::team_goal(TeamGoalRequest request) {
  auto asking = services::team::goal(monitor_, std::move(request));
  co_return answer(co_await std::move(asking));
}

asio::awaitable<OrError<TeamDemoStartResult>> VantorGateway::team_demo_start(TeamDemoStartRequest request) {
  auto starting = services::team::demo_start(monitor_, std::move(request));
  co_return answer(co_await std::move(starting));
}

asio::awaitable<OrError<TeamModeResult>> VantorGateway::set_team_mode(TeamModeRequest request) {
  auto setting = services::endpoint_business::set_team_mode(monitor_, std::move(request));
  co_return answer(co_await std::move(setting));
}

asio::awaitable<OrError<StartupQueueResult>> VantorGateway::startup_queue(std::string connection_id,
                                                                         StartupQueueRequest request) {
  auto queueing = services::endpoint_business::startup_queue(monitor_, std::move(connection_id), std::move(request));
  co_return answer(co_await std::move(queueing));
}

asio::awaitable<OrError<SeedResult>> VantorGateway::relocalization_seed(std::string connection_id, SeedRequest request) {
  // Unlike its neighbours, this passes the request without a move; the parameter stays alive in
  // this frame until the await below has finished.
  auto seeding = services::endpoint_business::relocalization_seed(monitor_, std::move(connection_id), request);
  co_return answer(co_await std::move(seeding));
}

asio::awaitable<OrError<ActivateMapResult>> VantorGateway::relocalization_activate_map(std::string connection_id,
                                                                                     std::string path) {
  auto activating =
      services::endpoint_business::relocalization_activate_map(monitor_, std::move(connection_id), std::move(path));
  co_return answer(co_await std::move(activating));
}

asio::awaitable<OrError<MappingResult>> VantorGateway::mapping_start(std::string vehicle_key) {
  // Start and stop share one rpc helper and one capability; only the request and response names
  // tell them apart.
  auto starting = actions::mapping::rpc(monitor_, std::move(vehicle_key), actions::mapping::kMappingCapability,
                                        "MappingStartRequest", {}, "MappingStartResponse");
  co_return answer(co_await std::move(starting));
}

asio::awaitable<OrError<MappingResult>> VantorGateway::mapping_stop(std::string vehicle_key) {
  // The two names change as a pair: a stop request matched with the start's response name would
  // mix the two exchanges.
  auto stopping = actions::mapping::rpc(monitor_, std::move(vehicle_key), actions::mapping::kMappingCapability,
                                        "MappingStopRequest", {}, "MappingStopResponse");
  co_return answer(co_await std::move(stopping));
}

}  // namespace vantor_gateway
