#pragma once

// Subscribing endpoint streams: the operator's topic subscriptions (tracked, shown in the
// connection's topic-subscription list), the monitor's own standard subscriptions of each
// attached vehicle and of the endpoint's host-system stream. Every request registers a
// pending record under its message id; the status reply or the snapshot's expiry ends it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::runtime {

struct StandardStream {
    std::string_view name;
    float max_rate_hz;
    std::uint32_t max_payload_bytes;
};

// In the order they are subscribed. "localization" follows the vehicle's localization
// selection instead of its own name.
inline constexpr std::array<StandardStream, 11> kStandardStreams{{
    {"camera_status", 1.0F, 65536},
    {"flight_control_state", 10.0F, 16384},
    {"localization", 10.0F, 65536},
    {"uav_control_state", 10.0F, 16384},
    {"ugv_control_state", 10.0F, 16384},
    {"uav_planning_state", 5.0F, 16384},
    {"ugv_planning_state", 5.0F, 16384},
    {"formation_state", 10.0F, 16384},
    {"mapping_state", 2.0F, 16384},
    {"gimbal_state", 5.0F, 4096},
    {"status_summary", 5.0F, 16384},
}};
inline constexpr std::uint32_t kOdomStatePayloadBytes = 8192;  // an OdomState 2.9 selection

namespace topic_subscriptions {

// Publishes the request and registers it, under the lock from look-up to registration.
// `request.previously_subscribed` is filled in here.
Published<MessageHandle> publish_subscription(model::MonitorState& state, const std::string& connection_id,
                                              model::PendingTopicSubscriptionRequest request);
Published<MessageHandle> publish_topic_subscription(model::MonitorState& state, const std::string& connection_id,
                                                    model::PendingTopicSubscriptionRequest request);
// Untracked, the topic as both stream uid and name.
Published<MessageHandle> publish_standard_subscription(model::MonitorState& state, const std::string& connection_id,
                                                       std::string topic, float max_rate_hz,
                                                       std::uint32_t max_payload_bytes);

// Under the lock: the connection's stream is neither confirmed nor asked for already, so a
// subscription of it is worth sending. A catalog arrives every few seconds: without this
// each one would subscribe the same streams again.
bool wanted_locked(const model::ConnectionContext& connection, const std::string& stream_uid);

}  // namespace topic_subscriptions

// The standard streams of one vehicle that the connection's catalog lists and that are
// neither confirmed nor asked for already. Stops at the first failed request (logged).
Published<void> subscribe_standard_streams(model::MonitorState& state, const std::string& connection_id,
                                           const std::string& entity_uid);

// "<endpoint uid>.host_system" at 1 Hz.
Published<void> subscribe_host_system(model::MonitorState& state, const std::string& connection_id);

}  // namespace tessnet_monitor::runtime
