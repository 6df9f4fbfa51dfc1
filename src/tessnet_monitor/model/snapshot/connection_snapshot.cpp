/*
 * Assembles what the console shows for one connection, reading the shared monitor state without
 * changing it. Most fields are plain copies, and keyed maps are flattened into lists of their
 * values. The support flags are worked out from the session's confirmed profile version, its
 * advertised capabilities and the vehicles or features at hand. Ages, rates and freshness all use
 * the same now_ms, so they agree with each other within one snapshot.
 */
#include <algorithm>
#include <array>

#include "tessnet_monitor/model/freshness.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"

namespace tessnet_monitor::model {
namespace {

constexpr std::string_view vendor_profile = "com.kestrane.vantor";
// The major version is fixed for all vendor features; they differ in the minor version they ask
// for.
constexpr std::uint16_t vendor_major = 2;

// Copies the values in the map's own iteration order and drops the keys, so a reader can identify
// an entry only by what its value holds.
template <class Map>
auto values_of(const Map& map) {
    std::vector<typename Map::mapped_type> out;
    out.reserve(map.size());
    for (const auto& [key, value] : map) out.push_back(value);
    return out;
}

bool contains(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Only vehicles of this connection that are attached and reachable have a say; one
// without a definite "true" or "false", or any disagreement, leaves the mode unknown.
std::optional<bool> team_mode_enabled(const TessnetMonitorInner& inner, const ConnectionContext& connection) {
    if (!connection.is_active()) return std::nullopt;
    if (connection.attached_vehicle_keys.empty()) return std::nullopt;
    // Stays empty until the first vehicle has been read, so that vehicle sets the value the others
    // must match. "true" followed by "false" ends in no value, not in a majority.
    std::optional<bool> agreed;
    for (const auto& key : connection.attached_vehicle_keys) {
        const auto found = inner.vehicles.find(key);
        // A key with no vehicle behind it makes the mode unknown; it is not skipped.
        if (found == inner.vehicles.end()) return std::nullopt;
        const VehicleContext& vehicle = found->second;
        // The connection's list is not enough by itself: the vehicle's own record must also say
        // that it is attached, and to this connection.
        if (!vehicle.attached || vehicle.connection_id != connection.connection_id) return std::nullopt;
        if (vehicle.availability != "online" && vehicle.availability != "degraded") return std::nullopt;
        const auto attribute = vehicle.attributes.find("vantor.team_mode");
        if (attribute == vehicle.attributes.end()) return std::nullopt;
        bool value = false;
        if (attribute->second == "true") {
            value = true;
        } else if (attribute->second != "false") {
            return std::nullopt;
        }
        if (agreed && *agreed != value) return std::nullopt;
        agreed = value;
    }
    return agreed;
}

// One feature is enough, but it must meet all three conditions itself: a demo id, the "entity"
// scope and one of the listed lifecycle modes.
bool offers_team_demo(const ConnectionContext& connection) {
    static constexpr std::array<std::string_view, 3> airborne_modes{"requiresAirborne", "managedTakeoffThenGoal",
                                                                    "managedTakeoffLand"};
    return std::any_of(connection.feature_details.begin(), connection.feature_details.end(), [](const auto& entry) {
        const TessnetFeatureDetail& detail = entry.second;
        return !detail.demo_id.empty() && detail.target_scope == "entity" &&
               std::find(airborne_modes.begin(), airborne_modes.end(), detail.lifecycle_mode) != airborne_modes.end();
    });
}

// Looks through all vehicle keys of the connection, attached or not, and one capable vehicle
// suffices. Unlike the team mode check, a key without a vehicle is passed over.
bool carries_team_goal_vehicle(const TessnetMonitorInner& inner, const ConnectionContext& connection) {
    return std::any_of(connection.vehicle_keys.begin(), connection.vehicle_keys.end(), [&](const std::string& key) {
        const auto found = inner.vehicles.find(key);
        return found != inner.vehicles.end() &&
               contains(found->second.capabilities, "com.kestrane.vantor.uav.team-goal.v1");
    });
}

}  // namespace

TessnetConnectionSnapshot connection_snapshot(const TessnetMonitorInner& inner, const ConnectionContext& connection,
                                              const SnapshotInstant& now, const SessionProfileQuery& profiles) {
    const bool runtime_started = inner.resources.runtime != nullptr;
    // The order of the tests matters: without a runtime, or with an empty query, the answer is
    // false and the query is not called.
    const auto confirms = [&](std::string_view profile, std::uint16_t major, std::uint16_t minor) {
        return runtime_started && profiles && profiles(connection.peer, connection.session_id, profile, major, minor);
    };
    const bool usable = connection.is_active();
    // Adds the condition that the connection is active, so flags built on this go false when the
    // link drops, even if the profile is still confirmed.
    const auto in_service = [&](std::uint16_t minimum_minor) {
        return usable && confirms(vendor_profile, vendor_major, minimum_minor);
    };
    // The session id is part of the key, so capabilities stored under an earlier session of the
    // same peer are not found.
    const auto capabilities =
        inner.session_capabilities.find({connection.connection_id, connection.peer.id, connection.session_id});
    // A session with no stored capabilities counts as advertising nothing. The end check must come
    // first, because the iterator is dereferenced after it.
    const auto advertises = [&](std::string_view capability) {
        return capabilities != inner.session_capabilities.end() && contains(capabilities->second, capability);
    };
    const LinkHealth& health = connection.link_health;

    TessnetConnectionSnapshot out;
    out.connection_id = connection.connection_id;
    out.endpoint_uid = connection.endpoint_uid;
    out.peer_id = connection.peer.id;
    out.session_id = connection.session_id;
    out.remote_ip = connection.remote_ip;
    out.remote_tcp_port = connection.remote_tcp_port;
    out.state = connection.state;
    out.visual_lane_ready = connection.visual_lane_ready;
    // Goes through confirms directly, so this flag does not depend on the connection being active
    // as the vendor flags below do.
    out.shell_profile_supported = confirms("org.tessnet.shell", 1, 0);
    // Both parts are required: minor version 18 alone does not show the queue unless the session
    // also advertises it.
    out.startup_queue_supported = in_service(18) && advertises("com.kestrane.vantor.startup_queue.v1");
    out.team_mode_supported = in_service(19) && advertises("com.kestrane.vantor.team-mode.v1");
    out.team_mode_enabled = team_mode_enabled(inner, connection);
    // Here the capability is looked for on the vehicles, not in what the session advertises.
    out.team_goal_supported = in_service(17) && carries_team_goal_vehicle(inner, connection);
    out.team_demo_supported = in_service(0) && offers_team_demo(connection);
    // The stream must be in the catalog under this endpoint's own name: endpoint "e1" needs
    // "e1.relocalization_state".
    out.relocalization_supported =
        in_service(8) && connection.catalog_stream_uids.contains(connection.endpoint_uid + ".relocalization_state");
    if (const auto found = inner.relocalization_results.find({connection.connection_id, connection.session_id});
        found != inner.relocalization_results.end()) {
        // This is a copy, so clearing pose_valid further down changes the snapshot alone. The
        // stored result keeps its flag, and a later snapshot judges it anew.
        out.relocalization = found->second;
        // A pose from a link that is down, or too old, must not be trusted.
        const bool current = connection.state == ConnectionState::active &&
                             freshness_at(found->second.received_at_ms, now.now_ms).fresh;
        if (!current) out.relocalization->pose_valid = false;
    }
    out.manual_disconnect = connection.manual_disconnect;
    out.reconnect_attempt = connection.reconnect_attempt;
    out.next_reconnect_at_ms = connection.next_reconnect_at_ms;
    out.reconnect_in_progress = connection.reconnect_in_progress;
    // Zero stands for no inbound traffic yet. The age is then left unset, as subtracting from zero
    // would give a huge and meaningless number.
    if (health.last_inbound_at_ms != 0) out.last_inbound_age_ms = age_at(health.last_inbound_at_ms, now.now_ms);
    out.last_inbound_family = health.last_inbound_family;
    out.last_probe_sent_at_ms = health.last_probe_sent_at_ms;
    out.last_probe_confirmed_at_ms = health.last_probe_confirmed_at_ms;
    out.last_probe_rtt_ms = health.shown_probe_rtt_ms(now.now_ms);
    out.inbound_payload_bytes_per_second = connection.traffic.inbound_bytes_per_second(now.now_ms);
    out.outbound_payload_bytes_per_second = connection.traffic.outbound_bytes_per_second(now.now_ms);
    // Reports just whether a probe is waiting for its answer; the correlation id itself is not
    // shown.
    out.probe_pending = health.pending_probe_correlation_id.has_value();
    out.liveness_failure_count = health.liveness_failure_count;
    out.isolated_inbound_count = health.isolated_inbound_count;
    out.liveness_cause = health.liveness_cause;
    out.liveness_reason = health.liveness_reason;
    out.directory_revision = connection.directory_revision;
    out.directory_refresh_pending = connection.directory_refresh_pending;
    out.primary_vehicle_key = connection.primary_vehicle_key;
    out.vehicle_keys = connection.vehicle_keys;
    out.attached_vehicle_keys = connection.attached_vehicle_keys;
    // Without a host report these fields keep their defaults. Otherwise the last value is shown
    // even when it is old, and the fresh flag and age tell the reader how far to rely on it.
    if (connection.host_system) {
        out.host_system = connection.host_system->value;
        const Freshness host = freshness_at(connection.host_system->received_at_ms, now.now_ms);
        out.host_system_fresh = host.fresh;
        out.host_system_age_ms = host.age_ms;
    }
    out.topic_list = connection.topic_list;
    // From here on, containers passed to values_of lose their keys, while those assigned directly
    // are copied whole.
    out.topic_subscriptions = values_of(connection.topic_subscriptions);
    out.topic_samples = values_of(connection.topic_samples);
    out.visual_samples = values_of(connection.visual_samples);
    out.visual_streams_missing_since_ms = connection.visual_streams_missing_since_ms;
    out.feature_names = connection.feature_names;
    out.feature_details = values_of(connection.feature_details);
    out.feature_status = connection.feature_status;
    out.feature_error = connection.feature_error;
    out.feature_updated_at_ms = connection.feature_updated_at_ms;
    out.configuration_resources = values_of(connection.configuration_resources);
    // Copies the elements as they are through the iterators, where the neighbouring containers
    // keep only their mapped values.
    out.configuration_fields = {connection.configuration_fields.begin(), connection.configuration_fields.end()};
    out.configuration_snapshots = values_of(connection.configuration_snapshots);
    out.configuration_candidate_snapshots = values_of(connection.configuration_candidate_snapshots);
    out.configuration_variant_directories = values_of(connection.configuration_variant_directories);
    out.configuration_status = connection.configuration_status;
    out.configuration_effects = connection.configuration_effects;
    out.configuration_errors = connection.configuration_errors;
    out.configuration_outcome = connection.configuration_outcome;
    out.runtime_logs = values_of(connection.runtime_logs);
    out.runtime_log_contents = values_of(connection.runtime_log_contents);
    out.runtime_log_status = connection.runtime_log_status;
    out.clock_sync_status = connection.clock_sync_status;
    out.clock_sync_in_flight = connection.clock_sync_in_flight;
    out.clock_sync_message = connection.clock_sync_message;
    out.last_error = connection.last_error;
    return out;
}

}  // namespace tessnet_monitor::model
