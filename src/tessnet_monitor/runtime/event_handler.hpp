#pragma once

// The one entry of protocol events into the monitor model, and the look-ups every handler
// uses. Each step takes the monitor lock itself and releases it before the next.

#include <memory>
#include <optional>
#include <string>

#include "tessnet/v2/event.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/runtime/outward_senders.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"

#include "diagnostics/repeat_limiter.hpp"

namespace tessnet_monitor::runtime {

// Handles link, session and error events here; messages go to the handlers of their kind.
void process_event(model::MonitorState& state, const tessnet::v2::Event& event, const OutwardSenders& senders);

// A peer id that names a connection's lossy lane ("#lossy" appended): the base peer id.
std::optional<std::string> lossy_lane_base(const std::string& peer_id);

// What a peer's repeated lines are limited by: its remote address ("tcp://ip:port" and its
// lossy lane give the ip), so a peer that reconnects does not start afresh.
std::string remote_address(const std::string& peer_id);
// A limiter of one kind of a peer's lines: five in full, then one per 10 s with the count
// left out, 256 addresses remembered.
std::shared_ptr<vantor::diagnostics::RepeatLimiter> peer_line_limiter();

}  // namespace tessnet_monitor::runtime
