/*
 * Builds the events that carry a single vehicle change to the console, and the keys by which newer
 * events replace older ones. Each telemetry event starts from the identity fields looked up in the
 * monitor state, and the caller's block is then added to it. Unknown vehicles and connections are
 * not errors: the event goes out with whatever could be found.
 */
#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"

#include "tessnet_monitor/model/state/monitor_inner.hpp"

namespace tessnet_monitor::model {

std::string latest_key(const TessnetTelemetrySnapshotEvent& e) {
    // Each block of the event needs its entry here; without one, events carrying different blocks
    // would share a key and one could displace the other. For the three-state fields this tests
    // the outer optional, so an explicit null counts as present.
    const bool present[] = {e.telemetry.has_value(),
                            e.localization.has_value(),
                            e.local_odom.has_value(),
                            e.status_summary.has_value(),
                            e.flight_control_state.has_value(),
                            e.uav_control_state.has_value(),
                            e.ugv_control_state.has_value(),
                            e.planning_state.has_value(),
                            e.ugv_planning_state.has_value(),
                            e.gimbal_state.has_value(),
                            e.controller_navigation_frame_id.has_value(),
                            e.controller_odom.has_value(),
                            e.controller_odom_fresh.has_value(),
                            e.controller_odom_age_ms.has_value()};
    std::string key = e.connection_id + '\n' + e.vehicle_key + '\n' + std::to_string(e.session_id) + '\n';
    // One digit per block in the order above: an event with only localization ends in
    // "01000000000000".
    for (bool p : present) key += p ? '1' : '0';
    return key;
}

std::string latest_key(const TessnetVisualSampleEvent& e) {
    return e.connection_id + '\n' + e.vehicle_key + '\n' + std::to_string(e.session_id) + '\n' + e.sample.stream_uid;
}

TessnetTelemetrySnapshotEvent telemetry_event_for(const TessnetMonitorInner& inner, const std::string& vehicle_key) {
    TessnetTelemetrySnapshotEvent event;
    event.vehicle_key = vehicle_key;
    const auto vehicle = inner.vehicles.find(vehicle_key);
    // An unknown vehicle leaves the connection id empty and the session id 0; only the key passed
    // in is set.
    if (vehicle == inner.vehicles.end()) return event;
    event.connection_id = vehicle->second.connection_id;
    const auto connection = inner.connections.find(event.connection_id);
    if (connection != inner.connections.end()) event.session_id = connection->second.session_id;
    return event;
}

TessnetTelemetrySnapshotEvent localization_event(const TessnetMonitorInner& inner, const std::string& vehicle_key,
                                                 std::chrono::steady_clock::time_point now) {
    TessnetTelemetrySnapshotEvent event = telemetry_event_for(inner, vehicle_key);
    const auto vehicle = inner.vehicles.find(vehicle_key);
    // Without a localization context the block stays unset, so its key is left out of the written
    // event.
    if (vehicle != inner.vehicles.end() && vehicle->second.localization) {
        event.localization = vehicle->second.localization->snapshot(now);
    }
    return event;
}

TessnetTelemetrySnapshotEvent ugv_control_state_event(const TessnetMonitorInner& inner,
                                                      const std::string& vehicle_key,
                                                      const TessnetUgvControlStateSnapshot& state,
                                                      std::chrono::steady_clock::time_point now) {
    TessnetTelemetrySnapshotEvent event = telemetry_event_for(inner, vehicle_key);
    event.ugv_control_state = state;
    const auto vehicle = inner.vehicles.find(vehicle_key);
    const VehicleContext* context = vehicle == inner.vehicles.end() ? nullptr : &vehicle->second;
    // Assigned in every case, so the written event has this key even for an unknown vehicle, where
    // it is false.
    event.controller_odom_fresh = state.odom_ready && context != nullptr && context->local_control_ready(now);
    std::optional<std::uint64_t> age_ms;
    if (context != nullptr) {
        if (const auto pose = context->controller_pose()) {
            // Compared before subtracting so that a newer pose cannot produce a huge unsigned age:
            // a state at 1000 and a pose at 940 give 60, a pose at 1010 gives 0.
            age_ms = state.received_at_ms > pose->received_at_ms ? state.received_at_ms - pose->received_at_ms : 0;
        }
    }
    // Assigning an empty age still sets the outer optional, so a missing pose is written as null
    // instead of the key being left out.
    event.controller_odom_age_ms = age_ms;
    return event;
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetTelemetrySnapshotEvent);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetVisualSampleEvent);
