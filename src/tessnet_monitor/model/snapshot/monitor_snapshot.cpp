/*
 * Assembles the complete monitor snapshot from the mutable state. A build first brings the state
 * up to date and settles which vehicle is selected, then finds the primary connection, builds the
 * per-connection and per-vehicle records, and finally copies the records of the selected vehicle
 * and the primary connection to the top level. Those last copies find their source by position, so
 * the lists must be built in the order of the state's maps. The caller's output object can be
 * passed in again for the next build, which reuses the storage of its long lists.
 */
#include <algorithm>

#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/model/capabilities/authority_scopes.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/model/state/discovery_state.hpp"
#include "tessnet_monitor/model/vehicle_kind.hpp"

namespace tessnet_monitor::model {
namespace {

// Compared strictly: an armed vehicle at exactly 0.25 m is not yet confirmed as taken off.
constexpr float takeoff_height_m = 0.25f;

std::string endpoint_text(std::string_view address, std::uint16_t port) {
    if (address.empty() || port == 0) return "-";
    std::string out(address);
    out += ':';
    out += std::to_string(port);
    return out;
}

std::string_view link_state_text(ConnectionState state) noexcept {
    switch (state) {
        case ConnectionState::active: return "UP";
        case ConnectionState::interrupted: return "DEGRADED";
        case ConnectionState::disconnected:
        case ConnectionState::lost: return "DOWN";
        // States still on their way to service, such as handshaking, end here; a newly added state
        // would also read "WAIT" until it gets its own case.
        default: return "WAIT";
    }
}

// Decides which vehicles may be selected automatically; a vehicle already selected is not held to
// it.
bool is_candidate(const TessnetMonitorInner& inner, const VehicleContext& vehicle) {
    if (!vehicle.attached || vehicle.availability == "offline") return false;
    // With no connection in the state there is no link to judge by, so attachment and availability
    // decide. Once a connection exists, the vehicle's own must be present and active.
    if (inner.connections.empty()) return true;
    const auto connection = inner.connections.find(vehicle.connection_id);
    return connection != inner.connections.end() && connection->second.state == ConnectionState::active;
}

SessionProfileQuery runtime_profiles(const TessnetMonitorInner& inner) {
    // Captures the runtime handle by value, so the query shares ownership and stays usable even if
    // the state drops its runtime. A null runtime confirms nothing.
    return [runtime = inner.resources.runtime](const tessnet::v2::Peer& peer, std::uint64_t session_id,
                                               std::string_view profile_id, std::uint16_t major,
                                               std::uint16_t minimum_minor) {
        return runtime && runtime->session_supports_profile(peer, session_id, profile_id, major, minimum_minor);
    };
}

// The selected vehicle can be commanded: a UAV or UGV, attached, holding its primary
// scope as "CONTROLLER" with more than the renewal margin left at the check.
bool commands_allowed(const VehicleContext& vehicle, std::chrono::steady_clock::time_point check) {
    const auto scope = primary_authority_scope(VehicleKind::parse(vehicle.agent_type));
    // An unknown vehicle kind has no primary scope, so it ends here before any lease is looked up.
    if (!scope || !vehicle.attached) return false;
    const auto lease = vehicle.authority_leases.find(std::string(*scope));
    return lease != vehicle.authority_leases.end() && lease->second.allows_direct_control(check);
}

// Copies one already built vehicle record to the top level of the output. It must leave
// out.vehicles alone, because the source is an element of that list.
void copy_vehicle_blocks(const TessnetVehicleSnapshot& vehicle, bool link_carries_odometry,
                         TessnetMonitorSnapshot& out) {
    out.authority_state = vehicle.authority_state;
    out.vehicle_telemetry = vehicle.telemetry;
    out.telemetry_fresh = vehicle.telemetry_fresh;
    out.telemetry_age_ms = vehicle.telemetry_age_ms;
    out.local_odom = vehicle.local_odom;
    // The top level is stricter than the vehicle record: odometry that is fresh by age is still
    // reported as not fresh when the primary link is neither active nor interrupted.
    out.local_odom_fresh = link_carries_odometry && vehicle.local_odom_fresh;
    out.local_odom_age_ms = vehicle.local_odom_age_ms;
    out.local_odom_received_count = vehicle.local_odom_received_count;
    out.local_odom_rate_hz = vehicle.local_odom_rate_hz;
    out.uav_control_state = vehicle.uav_control_state;
    out.ugv_control_state = vehicle.ugv_control_state;
    out.uav_control_state_fresh = vehicle.uav_control_state_fresh;
    out.uav_control_state_age_ms = vehicle.uav_control_state_age_ms;
    out.ugv_control_state_fresh = vehicle.ugv_control_state_fresh;
    out.ugv_control_state_age_ms = vehicle.ugv_control_state_age_ms;
    out.flight_control_state = vehicle.flight_control_state;
    out.planning_state = vehicle.planning_state;
    out.ugv_planning_state = vehicle.ugv_planning_state;
    out.ugv_planning_state_fresh = vehicle.ugv_planning_state_fresh;
    out.ugv_planning_state_age_ms = vehicle.ugv_planning_state_age_ms;
    out.formation_state = vehicle.formation_state;
    out.mapping_state = vehicle.mapping_state;
    out.mapping_state_fresh = vehicle.mapping_state_fresh;
    out.mapping_state_age_ms = vehicle.mapping_state_age_ms;
    out.action_states = vehicle.action_states;
    // Needs odometry and flight state both present and the vehicle armed: armed at 0.3 m is
    // confirmed, the same height while disarmed is not. The presence checks come first because the
    // optionals are dereferenced after them.
    out.takeoff_confirmed = vehicle.local_odom && vehicle.flight_control_state && vehicle.flight_control_state->armed &&
                            vehicle.local_odom->z_m > takeoff_height_m;
}

// Works like the vehicle copy: the source is an element of out.connections, so that list must not
// be changed here.
void copy_connection_blocks(const TessnetConnectionSnapshot& connection, TessnetMonitorSnapshot& out) {
    out.host_system = connection.host_system;
    out.host_system_fresh = connection.host_system_fresh;
    out.host_system_age_ms = connection.host_system_age_ms;
    out.topic_list = connection.topic_list;
    out.topic_subscriptions = connection.topic_subscriptions;
    out.topic_samples = connection.topic_samples;
    out.visual_samples = connection.visual_samples;
    out.configuration_resources = connection.configuration_resources;
    out.configuration_fields = connection.configuration_fields;
    out.configuration_snapshots = connection.configuration_snapshots;
    out.configuration_candidate_snapshots = connection.configuration_candidate_snapshots;
    out.configuration_variant_directories = connection.configuration_variant_directories;
    out.configuration_status = connection.configuration_status;
    out.configuration_effects = connection.configuration_effects;
    out.configuration_errors = connection.configuration_errors;
    out.configuration_outcome = connection.configuration_outcome;
    out.runtime_logs = connection.runtime_logs;
    out.runtime_log_contents = connection.runtime_log_contents;
    out.runtime_log_status = connection.runtime_log_status;
}

// `count` elements, their storage kept from the last build; a list that shrank to less than
// half lets the rest of its storage go.
template <class T>
void fit_kept(std::vector<T>& kept, std::size_t count) {
    kept.resize(count);
    // With a capacity of 10, four elements release storage because 10 > 8, while five keep it
    // because 10 is not above 10. shrink_to_fit is a request that the library may ignore, so
    // nothing may depend on the resulting capacity.
    if (kept.capacity() > 2 * count) kept.shrink_to_fit();
}

}  // namespace

// Drops a selection whose vehicle has gone, then picks a vehicle by itself only if exactly one
// candidate exists. A selection that still exists is kept even when its vehicle is offline or
// detached, so a short dropout does not move the operator to another vehicle.
void reconcile_selected_vehicle(TessnetMonitorInner& inner) {
    if (inner.selected_vehicle_key && !inner.vehicles.contains(*inner.selected_vehicle_key)) {
        inner.selected_vehicle_key.reset();
    }
    if (inner.selected_vehicle_key) return;
    // Points at a key inside the map, which stays valid because the loop does not change the map.
    const std::string* only = nullptr;
    for (const auto& [key, vehicle] : inner.vehicles) {
        if (!is_candidate(inner, vehicle)) continue;
        if (only) return;  // more than one: the operator chooses
        only = &key;
    }
    if (only) inner.selected_vehicle_key = *only;
}

// Prefers the connection of the selected vehicle, whatever its state, and otherwise takes the
// first active or interrupted one in map order. The result is null when neither exists, and it
// points into the given state, so it is valid only while that connection stays in the map.
const ConnectionContext* primary_connection(const TessnetMonitorInner& inner) {
    if (inner.selected_vehicle_key) {
        const auto vehicle = inner.vehicles.find(*inner.selected_vehicle_key);
        if (vehicle != inner.vehicles.end()) {
            const auto connection = inner.connections.find(vehicle->second.connection_id);
            if (connection != inner.connections.end()) return &connection->second;
        }
    }
    for (const auto& [id, connection] : inner.connections) {
        if (connection.state == ConnectionState::active || connection.state == ConnectionState::interrupted) {
            return &connection;
        }
    }
    return nullptr;
}

void run_snapshot_expiries(const SnapshotExpiries& expiries, TessnetMonitorInner& inner, const SnapshotInstant& now) {
    // The order of the list, kept here alone: no module chains itself after another.
    for (const SnapshotExpiry* expiry : {&expiries.stream_subscriptions, &expiries.interruption_windows,
                                         &expiries.endpoint_business, &expiries.team_requests}) {
        // An expiry that has not been set is skipped, so a state without hooks still builds.
        if (*expiry) (*expiry)(inner, now);
    }
}

void build_monitor_snapshot(TessnetMonitorInner& inner, const SnapshotInstant& now, TessnetMonitorSnapshot& out) {
    // The per-vehicle and per-connection lists, and the two long lists, keep their storage
    // from the last build; every other member starts afresh, so nothing of the last build
    // is left in the record. Each element is replaced whole by one built now.
    auto vehicles = std::move(out.vehicles);
    // Moved out before the reset below, which would otherwise free the storage along with the old
    // contents.
    auto connections = std::move(out.connections);
    auto logs = std::move(out.logs);
    auto events = std::move(out.events);
    out = TessnetMonitorSnapshot{};

    // A copy: an expiry may replace the state's hooks while they run.
    const SnapshotHooks hooks = inner.snapshot_hooks;
    // These three steps may change the state, so they run before anything is copied from it, and
    // in this order: an expiry should see current staleness, and the selection depends on the
    // availability and connection states left behind by both.
    refresh_staleness(inner);
    run_snapshot_expiries(hooks.expire, inner, now);
    reconcile_selected_vehicle(inner);

    const bool runtime_started = inner.resources.runtime != nullptr;
    // A profile hook replaces the runtime's answer entirely, even when no runtime is started;
    // without a hook the runtime itself is asked.
    const SessionProfileQuery profiles = hooks.session_supports_profile ? hooks.session_supports_profile
                                                                        : runtime_profiles(inner);
    const TessnetMonitorConfig& config = inner.config;
    // Taken after the selection is settled, because it follows the selected vehicle. It is later
    // matched by address, so the connections must stay in place until the end of the build.
    const ConnectionContext* primary = primary_connection(inner);

    out.config = TessnetMonitorPublicConfig::from(config);
    out.runtime_started = runtime_started;
    const StopFlag& renewal = inner.resources.direct_control_stop;
    // Renewal counts as running only with a started runtime and a stop flag that exists and is not
    // raised. The null test has to come before the load.
    out.native_direct_control_renewal = runtime_started && renewal && !renewal->load();
    out.runtime_status = inner.runtime_status;
    out.listen_endpoint = endpoint_text("0.0.0.0", config.tcp_listen_port);
    out.udp_bind_endpoint = endpoint_text("0.0.0.0", config.udp_bind_port);
    out.udp_target_endpoint = endpoint_text(config.remote_ip, config.udp_target_port);
    // Without a primary connection the session members keep the defaults from the reset, and the
    // remote endpoint shows the configured target instead of an actual peer.
    if (primary) {
        out.peer_ready = primary->is_active();
        out.session_state = std::string(text_of(primary->state));
        out.link_state = std::string(link_state_text(primary->state));
        out.remote_endpoint = endpoint_text(primary->remote_ip, primary->remote_tcp_port);
        out.peer_id = primary->peer.id;
        out.remote_agent_type = primary->remote_agent_type;
        out.session_id = primary->session_id;
    } else {
        out.remote_endpoint = endpoint_text(config.remote_ip, config.remote_tcp_port);
    }
    out.last_error = inner.last_error;
    out.last_note = inner.last_note;

    out.discovered_devices.reserve(inner.discovered_devices.size());
    for (const auto& [id, device] : inner.discovered_devices) out.discovered_devices.push_back(device);
    // Sized to the exact count first, so the running index below stays within the list and no
    // element of a longer previous build is left over.
    fit_kept(connections, inner.connections.size());
    std::size_t at = 0;
    for (const auto& [id, connection] : inner.connections) {
        connections[at++] = connection_snapshot(inner, connection, now, profiles);
    }
    // Put back before the top-level copies, which read their source from the output's own lists.
    out.connections = std::move(connections);
    fit_kept(vehicles, inner.vehicles.size());
    at = 0;
    for (const auto& [key, vehicle] : inner.vehicles) {
        // Without the hook the vehicle gets empty diagnostics. The value is made anew for each
        // vehicle and can therefore be moved into the builder.
        LiveSessionDiagnostics live = hooks.live_sessions ? hooks.live_sessions(inner, vehicle) : LiveSessionDiagnostics{};
        vehicles[at++] = vehicle_snapshot(vehicle, now, runtime_started, std::move(live));
    }
    out.vehicles = std::move(vehicles);
    out.selected_vehicle_key = inner.selected_vehicle_key;
    out.active_authority_vehicle_key = inner.active_authority_vehicle_key;

    if (inner.selected_vehicle_key) {
        const auto vehicle = inner.vehicles.find(*inner.selected_vehicle_key);
        // The vehicle list was filled in map order, so the distance in the map is also the index
        // in the list: the third key gives position 2. The lookup relies on
        // reconcile_selected_vehicle having cleared a key that is no longer in the map.
        const auto position = static_cast<std::size_t>(std::distance(inner.vehicles.begin(), vehicle));
        const bool link_carries_odometry = primary && (primary->state == ConnectionState::active ||
                                                       primary->state == ConnectionState::interrupted);
        copy_vehicle_blocks(out.vehicles[position], link_carries_odometry, out);
        // Needs an active primary connection as well as the vehicle's own lease; peer_ready stays
        // false when there is no primary, so no command is offered then.
        out.can_send_commands = out.peer_ready && commands_allowed(vehicle->second, now.steady_now);
    }
    if (primary) {
        std::size_t position = 0;
        for (const auto& [id, connection] : inner.connections) {
            // Compared by address, not by id, since primary points at an element of this same map;
            // the count of elements before it is its index in the built list.
            if (&connection == primary) break;
            ++position;
        }
        copy_connection_blocks(out.connections[position], out);
    }

    out.shell_sessions = shell_session_snapshots(inner);
    logs = inner.logs;  // element by element, into the texts' kept storage
    out.logs = std::move(logs);
    events = inner.events;
    out.events = std::move(events);
}

// Starts from an empty record, so it gains nothing from kept storage; a caller that builds
// repeatedly is better served by the overload above.
TessnetMonitorSnapshot build_monitor_snapshot(TessnetMonitorInner& inner, const SnapshotInstant& now) {
    TessnetMonitorSnapshot out;
    build_monitor_snapshot(inner, now, out);
    return out;
}

// Builds inside the state's access callback, because the build both reads and changes the state.
// The output holds copies, so the caller can use it after the callback has returned.
void take_monitor_snapshot(MonitorState& state, TessnetMonitorSnapshot& out) {
    with_monitor_state(state, [&out](TessnetMonitorInner& inner) {
        // Both clocks are read once for the whole build, so ages and remaining times in different
        // records refer to the same instant and can be compared.
        const SnapshotInstant now{inner.now_ms(), inner.clock.steady_now()};
        build_monitor_snapshot(inner, now, out);
    });
}

TessnetMonitorSnapshot take_monitor_snapshot(MonitorState& state) {
    TessnetMonitorSnapshot out;
    take_monitor_snapshot(state, out);
    return out;
}

}  // namespace tessnet_monitor::model
