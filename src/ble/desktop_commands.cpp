/*
 * Forwards Bluetooth commands from the desktop host to the controller and turns what comes back
 * into JSON or an error text. Each coroutine starts one controller call, awaits it, and lets
 * overload resolution on the reply type pick the matching outcome(). String arguments are taken by
 * value, so they live in the coroutine frame, but the controller is held by reference and must
 * outlive the task.
 */
#include "ble/desktop_commands.hpp"

namespace vantor::ble {

// Calls with arguments are made before their co_await: gcc 12 destroys temporaries inside
// a co_await operand twice.
namespace {

// Done carries nothing to report, so success becomes an explicit JSON null, which the caller can
// tell from the error alternative.
CommandOutcome outcome(central::Expected<central::Done> result) {
    if (!result) return result.error().text;
    return nlohmann::ordered_json(nullptr);
}

CommandOutcome outcome(central::Expected<BleStatusSnapshot> result) {
    if (!result) return result.error().text;
    return to_json(result.value());
}

}  // namespace

central::Task<CommandOutcome> ble_scan_start(const BleController& controller, std::string prefix,
                                             std::optional<std::uint64_t> timeout_secs) {
    auto reply = controller.scan_start(std::move(prefix), timeout_secs);
    co_return outcome(co_await std::move(reply));
}

central::Task<CommandOutcome> ble_scan_stop(const BleController& controller) {
    // Without arguments there are no argument temporaries in the co_await operand, so the call can
    // stay inline.
    co_return outcome(co_await controller.scan_stop());
}

central::Task<CommandOutcome> ble_connect(const BleController& controller, std::string name) {
    auto reply = controller.connect(std::move(name));
    co_return outcome(co_await std::move(reply));
}

central::Task<CommandOutcome> ble_disconnect(const BleController& controller) {
    co_return outcome(co_await controller.disconnect());
}

central::Task<CommandOutcome> ble_set_alias(const BleController& controller, std::string alias) {
    auto reply = controller.set_alias(std::move(alias));
    co_return outcome(co_await std::move(reply));
}

central::Task<CommandOutcome> ble_query_device(const BleController& controller) {
    co_return outcome(co_await controller.query_device());
}

central::Task<CommandOutcome> ble_wifi_scan(const BleController& controller) {
    co_return outcome(co_await controller.wifi_scan());
}

// An absent password is handed on as nullopt, distinct from an empty string.
central::Task<CommandOutcome> ble_wifi_provision(const BleController& controller, std::string ssid,
                                                 std::optional<std::string> password) {
    auto reply = controller.wifi_provision(std::move(ssid), std::move(password));
    co_return outcome(co_await std::move(reply));
}

central::Task<CommandOutcome> ble_status(const BleController& controller) {
    co_return outcome(co_await controller.status());
}

}  // namespace vantor::ble
