#pragma once

// Everything the monitor knows about one protocol connection, keyed by connection id.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tessnet/v2/message.hpp"
#include "tessnet/v2/type_ref.hpp"
#include "tessnet_monitor/model/features/feature_detail.hpp"
#include "tessnet_monitor/model/features/host_system.hpp"
#include "tessnet_monitor/model/link_health/connection_state.hpp"
#include "tessnet_monitor/model/link_health/link_health.hpp"
#include "tessnet_monitor/model/link_health/traffic_meter.hpp"
#include "tessnet_monitor/model/state/awaited_records.hpp"
#include "tessnet_monitor/model/state/configuration_layout.hpp"
#include "tessnet_monitor/model/state/live_view_session.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/model/state/received.hpp"
#include "tessnet_monitor/model/topics/topic_records.hpp"
#include "tessnet_monitor/model/topics/visual_sample_record.hpp"
#include "tessnet_monitor/shipment_compat/selection.hpp"
#include "tessnet_monitor/model/types/configuration/snapshots.hpp"
#include "tessnet_monitor/model/types/configuration/values.hpp"
#include "tessnet_monitor/model/types/operations/runtime_logs/runtime_logs.hpp"

namespace tessnet_monitor::model {

struct ConnectionContext {
    using Instant = std::chrono::steady_clock::time_point;

    // Link health starts at `created_at`; every other field has its value at connect.
    explicit ConnectionContext(Instant created_at) : link_health(created_at) {}

    std::string connection_id;
    std::string endpoint_uid;
    tessnet::v2::Peer peer;
    std::string remote_ip;
    LinkHealth link_health;
    TrafficMeter traffic;
    std::string directory_revision;
    std::string remote_agent_type = "endpoint";  // every connection is made as an endpoint
    std::optional<std::string> primary_vehicle_key;
    std::vector<std::string> vehicle_keys;
    std::vector<std::string> attached_vehicle_keys;
    std::optional<Received<TessnetHostSystemSnapshot>> host_system;
    std::optional<TessnetTopicListSnapshot> topic_list;

    // Stream bookkeeping of the catalog handling; no snapshot shows it, except that
    // relocalization support looks for "<endpoint uid>.relocalization_state" here.
    // The catalog's topic-to-stream table held the other way round, stream uid to topic name,
    // since every reader starts from a sample's stream uid; only the uid that wins each name
    // (the greatest of equal names) is in it.
    std::map<std::string, std::string> stream_topic_names;
    std::set<std::string> catalog_stream_uids;
    bool catalog_request_in_flight = false;
    std::uint64_t catalog_requested_at_ms = 0;
    std::uint64_t catalog_due_at_ms = 0;  // 0: a catalog request is due at once
    std::map<std::string, shipment_compat::Selection> localization_selections;  // by entity uid

    std::map<std::string, tessnet::v2::TypeRef> formation_stream_types;  // the formation-state streams
    // By the request's key, the stream uid (a topic name the operator gives is resolved to
    // its uid first); the record carries the topic name.
    std::map<std::string, TessnetTopicSubscriptionSnapshot> topic_subscriptions;
    std::map<std::uint64_t, PendingTopicSubscriptionRequest> pending_topic_subscriptions;
    std::set<std::string> subscribed_stream_uids;
    std::map<std::string, TessnetTopicSampleSnapshot> topic_samples;  // by stream uid
    std::map<std::string, VisualStreamBinding> visual_stream_bindings;
    std::map<std::string, TessnetVisualSampleSnapshot> visual_samples;
    std::map<std::string, std::uint64_t> visual_streams_missing_since_ms;

    std::vector<std::string> feature_names;
    std::map<std::string, TessnetFeatureDetail> feature_details;
    std::string feature_status = "WAIT";
    std::optional<std::string> feature_error;

    std::map<std::uint64_t, PendingAttachmentRequest> pending_attachments;
    std::map<std::uint64_t, PendingAuthorityRequest> pending_authority;
    std::map<std::uint64_t, PendingFeatureRequest> pending_features;
    std::map<std::uint64_t, PendingConfigurationRequest> pending_configuration;

    std::map<std::string, types::configuration::TessnetConfigResource> configuration_resources;
    std::map<std::string, std::vector<types::configuration::TessnetConfigFieldSchema>> configuration_fields;
    std::map<std::string, types::configuration::TessnetConfigSnapshot> configuration_snapshots;
    std::map<std::string, types::configuration::TessnetConfigSnapshot> configuration_candidate_snapshots;
    std::map<std::string, types::configuration::TessnetConfigVariantDirectory> configuration_variant_directories;
    std::string configuration_status = "WAIT";
    std::optional<types::configuration::TessnetConfigEffects> configuration_effects;
    std::vector<types::configuration::TessnetConfigFieldError> configuration_errors;
    std::optional<std::string> configuration_outcome;
    ConfigurationLayout configuration_layout = ConfigurationLayout::unverified;

    std::map<std::uint64_t, PendingRuntimeLogRequest> pending_runtime_logs;
    std::map<std::string, types::operations::runtime_logs::TessnetRuntimeLogSummary> runtime_logs;
    std::map<std::string, types::operations::runtime_logs::TessnetRuntimeLogContent> runtime_log_contents;
    std::string runtime_log_status = "WAIT";

    std::string clock_sync_status = "not_attempted";
    std::optional<std::string> clock_sync_message;
    std::optional<std::string> last_error;

    std::uint64_t session_id = 0;
    std::uint64_t next_reconnect_at_ms = 0;
    std::uint64_t feature_updated_at_ms = 0;
    std::uint32_t reconnect_attempt = 0;
    std::uint16_t remote_tcp_port = 0;
    ConnectionState state = ConnectionState::handshaking;
    bool closed = false;  // retired or disconnected by the operator
    bool visual_lane_ready = false;
    bool manual_disconnect = false;
    bool reconnect_in_progress = false;
    bool directory_refresh_pending = false;
    // Its directory listed more vehicles than a connection may hold, and that was logged.
    bool vehicle_limit_logged = false;
    bool clock_sync_in_flight = false;

    // ACTIVE and neither closed nor disconnected by the operator.
    bool is_active() const noexcept {
        return state == ConnectionState::active && !closed && !manual_disconnect;
    }
};

}  // namespace tessnet_monitor::model
