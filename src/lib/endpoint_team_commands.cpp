/*
 * Adds one command per formation, team, startup queue and relocalization operation to the table it
 * is given. Each entry ties the name the page invokes to a lambda that calls a single gateway
 * operation, and lists the named arguments that feed the lambda. The lambdas hold no checks or
 * state of their own, so whatever text a caller sees for a bad request comes from further in.
 */
#include "lib/commands.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/types/operations/formation/formation_requests.hpp"
#include "tessnet_monitor/model/types/operations/formation/formation_results.hpp"
#include "tessnet_monitor/model/types/team/team.hpp"
#include "tessnet_monitor/model/types/endpoint_business/team_mode.hpp"
#include "tessnet_monitor/model/types/endpoint_business/startup_queue.hpp"
#include "tessnet_monitor/model/types/endpoint_business/relocalization.hpp"
#include "tessnet_monitor/model/mapping/mapping_records.hpp"

namespace vantor::desktop {

using vantor_gateway::SharedGateway;
namespace gw = vantor_gateway;

// Formations, teams and the endpoint's own business: each row awaits the gateway
// operation its route runs, so both give the same record and the same texts.
void register_endpoint_team_commands(CommandTable& table) {
  const auto gateway = shared<SharedGateway>("gateway");
  // The arg entries after the gateway stand in the order of the lambda's parameters, and their
  // names are the keys the page sends. Renaming one breaks the page's call; a new parameter needs
  // its own arg at the same position.
  table.add(spawned_command(
      "tessnet_formation_set",
      [](SharedGateway& g, gw::FormationSetRequest r) { return g->formation_set(std::move(r)); }, gateway,
      arg<gw::FormationSetRequest>("request")));
  table.add(spawned_command(
      "tessnet_team_goal", [](SharedGateway& g, gw::TeamGoalRequest r) { return g->team_goal(std::move(r)); },
      gateway, arg<gw::TeamGoalRequest>("request")));
  table.add(spawned_command(
      "tessnet_set_team_mode", [](SharedGateway& g, gw::TeamModeRequest r) { return g->set_team_mode(std::move(r)); },
      gateway, arg<gw::TeamModeRequest>("request")));
  table.add(spawned_command(
      "tessnet_monitor_request_team_demo_start",
      [](SharedGateway& g, gw::TeamDemoStartRequest r) { return g->team_demo_start(std::move(r)); }, gateway,
      arg<gw::TeamDemoStartRequest>("request")));
  table.add(spawned_command(
      "tessnet_formation_leader_target",
      [](SharedGateway& g, gw::FormationLeaderTargetRequest r) { return g->formation_leader_target(std::move(r)); },
      gateway, arg<gw::FormationLeaderTargetRequest>("request")));
  table.add(spawned_command(
      "tessnet_formation_stop_dynamic",
      [](SharedGateway& g, gw::FormationStopRequest r) { return g->formation_stop_dynamic(std::move(r)); }, gateway,
      arg<gw::FormationStopRequest>("request")));
  // The connection id travels beside the request, not inside it, so the page sends two keys:
  // connectionId and request.
  table.add(spawned_command(
      "tessnet_startup_queue",
      [](SharedGateway& g, std::string id, gw::StartupQueueRequest r) {
        return g->startup_queue(std::move(id), std::move(r));
      },
      gateway, arg<std::string>("connectionId"), arg<gw::StartupQueueRequest>("request")));
  table.add(spawned_command(
      "tessnet_relocalization_seed",
      [](SharedGateway& g, std::string id, gw::SeedRequest r) { return g->relocalization_seed(std::move(id), r); },
      gateway, arg<std::string>("connectionId"), arg<gw::SeedRequest>("request")));
  // The path is a bare string argument with no request object around it, and it is handed on as it
  // came.
  table.add(spawned_command(
      "tessnet_relocalization_activate_map",
      [](SharedGateway& g, std::string id, std::string path) {
        return g->relocalization_activate_map(std::move(id), std::move(path));
      },
      gateway, arg<std::string>("connectionId"), arg<std::string>("path")));
}

}  // namespace vantor::desktop
