#pragma once

// The back end the program's BLE layer runs on, chosen at run time: BlueZ whenever it
// shows an adapter. Only when the test switch is set (environment "VANTOR_BLE_SIMULATED"
// = "1", for the program's runs under Xvfb) and BlueZ shows none, one simulated adapter
// with one simulated peripheral stands in. Without the switch, no adapter stays an empty
// list, so the client reports "No Bluetooth adapters found".

#include <memory>
#include <optional>
#include <string>

#include "ble/central/central.hpp"

namespace vantor::ble::central {

inline constexpr const char* kSimulatedSwitch = "VANTOR_BLE_SIMULATED";

struct BackendOptions {
    bool simulated_switch = false;
    std::optional<std::string> bus_address;  // none: the system bus
};

// The switch from the environment; the system bus.
BackendOptions backend_options_from_environment();

std::unique_ptr<Manager> make_manager(Executor executor, BackendOptions options);

}  // namespace vantor::ble::central
