#pragma once

// Routes one stream sample, by the type of the message that carried it, to the projection
// that turns it into monitor state; what no typed route takes may be a dynamic topic. A
// sample that fails to decode or to validate on its route is dropped silently.

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/outward_senders.hpp"

namespace com::kestrane::vantor::v2 {
class UgvPlanningState;
}

namespace tessnet_monitor::runtime::stream_handler::stream_sample {

void process_stream_sample(model::MonitorState& state, const tessnet::v2::Message& message,
                           protocol::StreamSample sample, const OutwardSenders& senders);

// Finite waypoint, states within their ranges, the index within the total, finite
// non-negative distance and hold time.
bool ugv_planning_acceptable(const com::kestrane::vantor::v2::UgvPlanningState& state);

// The sample is on the attached vehicle's own, catalogued, confirmed formation-state
// stream, of the type that stream was catalogued with.
bool formation_binding_accepts(model::MonitorState& state, const tessnet::v2::Message& message,
                               const protocol::StreamSample& sample);

}  // namespace tessnet_monitor::runtime::stream_handler::stream_sample
