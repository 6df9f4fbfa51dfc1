/*
 * Removes a connection in two phases. The first works on the locked state: it takes the connection
 * out, erases what other maps hold under its id and copies into the result what closing the peer
 * needs. The second closes the peers from those results alone and touches no monitor state, so it
 * can run unlocked.
 */
#include "tessnet_monitor/services/retirement.hpp"

#include <iterator>

#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/runtime/link_health/transitions.hpp"

namespace tessnet_monitor::services {

namespace {

// Fits only maps whose key is a tuple with the connection id first; vehicles and shell sessions
// are keyed differently and erased on their own.
template <class Map>
void erase_keyed_by(Map& map, const std::string& connection_id) {
    std::erase_if(map, [&](const auto& entry) { return std::get<0>(entry.first) == connection_id; });
}

}  // namespace

RetiredConnection retire_connection_locked(model::TessnetMonitorInner& inner, const std::string& connection_id) {
    RetiredConnection retired;
    auto found = inner.connections.find(connection_id);
    if (found == inner.connections.end()) return retired;
    // Kept until the end: dropping it discards the requests it still holds.
    model::ConnectionContext connection = std::move(found->second);
    // The id is still used after this erase, so the caller's string must not be the map's own key.
    inner.connections.erase(found);

    erase_keyed_by(inner.session_capabilities, connection_id);

    // The endpoint answered until now: its devices count as just seen.
    const std::uint64_t now_ms = inner.now_ms();
    const auto now = inner.clock.steady_now();
    for (auto& [id, device] : inner.discovered_devices) {
        if (device.endpoint_id == connection.endpoint_uid ||
            (device.source_ip == connection.remote_ip && device.tcp_listen_port == connection.remote_tcp_port)) {
            device.last_seen_at = now;
            device.last_seen_ms = now_ms;
            device.stale = false;
        }
    }

    retired.interrupted_live_sessions = runtime::link_health::interrupt_connection_sessions(inner, connection_id);

    std::erase_if(inner.vehicles, [&](const auto& entry) { return entry.second.connection_id == connection_id; });
    erase_keyed_by(inner.pending_media, connection_id);
    erase_keyed_by(inner.pending_planner, connection_id);
    erase_keyed_by(inner.pending_fc_log, connection_id);
    erase_keyed_by(inner.pending_formation, connection_id);
    erase_keyed_by(inner.pending_mapping, connection_id);
    erase_keyed_by(inner.pending_system, connection_id);
    inner.shell_sessions.erase(connection_id);

    // Has to follow the erasing of the vehicles; a selection on another connection's vehicle
    // stays.
    if (inner.selected_vehicle_key && !inner.vehicles.contains(*inner.selected_vehicle_key)) {
        inner.selected_vehicle_key.reset();
    }
    if (inner.active_authority_vehicle_key && !inner.vehicles.contains(*inner.active_authority_vehicle_key)) {
        inner.active_authority_vehicle_key.reset();
    }
    inner.last_note = "Wire v2 connection retired: " + connection.endpoint_uid;

    // The target holds its own runtime handle and peer copy, since the connection is destroyed on
    // return.
    if (inner.resources.runtime) {
        retired.close_target = CloseTarget{inner.resources.runtime, connection.peer, connection.endpoint_uid};
    }
    return retired;
}

void finish_retirements(std::vector<RetiredConnection> retired) {
    for (RetiredConnection& r : retired) {
        if (r.close_target) r.close_target->runtime->close_peer(r.close_target->peer);
    }
}

}  // namespace tessnet_monitor::services
