#include "ble/desktop_commands.hpp"
#include "lib/commands.hpp"

namespace vantor::desktop {

// The arguments of `ble_wifi_provision` are never logged here: "password" is a secret.
void register_ble_commands(CommandTable& table) {
  using ble::BleController;
  auto controller = [] { return shared<BleController>("ble"); };
  table.add(spawned_command(
      "ble_scan_start",
      [](BleController& c, std::string prefix, std::optional<std::uint64_t> timeout_secs) {
        return ble::ble_scan_start(c, std::move(prefix), timeout_secs);
      },
      controller(), arg<std::string>("prefix"), optional_arg<std::uint64_t>("timeoutSecs")));
  table.add(spawned_command("ble_scan_stop", [](BleController& c) { return ble::ble_scan_stop(c); }, controller()));
  table.add(spawned_command(
      "ble_connect", [](BleController& c, std::string name) { return ble::ble_connect(c, std::move(name)); },
      controller(), arg<std::string>("name")));
  table.add(spawned_command("ble_disconnect", [](BleController& c) { return ble::ble_disconnect(c); }, controller()));
  table.add(spawned_command(
      "ble_set_alias", [](BleController& c, std::string alias) { return ble::ble_set_alias(c, std::move(alias)); },
      controller(), arg<std::string>("alias")));
  table.add(
      spawned_command("ble_query_device", [](BleController& c) { return ble::ble_query_device(c); }, controller()));
  table.add(spawned_command("ble_wifi_scan", [](BleController& c) { return ble::ble_wifi_scan(c); }, controller()));
  table.add(spawned_command(
      "ble_wifi_provision",
      [](BleController& c, std::string ssid, std::optional<std::string> password) {
        return ble::ble_wifi_provision(c, std::move(ssid), std::move(password));
      },
      controller(), arg<std::string>("ssid"), optional_arg<std::string>("password")));
  table.add(spawned_command("ble_status", [](BleController& c) { return ble::ble_status(c); }, controller()));
}

}  // namespace vantor::desktop
