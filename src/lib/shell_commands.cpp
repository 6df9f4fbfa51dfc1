// The remote shell's rows: each awaits the gateway operation its route runs.
#include "lib/commands.hpp"
#include "vantor_gateway/operations/gateway.hpp"

namespace vantor::desktop {

using vantor_gateway::SharedGateway;

// Values listed after a row's lambda reach its parameters by position, the gateway first.
// Neighbours can share a type, so swapping `cols` with `rows`, or `connectionId` with
// `sessionUid`, would still compile and send the wrong value.
void register_shell_commands(CommandTable& table) {
  const auto gateway = shared<SharedGateway>("gateway");
  table.add(spawned_command(
      "tessnet_shell_open",
      [](SharedGateway& g, std::string id, std::uint32_t cols, std::uint32_t rows) {
        // The strings arrive by value, so the lambda owns them and can move them on.
        return g->shell_open(std::move(id), cols, rows);
      },
      gateway, arg<std::string>("connectionId"), arg<std::uint32_t>("cols"), arg<std::uint32_t>("rows")));
  table.add(spawned_command(
      "tessnet_shell_write",
      [](SharedGateway& g, std::string id, std::string session, std::string data) {
        // The `dataBase64` text goes on as it came: nothing is decoded or checked here.
        return g->shell_write(std::move(id), std::move(session), std::move(data));
      },
      gateway, arg<std::string>("connectionId"), arg<std::string>("sessionUid"), arg<std::string>("dataBase64")));
  table.add(spawned_command(
      "tessnet_shell_resize",
      [](SharedGateway& g, std::string id, std::string session, std::uint32_t cols, std::uint32_t rows) {
        return g->shell_resize(std::move(id), std::move(session), cols, rows);
      },
      gateway, arg<std::string>("connectionId"), arg<std::string>("sessionUid"), arg<std::uint32_t>("cols"),
      arg<std::uint32_t>("rows")));
  // Like write and resize, closing needs both ids; open alone goes by the connection.
  table.add(spawned_command(
      "tessnet_shell_close",
      [](SharedGateway& g, std::string id, std::string session) {
        return g->shell_close(std::move(id), std::move(session));
      },
      gateway, arg<std::string>("connectionId"), arg<std::string>("sessionUid")));
}

}  // namespace vantor::desktop
