#pragma once

// The Bluetooth worker's manager for the window tests: the test switch set and a bus that
// is not there, so BlueZ shows no adapter and the simulated one with its peripheral stands in.

#include <memory>
#include <utility>

#include "ble/central/backend.hpp"
#include "ble/central/clock.hpp"

namespace vantor::desktop::testing {

inline std::shared_ptr<ble::central::Manager> simulated_ble(std::shared_ptr<ble::central::Clock> clock) {
  ble::central::BackendOptions options;
  options.simulated_switch = true;
  options.bus_address = "unix:path=/nonexistent/vantor-test-bus";
  return ble::central::make_manager(clock->executor(), std::move(options));
}

}  // namespace vantor::desktop::testing
