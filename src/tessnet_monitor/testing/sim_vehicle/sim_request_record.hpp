#pragma once

// What a simulated vehicle received, as one line of JSON a test can read: the family and
// operation, the type, the target, whether it is a goal, its re-send or its cancel, and its
// fields. Profile messages give their fields by protobuf's JSON mapping (camelCase names,
// enums by name, 64-bit integers as strings); configuration patches and applies give
// theirs by name; any other payload gives none.

#include <string>

#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"

namespace tessnet_monitor::testing {

std::string sim_request_record(const SimRequest& request);

}  // namespace tessnet_monitor::testing
