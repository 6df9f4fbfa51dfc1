#pragma once

// The bodies of the nine Bluetooth desktop commands: typed arguments in (the host has read
// them from the call's argument object), the command's JSON result or one error text out.
// Each calls one controller method; all behaviour is the worker's.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ble/controller.hpp"
#include "record/result.hpp"

namespace vantor::ble {

// The JSON result ("null" for a scan start or stop, a status snapshot otherwise), or the
// error text passed to the page unchanged.
using CommandOutcome = record::Result<nlohmann::ordered_json, std::string>;

central::Task<CommandOutcome> ble_scan_start(const BleController& controller, std::string prefix,
                                             std::optional<std::uint64_t> timeout_secs);
central::Task<CommandOutcome> ble_scan_stop(const BleController& controller);
central::Task<CommandOutcome> ble_connect(const BleController& controller, std::string name);
central::Task<CommandOutcome> ble_disconnect(const BleController& controller);
central::Task<CommandOutcome> ble_set_alias(const BleController& controller, std::string alias);
central::Task<CommandOutcome> ble_query_device(const BleController& controller);
central::Task<CommandOutcome> ble_wifi_scan(const BleController& controller);
// The host logs none of its arguments: "password" is a secret.
central::Task<CommandOutcome> ble_wifi_provision(const BleController& controller, std::string ssid,
                                                 std::optional<std::string> password);
central::Task<CommandOutcome> ble_status(const BleController& controller);

}  // namespace vantor::ble
