/*
 * Builds everything around one fixed pair of instants, so ages and expiries come out the same in
 * every run. The make functions return detached values, while the add functions store them in the
 * state's maps and return a reference to the stored element for the test to adjust. Add a
 * connection before its vehicles: a vehicle is entered in its connection's key lists only if that
 * connection is already there.
 */
#pragma once

// Small builders of monitor state for the snapshot tests: connections, vehicles, leases
// and a localization context that is valid at a given instant.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"

namespace tessnet_monitor::model::testing {

using Instant = std::chrono::steady_clock::time_point;

// The wall-clock count and the steady instant below stand for the same moment: `_ms` fields are
// set against the first, time points against the second.
inline constexpr std::uint64_t test_now_ms = 1'700'000'000'000;
inline const Instant test_steady_now = Instant(std::chrono::seconds(1000));

inline SnapshotInstant test_instant() { return {test_now_ms, test_steady_now}; }

inline ConnectionContext make_connection(const std::string& id, ConnectionState state, std::uint64_t session_id = 7) {
    ConnectionContext connection(test_steady_now);
    connection.connection_id = id;
    connection.endpoint_uid = "endpoint-" + id;
    // The id after "#" keeps the peers of several connections apart, though they share one address
    // and port.
    connection.peer = {"tcp://127.0.0.1:9696#" + id, "127.0.0.1", 9696};
    connection.remote_ip = "127.0.0.1";
    connection.remote_tcp_port = 9696;
    connection.state = state;
    connection.session_id = session_id;
    return connection;
}

inline ConnectionContext& add_connection(TessnetMonitorInner& inner, const std::string& id, ConnectionState state,
                                         std::uint64_t session_id = 7) {
    // A second call with the same id replaces the whole connection, and the vehicle keys it had
    // collected go with it.
    return inner.connections.insert_or_assign(id, make_connection(id, state, session_id)).first->second;
}

inline VehicleContext make_vehicle(const std::string& connection_id, const std::string& entity_uid,
                                   const std::string& agent_type = "uav") {
    VehicleContext vehicle;
    vehicle.vehicle_key = connection_id + "::" + entity_uid;
    vehicle.connection_id = connection_id;
    vehicle.entity_uid = entity_uid;
    vehicle.agent_type = agent_type;
    vehicle.availability = "online";
    vehicle.attached = true;
    return vehicle;
}

inline VehicleContext& add_vehicle(TessnetMonitorInner& inner, const std::string& connection_id,
                                   const std::string& entity_uid, const std::string& agent_type = "uav") {
    VehicleContext vehicle = make_vehicle(connection_id, entity_uid, agent_type);
    // Copied out because the key is still needed when the vehicle is moved into the map.
    const std::string key = vehicle.vehicle_key;
    if (auto connection = inner.connections.find(connection_id); connection != inner.connections.end()) {
        // Adding the same vehicle twice lists its key twice, while the map keeps one entry.
        connection->second.vehicle_keys.push_back(key);
        if (vehicle.attached) connection->second.attached_vehicle_keys.push_back(key);
    }
    return inner.vehicles.insert_or_assign(key, std::move(vehicle)).first->second;
}

// Held as "CONTROLLER", trusted, expiring `left` after the test instant.
inline AuthorityLease controller_lease(std::string scope, std::chrono::milliseconds left) {
    AuthorityLease lease = AuthorityLease::create(std::move(scope), test_steady_now);
    lease.state = "CONTROLLER";
    lease.requires_revalidation = false;
    lease.lease_ttl_ms = 30000;
    // The expiry follows `left`, not the 30000 ms lifetime above, so a negative `left` gives a
    // lease that has already run out at the test instant.
    lease.expires_at = test_steady_now + left;
    return lease;
}

// A context whose local pose (and, with `ready`, the whole localization) is valid at the
// test instant, without a receiver.
inline LocalizationContext valid_localization(std::uint32_t status_code = 1, bool ready = true) {
    LocalizationContext context;
    LocalizationPose pose;
    pose.frame_id = "odom";
    pose.child_frame_id = "base_link";
    pose.position = {1, 2, 3};
    context.pose = pose;
    context.status_code = status_code;
    context.ready = ready;
    context.input_instant = test_steady_now;
    context.pose_instant = test_steady_now;
    context.received_at_ms = test_now_ms - 100;
    context.scene_from_local = SceneFromLocalTransform{{}, {}, true};
    return context;
}

// An ordered_json object iterates in insertion order, so the result can be compared with the order
// in which the fields were written.
inline std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

}  // namespace tessnet_monitor::model::testing
