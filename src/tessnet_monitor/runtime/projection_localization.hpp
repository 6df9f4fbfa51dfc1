#pragma once

// A vehicle's localization from its one selected localization stream: the vehicle's own
// LocalizationState, or odometry of the shipment stack turned into the same shape. Each
// accepted sample replaces the vehicle's localization context (stamps, input instant and
// rate carry over as the trust rules say), writes a monitor-log line when the status or
// epoch changes, and is broadcast as a localization-only telemetry event. The ingress
// tick marks localizations that went stale, lost their connection, attachment,
// subscription or support.

#include <string_view>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/vehicle_projections.hpp"

namespace tessnet_monitor::runtime::projection_localization {

// Ends the reason of every shipment input: what a receiver of raw odometry cannot know.
inline constexpr std::string_view kShipmentCaveat =
    "shipment receiver epoch/progress only; inner stamp is fusion receipt time; original/first input age and "
    "same-frame map changes cannot be proven";

// A sample whose type is the vendor's LocalizationState or OdomState. Samples of another
// stream, vehicle, session or form than the vehicle's selection change nothing.
void apply_localization_payload(model::MonitorState& state, const tessnet::v2::Message& message,
                                const protocol::StreamSample& sample, projection::TelemetrySender telemetry);

// The ingress task's 100 ms tick: one event per localization whose expiry reason changed.
void expire_localization(model::MonitorState& state, projection::TelemetrySender telemetry);

}  // namespace tessnet_monitor::runtime::projection_localization
