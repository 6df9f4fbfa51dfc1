/*
 * Holds the monitor's state as one flat struct whose defaults describe a stopped, unconnected
 * monitor, next to a constexpr table that pairs each member with its JSON key. The snapshot
 * builder fills the struct, and the record writers turn it into text or a JSON value through the
 * table, so the table's order is the order of the output. Struct and table are tied together only
 * by hand: a member needs an entry in both to reach a client.
 */
#pragma once

// The one record that describes the whole monitor to the console and to LAN clients. Built
// as an owned copy under the monitor lock and written after it is released; never read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/broadcast/shell_records.hpp"
#include "tessnet_monitor/model/config/discovery_device.hpp"
#include "tessnet_monitor/model/config/monitor_config.hpp"
#include "tessnet_monitor/model/snapshot/connection_snapshot.hpp"
#include "tessnet_monitor/model/snapshot/vehicle_snapshot.hpp"

namespace tessnet_monitor::model {

// Without a primary connection its blocks are empty or null; without a selected vehicle
// the vehicle blocks are null, their flags false and their ages null.
struct TessnetMonitorSnapshot {
    TessnetMonitorPublicConfig config;
    bool runtime_started = false;
    bool native_direct_control_renewal = false;
    // Stays false for a LOST or INTERRUPTED primary connection, and also for an ACTIVE one that
    // has been disconnected by hand.
    bool peer_ready = false;
    // Stricter than peer_ready: the selected vehicle must also have a usable lease, with more than
    // 15 s left, on the scope that fits its agent type.
    bool can_send_commands = false;
    std::string runtime_status = "STOPPED";
    std::string session_state = "IDLE";
    std::string authority_state = "WAIT";
    // Derived from the primary connection's state: ACTIVE gives UP, INTERRUPTED gives DEGRADED,
    // DISCONNECTED and LOST give DOWN, and the remaining states give WAIT.
    std::string link_state = "WAIT";
    // "-" means there is no endpoint to show, so the endpoint texts are never null. Without a
    // primary connection the configured address and ports are used where they are set.
    std::string remote_endpoint = "-";
    std::string listen_endpoint = "-";
    std::string udp_bind_endpoint = "-";
    std::string udp_target_endpoint = "-";
    std::string peer_id;
    std::string remote_agent_type = "endpoint";
    std::uint32_t remote_agent_id = 0;
    std::uint64_t session_id = 0;
    // Absence is written as null here, whereas last_note is a plain string and is written as text
    // even when it is empty.
    std::optional<std::string> last_error;
    std::string last_note;
    std::vector<TessnetDiscoveryDevice> discovered_devices;
    // Lists connections that are still shaking hands too, so it can be non-empty while no
    // connection is primary and session_state is IDLE.
    std::vector<TessnetConnectionSnapshot> connections;
    std::vector<TessnetVehicleSnapshot> vehicles;
    // Connection id and vehicle id joined by "::", such as "a::uav-1". The builder may replace a
    // key that no longer names a vehicle, and it stores the result back in the monitor state.
    std::optional<std::string> selected_vehicle_key;
    std::optional<std::string> active_authority_vehicle_key;
    std::optional<TessnetVehicleTelemetry> vehicle_telemetry;
    // Data up to and including 2500 ms old counts as fresh. At 2501 ms the flag turns false, but
    // the block and its age are still reported.
    bool telemetry_fresh = false;
    std::optional<std::uint64_t> telemetry_age_ms;
    std::optional<TessnetLocalOdomSnapshot> local_odom;
    // Needs a carrying link as well as recent data, so it can be false while the same vehicle's
    // entry in vehicles reports its odometry as fresh.
    bool local_odom_fresh = false;
    std::optional<std::uint64_t> local_odom_age_ms;
    // The count and the rate below are plain numbers, so without a vehicle they read 0 where the
    // ages read null.
    std::uint64_t local_odom_received_count = 0;
    float local_odom_rate_hz = 0;
    std::optional<TessnetUavControlStateSnapshot> uav_control_state;
    std::optional<TessnetUgvControlStateSnapshot> ugv_control_state;
    bool uav_control_state_fresh = false;
    std::optional<std::uint64_t> uav_control_state_age_ms;
    bool ugv_control_state_fresh = false;
    std::optional<std::uint64_t> ugv_control_state_age_ms;
    // This block, planning_state and formation_state have no fresh flag or age beside them in this
    // record, unlike their neighbours.
    std::optional<TessnetFlightControlStateSnapshot> flight_control_state;
    std::optional<TessnetUavPlanningStateSnapshot> planning_state;
    std::optional<TessnetUgvPlanningStateSnapshot> ugv_planning_state;
    bool ugv_planning_state_fresh = false;
    std::optional<std::uint64_t> ugv_planning_state_age_ms;
    std::optional<types::operations::formation::TessnetFormationStateSnapshot> formation_state;
    std::optional<TessnetMappingStateSnapshot> mapping_state;
    bool mapping_state_fresh = false;
    std::optional<std::uint64_t> mapping_state_age_ms;
    std::vector<types::operations::events::TessnetActionStateSnapshot> action_states;
    std::optional<TessnetHostSystemSnapshot> host_system;
    bool host_system_fresh = false;
    std::optional<std::uint64_t> host_system_age_ms;
    // True when the selected vehicle is armed and its pose is more than 0.25 m up. Without a pose
    // it stays false, armed or not.
    bool takeoff_confirmed = false;
    std::optional<TessnetTopicListSnapshot> topic_list;
    std::vector<TessnetTopicSubscriptionSnapshot> topic_subscriptions;
    std::vector<TessnetTopicSampleSnapshot> topic_samples;
    std::vector<TessnetVisualSampleSnapshot> visual_samples;
    std::vector<types::configuration::TessnetConfigResource> configuration_resources;
    // An empty map is written as {} where the lists around it are written as []. Being a std::map,
    // it iterates in key order, whatever order the entries arrived in.
    std::map<std::string, std::vector<types::configuration::TessnetConfigFieldSchema>> configuration_fields;
    std::vector<types::configuration::TessnetConfigSnapshot> configuration_snapshots;
    // Has the same type as configuration_snapshots, so the compiler would accept the two member
    // pointers swapped in the table. Only the key text tells them apart.
    std::vector<types::configuration::TessnetConfigSnapshot> configuration_candidate_snapshots;
    std::vector<types::configuration::TessnetConfigVariantDirectory> configuration_variant_directories;
    // Taken from the primary connection. A READY status on a connection that is still shaking
    // hands does not show here, and the value stays WAIT.
    std::string configuration_status = "WAIT";
    std::optional<types::configuration::TessnetConfigEffects> configuration_effects;
    std::vector<types::configuration::TessnetConfigFieldError> configuration_errors;
    std::optional<std::string> configuration_outcome;
    std::vector<types::operations::runtime_logs::TessnetRuntimeLogSummary> runtime_logs;
    std::vector<types::operations::runtime_logs::TessnetRuntimeLogContent> runtime_log_contents;
    std::string runtime_log_status = "WAIT";
    // Sessions whose connection no longer exists are left out by the builder.
    std::vector<TessnetShellSessionSnapshot> shell_sessions;
    std::vector<types::operations::events::TessnetMonitorLogEntry> logs;
    std::vector<types::operations::events::TessnetMonitorEventEntry> events;
    // Compares member by member, so each nested type must be comparable too. A NaN in any float
    // member makes a snapshot unequal even to its own copy.
    bool operator==(const TessnetMonitorSnapshot&) const = default;
};

// The unnamed tag argument only selects this overload by type. Its template argument lets
// argument-dependent lookup find the function in this namespace, so it has to stay in the same
// namespace as the struct.
constexpr auto describe(vantor::record::type_tag<TessnetMonitorSnapshot>) {
    using R = TessnetMonitorSnapshot;
    using vantor::record::field;
    // Keys come out in the order of these entries. A member that is missing here still compiles
    // but never reaches the output. A new entry also has to be added to the key list, the count of
    // 71 and the fresh text in the snapshot test.
    return vantor::record::record<R>(
        "TessnetMonitorSnapshot", field("config", &R::config), field("runtimeStarted", &R::runtime_started),
        field("nativeDirectControlRenewal", &R::native_direct_control_renewal),
        field("peerReady", &R::peer_ready), field("canSendCommands", &R::can_send_commands),
        field("runtimeStatus", &R::runtime_status), field("sessionState", &R::session_state),
        field("authorityState", &R::authority_state), field("linkState", &R::link_state),
        field("remoteEndpoint", &R::remote_endpoint), field("listenEndpoint", &R::listen_endpoint),
        field("udpBindEndpoint", &R::udp_bind_endpoint), field("udpTargetEndpoint", &R::udp_target_endpoint),
        field("peerId", &R::peer_id), field("remoteAgentType", &R::remote_agent_type),
        field("remoteAgentId", &R::remote_agent_id), field("sessionId", &R::session_id),
        field("lastError", &R::last_error), field("lastNote", &R::last_note),
        field("discoveredDevices", &R::discovered_devices), field("connections", &R::connections),
        field("vehicles", &R::vehicles), field("selectedVehicleKey", &R::selected_vehicle_key),
        field("activeAuthorityVehicleKey", &R::active_authority_vehicle_key),
        field("vehicleTelemetry", &R::vehicle_telemetry), field("telemetryFresh", &R::telemetry_fresh),
        field("telemetryAgeMs", &R::telemetry_age_ms), field("localOdom", &R::local_odom),
        field("localOdomFresh", &R::local_odom_fresh), field("localOdomAgeMs", &R::local_odom_age_ms),
        field("localOdomReceivedCount", &R::local_odom_received_count),
        field("localOdomRateHz", &R::local_odom_rate_hz), field("uavControlState", &R::uav_control_state),
        field("ugvControlState", &R::ugv_control_state),
        field("uavControlStateFresh", &R::uav_control_state_fresh),
        field("uavControlStateAgeMs", &R::uav_control_state_age_ms),
        field("ugvControlStateFresh", &R::ugv_control_state_fresh),
        field("ugvControlStateAgeMs", &R::ugv_control_state_age_ms),
        field("flightControlState", &R::flight_control_state), field("planningState", &R::planning_state),
        field("ugvPlanningState", &R::ugv_planning_state),
        field("ugvPlanningStateFresh", &R::ugv_planning_state_fresh),
        field("ugvPlanningStateAgeMs", &R::ugv_planning_state_age_ms),
        field("formationState", &R::formation_state), field("mappingState", &R::mapping_state),
        field("mappingStateFresh", &R::mapping_state_fresh), field("mappingStateAgeMs", &R::mapping_state_age_ms),
        field("actionStates", &R::action_states), field("hostSystem", &R::host_system),
        field("hostSystemFresh", &R::host_system_fresh), field("hostSystemAgeMs", &R::host_system_age_ms),
        field("takeoffConfirmed", &R::takeoff_confirmed), field("topicList", &R::topic_list),
        field("topicSubscriptions", &R::topic_subscriptions), field("topicSamples", &R::topic_samples),
        field("visualSamples", &R::visual_samples), field("configurationResources", &R::configuration_resources),
        field("configurationFields", &R::configuration_fields),
        field("configurationSnapshots", &R::configuration_snapshots),
        field("configurationCandidateSnapshots", &R::configuration_candidate_snapshots),
        field("configurationVariantDirectories", &R::configuration_variant_directories),
        field("configurationStatus", &R::configuration_status),
        field("configurationEffects", &R::configuration_effects),
        field("configurationErrors", &R::configuration_errors),
        field("configurationOutcome", &R::configuration_outcome), field("runtimeLogs", &R::runtime_logs),
        field("runtimeLogContents", &R::runtime_log_contents), field("runtimeLogStatus", &R::runtime_log_status),
        field("shellSessions", &R::shell_sessions), field("logs", &R::logs), field("events", &R::events));
}

}  // namespace tessnet_monitor::model

// Stands outside the namespace and after the table, so the type is named in full and its
// description is already visible.
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetMonitorSnapshot);
