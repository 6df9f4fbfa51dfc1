/*
 * Plain value types that carry one built snapshot from the monitor's state to its JSON form. The
 * builder functions fill the structs, and the describe overload beside each struct binds a member
 * to its written key, so a value goes from state to struct to record writer without logic here. A
 * new member needs three matching edits: the struct, its describe list and the code that fills it;
 * a member left out of describe still takes part in the defaulted equality but is not written.
 * Keys are written in the order of the describe list, which the tests compare exactly.
 */
#pragma once

// What the monitor shows of one protocol connection, of one entity it carries, and of one
// control-authority lease of a vehicle. Copies made for one snapshot; written only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/capabilities/flight_capabilities.hpp"
#include "tessnet_monitor/model/capabilities/vehicle_attributes.hpp"
#include "tessnet_monitor/model/features/feature_detail.hpp"
#include "tessnet_monitor/model/features/host_system.hpp"
#include "tessnet_monitor/model/link_health/connection_state.hpp"
#include "tessnet_monitor/model/topics/topic_records.hpp"
#include "tessnet_monitor/model/topics/visual_sample_record.hpp"
#include "tessnet_monitor/model/types/configuration/snapshots.hpp"
#include "tessnet_monitor/model/types/configuration/values.hpp"
#include "tessnet_monitor/model/types/endpoint_business/relocalization.hpp"
#include "tessnet_monitor/model/types/operations/runtime_logs/runtime_logs.hpp"
#include "tessnet_monitor/model/types/team/team.hpp"

namespace tessnet_monitor::model {

// Filled from one vehicle context. Several members are derived from the same source rather than
// copied: the vehicle kind comes from agent_type, while the agent id, team, airframe name, system
// mode and swarm mode are read out of the attributes. The raw attributes and capabilities are kept
// beside the derived values, so a reader can see what a derived value was based on.
struct TessnetManagedEntitySnapshot {
    std::string vehicle_key;
    std::string connection_id;
    std::string entity_uid;
    std::string agent_type;
    std::string vehicle_kind;  // "uav", "ugv" or "unknown"
    // Zero also stands for a missing, malformed or overflowing attribute, so 0 does not prove that
    // the entity reported an id of 0.
    std::uint32_t agent_id = 0;
    // managed_entity_snapshot leaves this at its default, so a snapshot it builds has the role
    // "vehicle".
    std::string role = "vehicle";
    std::vector<std::uint32_t> group_ids;  // no endpoint reports groups
    std::optional<types::team::TessnetTeamIdentitySnapshot> team;
    std::string display_name;
    std::string hardware_id;
    std::string airframe_display_name;
    // Copied whole, including the entries that the derived members were read from.
    std::map<std::string, std::string> attributes;
    TessnetSystemMode system_mode = TessnetSystemMode::unknown;
    bool swarm_mode = false;
    std::vector<std::string> capabilities;
    TessnetFlightCapabilitiesSnapshot flight_capabilities;
    // Derived from the capabilities list above when the entity is built, so the two agree only as
    // long as neither is changed afterwards.
    TessnetUgvCapabilitiesSnapshot ugv_capabilities;
    std::string availability;
    bool attached = false;
    bool operator==(const TessnetManagedEntitySnapshot&) const = default;
};

// Mixes two clocks on purpose. The remaining time is a difference on the monotonic clock, so a
// correction of the wall clock cannot stretch or shorten it, while the two "at" times are
// wall-clock stamps copied unchanged from the lease. After expiry the remaining time is 0 but the
// stamps stay, so a reader can still tell when the lease ended.
struct TessnetAuthorityLeaseSnapshot {
    std::string scope;
    std::string state;
    std::uint32_t lease_ttl_ms = 0;
    // Whole milliseconds, rounded down: with 0.6 ms left this already reads 0 although the lease
    // has not yet expired.
    std::uint64_t remaining_ms = 0;  // on the monotonic clock; 0 once expired
    std::uint64_t renew_at_ms = 0;
    std::uint64_t expires_at_ms = 0;
    std::uint16_t reason_code = 0;
    std::string detail;
    std::string last_operation;
    std::uint64_t last_correlation_id = 0;
    std::uint32_t failure_count = 0;
    bool pending = false;
    // Starts true, so a lease record that nobody has filled in does not pass for a confirmed one.
    bool requires_revalidation = true;
    bool operator==(const TessnetAuthorityLeaseSnapshot&) const = default;
};

// One connection as seen at one instant. Optional members separate "not known" from a real zero or
// false and are written as null when empty, whereas status texts start at "WAIT" or
// "not_attempted" so that a connection without results still shows a readable state. Ages are
// counted back from the instant of the build, so they do not grow while the snapshot is held.
struct TessnetConnectionSnapshot {
    std::string connection_id;
    std::string endpoint_uid;
    std::string peer_id;
    std::uint64_t session_id = 0;
    std::string remote_ip;
    std::uint16_t remote_tcp_port = 0;
    // A default-built record is not in service: the gates for startup queue, team functions and
    // relocalization need an active connection.
    ConnectionState state = ConnectionState::handshaking;
    bool visual_lane_ready = false;
    // Computed when the snapshot is built: the runtime's word on the session's profiles
    // and what the endpoint advertised for it.
    bool shell_profile_supported = false;
    bool startup_queue_supported = false;
    bool team_mode_supported = false;
    // Holds a value only when the attached vehicles that are not offline agree. Two vehicles
    // reporting "true" and "false", or one reporting nothing, leave it empty, which must not be
    // read as false.
    std::optional<bool> team_mode_enabled;
    bool team_goal_supported = false;
    bool team_demo_supported = false;
    bool relocalization_supported = false;
    // May hold a result even when relocalization_supported is false. The stored result is still
    // shown on an interrupted link or once it is too old, but with its pose marked as not valid.
    std::optional<types::endpoint_business::TessnetRelocalizationSnapshot> relocalization;
    bool manual_disconnect = false;
    std::uint32_t reconnect_attempt = 0;
    std::uint64_t next_reconnect_at_ms = 0;
    bool reconnect_in_progress = false;
    // Empty until something has been received. A receive stamp later than the build instant gives
    // 0, not a wrapped unsigned number.
    std::optional<std::uint64_t> last_inbound_age_ms;
    std::string last_inbound_family;
    std::uint64_t last_probe_sent_at_ms = 0;
    std::uint64_t last_probe_confirmed_at_ms = 0;
    // Empty once the confirming reply is more than 5000 ms old, so an old round trip is not shown
    // as the current one.
    std::optional<std::uint64_t> last_probe_rtt_ms;
    std::uint64_t inbound_payload_bytes_per_second = 0;
    std::uint64_t outbound_payload_bytes_per_second = 0;
    bool probe_pending = false;
    std::uint32_t liveness_failure_count = 0;
    std::uint64_t isolated_inbound_count = 0;
    LivenessCause liveness_cause = LivenessCause::none;
    std::string liveness_reason;
    std::string directory_revision;
    bool directory_refresh_pending = false;
    std::optional<std::string> primary_vehicle_key;
    std::vector<std::string> vehicle_keys;
    std::vector<std::string> attached_vehicle_keys;
    std::optional<TessnetHostSystemSnapshot> host_system;
    // True up to and including an age of 2500 ms; at 2501 ms the data is still shown with its age,
    // but no longer as fresh.
    bool host_system_fresh = false;
    std::optional<std::uint64_t> host_system_age_ms;
    std::optional<TessnetTopicListSnapshot> topic_list;
    std::vector<TessnetTopicSubscriptionSnapshot> topic_subscriptions;
    std::vector<TessnetTopicSampleSnapshot> topic_samples;
    std::vector<TessnetVisualSampleSnapshot> visual_samples;
    // A map is written as a JSON object even when it is empty, so readers can look up a key
    // without a null check.
    std::map<std::string, std::uint64_t> visual_streams_missing_since_ms;
    std::vector<std::string> feature_names;
    std::vector<TessnetFeatureDetail> feature_details;
    std::string feature_status = "WAIT";
    std::optional<std::string> feature_error;
    std::uint64_t feature_updated_at_ms = 0;
    std::vector<types::configuration::TessnetConfigResource> configuration_resources;
    std::map<std::string, std::vector<types::configuration::TessnetConfigFieldSchema>> configuration_fields;
    std::vector<types::configuration::TessnetConfigSnapshot> configuration_snapshots;
    std::vector<types::configuration::TessnetConfigSnapshot> configuration_candidate_snapshots;
    std::vector<types::configuration::TessnetConfigVariantDirectory> configuration_variant_directories;
    std::string configuration_status = "WAIT";
    std::optional<types::configuration::TessnetConfigEffects> configuration_effects;
    std::vector<types::configuration::TessnetConfigFieldError> configuration_errors;
    std::optional<std::string> configuration_outcome;
    std::vector<types::operations::runtime_logs::TessnetRuntimeLogSummary> runtime_logs;
    std::vector<types::operations::runtime_logs::TessnetRuntimeLogContent> runtime_log_contents;
    std::string runtime_log_status = "WAIT";
    std::string clock_sync_status = "not_attempted";
    bool clock_sync_in_flight = false;
    std::optional<std::string> clock_sync_message;
    std::optional<std::string> last_error;
    // Compares ages and rates too. Two snapshots of an unchanged connection taken at different
    // instants can therefore be unequal just because last_inbound_age_ms has moved on.
    bool operator==(const TessnetConnectionSnapshot&) const = default;
};

// The unnamed tag carries no data; its type alone picks the overload. Because the struct is the
// tag's template argument, argument-dependent lookup searches this namespace, so the overload has
// to stay in the namespace of the struct.
constexpr auto describe(vantor::record::type_tag<TessnetManagedEntitySnapshot>) {
    using R = TessnetManagedEntitySnapshot;
    using vantor::record::field;
    // Each pair is a written key and a member pointer. The keys are an outward contract: renaming
    // a C++ member is harmless as long as its string stays, while changing or moving a string
    // alters the output and fails the key-order test.
    return vantor::record::record<R>(
        "TessnetManagedEntitySnapshot", field("vehicleKey", &R::vehicle_key),
        field("connectionId", &R::connection_id), field("entityUid", &R::entity_uid),
        field("agentType", &R::agent_type), field("vehicleKind", &R::vehicle_kind), field("agentId", &R::agent_id),
        field("role", &R::role), field("groupIds", &R::group_ids), field("team", &R::team),
        field("displayName", &R::display_name), field("hardwareId", &R::hardware_id),
        field("airframeDisplayName", &R::airframe_display_name), field("attributes", &R::attributes),
        field("systemMode", &R::system_mode), field("swarmMode", &R::swarm_mode),
        field("capabilities", &R::capabilities), field("flightCapabilities", &R::flight_capabilities),
        field("ugvCapabilities", &R::ugv_capabilities), field("availability", &R::availability),
        field("attached", &R::attached));
}

constexpr auto describe(vantor::record::type_tag<TessnetAuthorityLeaseSnapshot>) {
    using R = TessnetAuthorityLeaseSnapshot;
    using vantor::record::field;
    // The "Ms" keys do not share one meaning: leaseTtlMs and remainingMs are durations, renewAtMs
    // and expiresAtMs are points in time. A reader should count down from remainingMs and not
    // subtract its own clock from expiresAtMs.
    return vantor::record::record<R>(
        "TessnetAuthorityLeaseSnapshot", field("scope", &R::scope), field("state", &R::state),
        field("leaseTtlMs", &R::lease_ttl_ms), field("remainingMs", &R::remaining_ms),
        field("renewAtMs", &R::renew_at_ms), field("expiresAtMs", &R::expires_at_ms),
        field("reasonCode", &R::reason_code), field("detail", &R::detail),
        field("lastOperation", &R::last_operation), field("lastCorrelationId", &R::last_correlation_id),
        field("failureCount", &R::failure_count), field("pending", &R::pending),
        field("requiresRevalidation", &R::requires_revalidation));
}

constexpr auto describe(vantor::record::type_tag<TessnetConnectionSnapshot>) {
    using R = TessnetConnectionSnapshot;
    using vantor::record::field;
    // The order follows the struct so that the two lists can be checked side by side. A forgotten
    // member would compile without complaint, and the test that compares the full key list catches
    // only a change in the keys, so extend this list and that one together with the struct.
    return vantor::record::record<R>(
        "TessnetConnectionSnapshot", field("connectionId", &R::connection_id),
        field("endpointUid", &R::endpoint_uid), field("peerId", &R::peer_id), field("sessionId", &R::session_id),
        field("remoteIp", &R::remote_ip), field("remoteTcpPort", &R::remote_tcp_port), field("state", &R::state),
        field("visualLaneReady", &R::visual_lane_ready),
        field("shellProfileSupported", &R::shell_profile_supported),
        field("startupQueueSupported", &R::startup_queue_supported),
        field("teamModeSupported", &R::team_mode_supported), field("teamModeEnabled", &R::team_mode_enabled),
        field("teamGoalSupported", &R::team_goal_supported), field("teamDemoSupported", &R::team_demo_supported),
        field("relocalizationSupported", &R::relocalization_supported),
        field("relocalization", &R::relocalization), field("manualDisconnect", &R::manual_disconnect),
        field("reconnectAttempt", &R::reconnect_attempt), field("nextReconnectAtMs", &R::next_reconnect_at_ms),
        field("reconnectInProgress", &R::reconnect_in_progress),
        field("lastInboundAgeMs", &R::last_inbound_age_ms), field("lastInboundFamily", &R::last_inbound_family),
        field("lastProbeSentAtMs", &R::last_probe_sent_at_ms),
        field("lastProbeConfirmedAtMs", &R::last_probe_confirmed_at_ms),
        field("lastProbeRttMs", &R::last_probe_rtt_ms),
        field("inboundPayloadBytesPerSecond", &R::inbound_payload_bytes_per_second),
        field("outboundPayloadBytesPerSecond", &R::outbound_payload_bytes_per_second),
        field("probePending", &R::probe_pending), field("livenessFailureCount", &R::liveness_failure_count),
        field("isolatedInboundCount", &R::isolated_inbound_count), field("livenessCause", &R::liveness_cause),
        field("livenessReason", &R::liveness_reason), field("directoryRevision", &R::directory_revision),
        field("directoryRefreshPending", &R::directory_refresh_pending),
        field("primaryVehicleKey", &R::primary_vehicle_key), field("vehicleKeys", &R::vehicle_keys),
        field("attachedVehicleKeys", &R::attached_vehicle_keys), field("hostSystem", &R::host_system),
        field("hostSystemFresh", &R::host_system_fresh), field("hostSystemAgeMs", &R::host_system_age_ms),
        field("topicList", &R::topic_list), field("topicSubscriptions", &R::topic_subscriptions),
        field("topicSamples", &R::topic_samples), field("visualSamples", &R::visual_samples),
        field("visualStreamsMissingSinceMs", &R::visual_streams_missing_since_ms),
        field("featureNames", &R::feature_names), field("featureDetails", &R::feature_details),
        field("featureStatus", &R::feature_status), field("featureError", &R::feature_error),
        field("featureUpdatedAtMs", &R::feature_updated_at_ms),
        field("configurationResources", &R::configuration_resources),
        field("configurationFields", &R::configuration_fields),
        field("configurationSnapshots", &R::configuration_snapshots),
        field("configurationCandidateSnapshots", &R::configuration_candidate_snapshots),
        field("configurationVariantDirectories", &R::configuration_variant_directories),
        field("configurationStatus", &R::configuration_status),
        field("configurationEffects", &R::configuration_effects),
        field("configurationErrors", &R::configuration_errors),
        field("configurationOutcome", &R::configuration_outcome), field("runtimeLogs", &R::runtime_logs),
        field("runtimeLogContents", &R::runtime_log_contents), field("runtimeLogStatus", &R::runtime_log_status),
        field("clockSyncStatus", &R::clock_sync_status), field("clockSyncInFlight", &R::clock_sync_in_flight),
        field("clockSyncMessage", &R::clock_sync_message), field("lastError", &R::last_error));
}

}  // namespace tessnet_monitor::model

// Placed at global scope with full type names, and after the describe overloads, so the field
// lists are already declared where the macro names the types.
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetManagedEntitySnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetAuthorityLeaseSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetConnectionSnapshot);
