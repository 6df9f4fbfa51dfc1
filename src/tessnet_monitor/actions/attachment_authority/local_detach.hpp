#pragma once

// Forgets one vehicle's attachment at once, without asking the vehicle: its attached flag,
// leases, continuous goal and action names, and the streams it owned on its connection.
// Sends nothing, never fails; a poisoned lock makes it do nothing.

#include <string>

#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::actions {

void detach_locally(model::MonitorState& state, const std::string& vehicle_key);

// The same on a state already locked by the caller.
void detach_locally_locked(model::TessnetMonitorInner& inner, const std::string& vehicle_key);

}  // namespace tessnet_monitor::actions
