#pragma once

// The one entry of protocol events into the monitor model, and the look-ups every handler
// uses. Each step takes the monitor lock itself and releases it before the next.

#include <optional>
#include <string>

#include "tessnet/v2/event.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/runtime/outward_senders.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime {

// Handles link, session and error events here; messages go to the handlers of their kind.
void process_event(model::MonitorState& state, const tessnet::v2::Event& event, const OutwardSenders& senders);

// A peer id that names a connection's lossy lane ("#lossy" appended): the base peer id.
std::optional<std::string> lossy_lane_base(const std::string& peer_id);

}  // namespace tessnet_monitor::runtime
