/*
 * Builds a populated monitor state for benchmarks to measure. filled_state creates the state and
 * runs fill on it through with_monitor_state. For each connection, fill inserts the record from
 * connection_for, then adds vehicles from vehicle_for and lists their keys on it, so the two
 * tables refer to each other. One pair of clock readings dates all connections and vehicles.
 * Vehicle count scales with the arguments, while the event and log pushes stay fixed.
 */
#pragma once

// A monitor state as a busy station holds it: active connections with features and host
// state, flying UAVs with every projected block, full event and log lists. Shared by the
// snapshot benchmarks.

#include <chrono>
#include <string>

#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"

namespace bench {

using namespace tessnet_monitor::model;
using namespace std::chrono_literals;

// Only values derived from id differ between connections: host, port and session id 7 repeat, so
// those alone cannot tell two apart. The vehicle key lists stay empty here; fill appends to them.
inline ConnectionContext connection_for(const std::string& id, std::chrono::steady_clock::time_point now) {
    ConnectionContext connection(now);
    connection.connection_id = id;
    connection.endpoint_uid = "endpoint-" + id;
    connection.peer = {"tcp://127.0.0.1:9696#" + id, "127.0.0.1", 9696};
    connection.remote_ip = "127.0.0.1";
    connection.remote_tcp_port = 9696;
    connection.state = ConnectionState::active;
    connection.session_id = 7;
    connection.host_system = Received<TessnetHostSystemSnapshot>{{1, 2, 3, 12.5f, 40.25f, 1000, "ros2", {"planner", "mapper"}}, 0};
    for (int i = 0; i < 8; ++i) {
        TessnetFeatureDetail feature;
        feature.name = "feature." + std::to_string(i);
        feature.demo_id = "demo-" + std::to_string(i);
        connection.feature_names.push_back(feature.name);
        connection.feature_details.emplace(feature.name, feature);
    }
    return connection;
}

// A vehicle with every block the projections keep for a flying UAV.
inline VehicleContext vehicle_for(const std::string& connection_id, int index, std::uint64_t now_ms,
                           std::chrono::steady_clock::time_point now) {
    VehicleContext vehicle;
    vehicle.entity_uid = "uav-" + std::to_string(index);
    // The connection prefix ties the key to its owner: index 0 on conn-100 gives
    // "conn-100::uav-0".
    vehicle.vehicle_key = connection_id + "::" + vehicle.entity_uid;
    vehicle.connection_id = connection_id;
    vehicle.agent_type = "uav";
    vehicle.display_name = "Vantor " + std::to_string(index);
    vehicle.hardware_id = "hw-" + std::to_string(index);
    vehicle.availability = "online";
    vehicle.attached = true;
    vehicle.attributes = {{"vantor.agent_id", std::to_string(index + 1)},
                          {"vantor.airframe_display_name", "Quad X"},
                          {"vantor.system_mode", "real"},
                          {"vantor.team_mode", "true"}};
    vehicle.capabilities = {"com.kestrane.vantor.uav.direct-control.v1", "com.kestrane.vantor.gimbal.v1",
                            "com.kestrane.vantor.uav.team-goal.v1"};
    // The block is assigned before its fields are set through the arrow, which needs a value to be
    // present; the blocks below follow the same order.
    vehicle.telemetry = TessnetVehicleTelemetry{};
    vehicle.telemetry->received_at_ms = now_ms - 50;
    vehicle.status_summary = TessnetStatusSummarySnapshot{};
    vehicle.flight_control_state = TessnetFlightControlStateSnapshot{};
    vehicle.flight_control_state->armed = true;
    vehicle.uav_control_state = TessnetUavControlStateSnapshot{};
    vehicle.uav_planning_state = TessnetUavPlanningStateSnapshot{};
    vehicle.uav_planning_state->planner_frame_id = "map";
    vehicle.gimbal_state = TessnetGimbalStateSnapshot{};
    vehicle.mapping_state = TessnetMappingStateSnapshot{};
    LocalizationContext localization;
    localization.pose = LocalizationPose{"odom", "base_link", 1, {1, 2, 3}, {}, {}, {}};
    localization.status_code = 1;
    localization.ready = true;
    localization.input_instant = now;
    localization.pose_instant = now;
    localization.scene_from_local = SceneFromLocalTransform{{}, {}, true};
    vehicle.localization = localization;
    // Both ends are included: 3100 / 100 + 1 = 32 stamps, the last at now_ms. The subtraction is
    // unsigned, so now_ms must be at least 3100; a smaller value wraps and the loop records
    // nothing.
    for (std::uint64_t at = now_ms - 3100; at <= now_ms; at += 100) vehicle.record_local_odom_at(at);
    AuthorityLease lease = AuthorityLease::create("com.kestrane.vantor", now);
    lease.state = "CONTROLLER";
    lease.requires_revalidation = false;
    lease.expires_at = now + 30s;
    vehicle.authority_leases.emplace(lease.scope, lease);
    for (std::uint64_t id = 1; id <= 8; ++id) vehicle.action_states[id].correlation_id = id;
    return vehicle;
}

// `connections` connections with `per_connection` vehicles each, full event and log lists.
inline void fill(TessnetMonitorInner& inner, int connections, int per_connection = 1) {
    const std::uint64_t now_ms = inner.now_ms();
    const auto now = inner.clock.steady_now();
    // Runs on across connections, so uids never repeat: with two vehicles each, conn-101 starts at
    // uav-2.
    int index = 0;
    for (int i = 0; i < connections; ++i) {
        // Starting at 100 keeps ids the same length for up to 900 connections.
        const std::string id = "conn-" + std::to_string(100 + i);
        ConnectionContext& connection = inner.connections.emplace(id, connection_for(id, now)).first->second;
        for (int v = 0; v < per_connection; ++v) {
            VehicleContext vehicle = vehicle_for(id, index++, now_ms, now);
            connection.vehicle_keys.push_back(vehicle.vehicle_key);
            connection.attached_vehicle_keys.push_back(vehicle.vehicle_key);
            inner.vehicles.emplace(vehicle.vehicle_key, std::move(vehicle));
        }
    }
    // Needs at least one vehicle, so both counts must be 1 or more; begin() of an empty table must
    // not be dereferenced.
    inner.selected_vehicle_key = inner.vehicles.begin()->first;
    for (int i = 0; i < 200; ++i) {
        types::operations::events::TessnetMonitorEventEntry entry;
        entry.event_type = "vehicle.action";
        entry.summary = "action update " + std::to_string(i);
        push_event(inner, std::move(entry));
    }
    for (int i = 0; i < 300; ++i) push_log(inner, "info", "monitor", "log line " + std::to_string(i));
}

// Filling finishes before the state is returned, so a benchmark can call this ahead of its timed
// loop.
inline SharedMonitorState filled_state(int connections, int per_connection = 1) {
    SharedMonitorState state = create_tessnet_monitor_state();
    with_monitor_state(*state, [&](TessnetMonitorInner& inner) { fill(inner, connections, per_connection); });
    return state;
}

}  // namespace bench
