/*
 * Registers eight flight controller log commands, each pairing a name with a lambda that forwards
 * to its handler and with descriptors for the lambda's arguments. Descriptors line up with
 * parameters by position, so the two lists must change together. Six commands are spawned and take
 * the shared gateway first; the other two run inline and take only what the request carries.
 */
#include "lib/commands.hpp"
#include "vantor_gateway/fc_log/command_handlers_fc_log.hpp"
#include "tessnet_monitor/model/types/fc_logs/fc_log_records.hpp"
#include "vantor_gateway/fc_log/fc_log_read_result.hpp"

namespace vantor::desktop {

namespace fc = vantor_gateway::command_handlers_fc_log;
using vantor_gateway::SharedGateway;

// The flight controller's logs, desktop only: list, read and pull await the vehicle; save,
// conflicts and the folder picker run on the blocking pool; progress and reveal inline.
void register_fc_log_commands(CommandTable& table) {
  // These three descriptors are reused below, so the commands that take a vehicle key or a
  // directory as a separate argument read it under one name.
  const auto gateway = shared<SharedGateway>("gateway");
  const auto key = arg<std::string>("vehicleKey");
  const auto directory = arg<std::string>("directory");
  table.add(spawned_command(
      "tessnet_fc_log_list", [](SharedGateway& g, std::string k) { return fc::tessnet_fc_log_list(g, std::move(k)); },
      gateway, key));
  table.add(spawned_command(
      "tessnet_fc_log_pick_directory", [](SharedGateway& g) { return fc::tessnet_fc_log_pick_directory(g); },
      gateway));
  table.add(spawned_command(
      "tessnet_fc_log_pull",
      [](SharedGateway& g, fc::TessnetFcLogPullRequest r) { return fc::tessnet_fc_log_pull(g, std::move(r)); },
      gateway, arg<fc::TessnetFcLogPullRequest>("request")));
  // The offset is 64 bits wide and the length 32, so a read can start beyond 4 GiB though one call
  // asks for less than that.
  table.add(spawned_command(
      "tessnet_fc_log_read",
      [](SharedGateway& g, std::string k, std::int32_t id, std::uint64_t offset, std::uint32_t max_bytes) {
        return fc::tessnet_fc_log_read(g, std::move(k), id, offset, max_bytes);
      },
      gateway, key, arg<std::int32_t>("id"), arg<std::uint64_t>("offset"), arg<std::uint32_t>("maxBytes")));
  table.add(inline_command(
      "tessnet_fc_log_progress",
      [](std::string k, std::int32_t id) { return fc::tessnet_fc_log_progress(k, id); }, key,
      arg<std::int32_t>("id")));
  table.add(inline_command(
      "tessnet_fc_log_reveal_directory", [](std::string d) { return fc::tessnet_fc_log_reveal_directory(d); },
      directory));
  // Only `policy` is declared optional here. The data is an `ordered_json`, which keeps object
  // keys in the order they were inserted.
  table.add(spawned_command(
      "tessnet_fc_log_save",
      [](SharedGateway& g, std::string d, std::string name, nlohmann::ordered_json data,
         std::optional<fc::FcLogSavePolicy> policy) {
        return fc::tessnet_fc_log_save(g, std::move(d), std::move(name), std::move(data), policy);
      },
      gateway, directory, arg<std::string>("fileName"), arg<nlohmann::ordered_json>("data"),
      optional_arg<fc::FcLogSavePolicy>("policy")));
  table.add(spawned_command(
      "tessnet_fc_log_conflicts",
      [](SharedGateway& g, std::string d, std::vector<std::string> names) {
        return fc::tessnet_fc_log_conflicts(g, std::move(d), std::move(names));
      },
      gateway, directory, arg<std::vector<std::string>>("fileNames")));
}

}  // namespace vantor::desktop
