/*
 * Binds the names a page can invoke to calls on one shared gateway. Each registration joins a
 * name, a small lambda, the gateway handle and a descriptor for each argument, and the lambda
 * hands back whatever the gateway returns. Reading defaults or the snapshot and the two selections
 * are registered inline, while status, configuration, discovery, start and stop, connections and
 * the clock retry are spawned.
 */
#include "lib/commands.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/config/monitor_config.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"

namespace vantor::desktop {

using tessnet_monitor::model::TessnetMonitorConfig;
using vantor_gateway::GatewayConfigUpdate;
using vantor_gateway::SharedGateway;

void register_monitor_commands(CommandTable& table) {
  // One handle serves the whole table, so the commands act on the same gateway and see the state
  // that earlier ones left.
  const auto gateway = shared<SharedGateway>("gateway");
  table.add(spawned_command(
      "vantor_gateway_status", [](SharedGateway& g) { return g->status(); }, gateway));
  table.add(spawned_command(
      "vantor_gateway_configure",
      [](SharedGateway& g, GatewayConfigUpdate update) { return g->configure_http(update); }, gateway,
      arg<GatewayConfigUpdate>("update")));
  table.add(inline_command(
      "tessnet_monitor_defaults", [](SharedGateway& g) { return g->defaults(); }, gateway));
  table.add(inline_command(
      "tessnet_monitor_snapshot", [](SharedGateway& g) { return g->snapshot(); }, gateway));
  table.add(inline_command(
      "tessnet_monitor_select_vehicle", [](SharedGateway& g, std::string key) { return g->select_vehicle(key); },
      gateway, arg<std::string>("vehicleKey")));
  table.add(inline_command(
      "tessnet_monitor_select_discovered_device",
      [](SharedGateway& g, std::string id) { return g->select_discovered_device(id); }, gateway,
      arg<std::string>("deviceId")));
  table.add(spawned_command(
      "tessnet_monitor_start_discovery", [](SharedGateway& g) { return g->start_discovery(); }, gateway));
  table.add(spawned_command(
      "tessnet_monitor_start",
      [](SharedGateway& g, TessnetMonitorConfig config) { return g->start_monitor(std::move(config)); }, gateway,
      arg<TessnetMonitorConfig>("config")));
  table.add(spawned_command(
      "tessnet_monitor_stop", [](SharedGateway& g) { return g->stop_monitor(); }, gateway));
  table.add(spawned_command(
      "tessnet_monitor_connect", [](SharedGateway& g) { return g->connect(); }, gateway));
  // Descriptors fill the lambda's parameters in order: `remoteIp` becomes `ip`, `remoteTcpPort`
  // becomes `port`. The strings are the keys a caller sends, so renaming one breaks callers, while
  // renaming a lambda parameter does not.
  table.add(spawned_command(
      "tessnet_monitor_connect_endpoint",
      [](SharedGateway& g, std::string ip, std::uint16_t port) { return g->connect_endpoint(std::move(ip), port); },
      gateway, arg<std::string>("remoteIp"), arg<std::uint16_t>("remoteTcpPort")));
  table.add(spawned_command(
      "tessnet_monitor_connect_discovered",
      [](SharedGateway& g, std::string id) { return g->connect_discovered(std::move(id)); }, gateway,
      arg<std::string>("deviceId")));
  // Takes a `connectionId`, where the discovery commands take a `deviceId`. Both are plain
  // strings, so the compiler does not notice a mix-up.
  table.add(spawned_command(
      "tessnet_monitor_disconnect", [](SharedGateway& g, std::string id) { return g->disconnect(std::move(id)); },
      gateway, arg<std::string>("connectionId")));
  table.add(spawned_command(
      "tessnet_monitor_retry_clock", [](SharedGateway& g, std::string id) { return g->retry_clock(std::move(id)); },
      gateway, arg<std::string>("connectionId")));
}

}  // namespace vantor::desktop
