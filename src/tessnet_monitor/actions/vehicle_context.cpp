/*
 * Resolves a vehicle key or topic name to the identifiers an action needs, from one consistent
 * view of the monitor state. Each look-up does its work inside a single `with_monitor_state` call,
 * stops at the first check that fails and returns that check's text as a `ReplyError`. The two
 * vehicle look-ups go from the vehicle to the connection it names; the stream look-up starts at
 * the connection.
 */
#include "tessnet_monitor/actions/vehicle_context.hpp"

namespace tessnet_monitor::actions {

using model::ReplyError;
using model::TessnetMonitorInner;

// With `require_attached` false a detached vehicle passes, but its connection must still exist.
model::ReplyOr<VehicleRoute> vehicle_route(model::MonitorState& state, const std::string& vehicle_key,
                                           bool require_attached) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<VehicleRoute> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return ReplyError{"unknown vehicle: " + vehicle_key};
        if (require_attached && !vehicle->second.attached) return ReplyError{kNotAttachedText};
        // A vehicle entry can name a connection that is no longer in the map, so this is looked up
        // and not assumed.
        const auto connection = inner.connections.find(vehicle->second.connection_id);
        if (connection == inner.connections.end()) return ReplyError{kConnectionGoneText};
        return VehicleRoute{vehicle->second.connection_id, vehicle->second.entity_uid,
                            connection->second.directory_revision};
    });
}

model::ReplyOr<VehicleActionContext> vehicle_context(model::MonitorState& state, const std::string& vehicle_key) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<VehicleActionContext> {
        const auto vehicle = inner.vehicles.find(vehicle_key);
        if (vehicle == inner.vehicles.end()) return ReplyError{"unknown vehicle: " + vehicle_key};
        // This reference points into the shared state and must not outlive the lambda; `out` takes
        // copies.
        const model::VehicleContext& v = vehicle->second;
        if (!v.attached) return ReplyError{kNotAttachedText};
        const auto connection = inner.connections.find(v.connection_id);
        if (connection == inner.connections.end()) return ReplyError{kConnectionGoneText};
        // Readiness starts as false. The conditions that follow test `v.localization` before
        // reading through it, so a vehicle without a localization yields false and not an error.
        VehicleActionContext out{v.connection_id, v.entity_uid, v.controller_frame(), false};
        // A pose kept from an earlier session of this connection is not trusted after a
        // reconnect: only one that arrived in the current session is.
        out.localization_ready = connection->second.state == model::ConnectionState::active && v.localization &&
                                 v.localization->session_id == connection->second.session_id &&
                                 v.localization->is_local_valid(inner.clock.steady_now());
        return out;
    });
}

// The uid is the key and the topic the value, so this has to scan the connection's entries instead
// of using a direct look-up.
model::ReplyOr<std::string> stream_uid_for_topic(model::MonitorState& state, const std::string& connection_id,
                                                 const std::string& topic) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<std::string> {
        const auto connection = inner.connections.find(connection_id);
        if (connection == inner.connections.end()) return ReplyError{"unknown connection: " + connection_id};
        // The catalog keeps stream uid to topic; the first stream that carries the topic.
        for (const auto& [stream_uid, name] : connection->second.stream_topic_names) {
            if (name == topic) return stream_uid;
        }
        return ReplyError{"topic is not in current Wire v2 stream catalog: " + topic};
    });
}

}  // namespace tessnet_monitor::actions
