#pragma once

// Typed vehicle states into the vehicle's blocks. The router builds each record before the
// lock (from the decoded message, with the wall clock of the moment); a projection replaces
// the block of the message's vehicle under the lock and, for the blocks the console follows
// live, broadcasts an event carrying only that block after releasing it. A message of no
// known vehicle changes nothing.

#include <chrono>

#include "com/kestrane/vantor/v2/formation.pb.h"
#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/outward_senders.hpp"

namespace tessnet_monitor::runtime::projection {

using TelemetrySender = vantor::async::BroadcastSender<model::TessnetTelemetrySnapshotEvent>;

void apply_status_summary(model::MonitorState& state, const tessnet::v2::Message& message,
                          model::TessnetStatusSummarySnapshot record, TelemetrySender telemetry);
void apply_flight_control_state(model::MonitorState& state, const tessnet::v2::Message& message,
                                model::TessnetFlightControlStateSnapshot record, TelemetrySender telemetry);
void apply_uav_control_state(model::MonitorState& state, const tessnet::v2::Message& message,
                             model::TessnetUavControlStateSnapshot record, TelemetrySender telemetry);
void apply_uav_planning_state(model::MonitorState& state, const tessnet::v2::Message& message,
                              model::TessnetUavPlanningStateSnapshot record, TelemetrySender telemetry);
void apply_ugv_planning_state(model::MonitorState& state, const tessnet::v2::Message& message,
                              model::TessnetUgvPlanningStateSnapshot record, TelemetrySender telemetry);
void apply_gimbal_state(model::MonitorState& state, const tessnet::v2::Message& message,
                        model::TessnetGimbalStateSnapshot record, TelemetrySender telemetry);
// Shown by the next snapshot only: no event.
void apply_mapping_state(model::MonitorState& state, const tessnet::v2::Message& message,
                         model::TessnetMappingStateSnapshot record);
// The team id trimmed; a target without orientation keeps all four components 0.
model::types::operations::formation::TessnetFormationStateSnapshot formation_state_snapshot(
    const com::kestrane::vantor::v2::FormationState& state, std::uint64_t received_at_ms);
// Shown by the next snapshot only: no event.
void apply_formation_state(model::MonitorState& state, const tessnet::v2::Message& message,
                           model::types::operations::formation::TessnetFormationStateSnapshot record);
// With the controller odometry's age and freshness against the new state.
void apply_ugv_control_state(model::MonitorState& state, const tessnet::v2::Message& message,
                             model::TessnetUgvControlStateSnapshot record, TelemetrySender telemetry);

// The endpoint's own report, on its "<endpoint uid>.host_system" stream only; no event.
void apply_host_system(model::MonitorState& state, const tessnet::v2::Message& message,
                       const protocol::StreamSample& sample);

}  // namespace tessnet_monitor::runtime::projection
