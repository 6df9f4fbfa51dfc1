#pragma once

// The endpoint-management requests as the desktop commands and the HTTP routes reach them:
// features, the topic catalog and subscriptions, runtime logs. Each ends with a fresh
// snapshot or one error text; the topic requests answer as soon as they are published.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet_monitor/model/config/topic_subscription_request.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/types/operations/runtime_logs/runtime_logs.hpp"

namespace tessnet_monitor::services::requests {

using SnapshotOr = model::ReplyOr<model::TessnetMonitorSnapshot>;

boost::asio::awaitable<SnapshotOr> tessnet_monitor_request_feature_list_inner(model::SharedMonitorState state,
                                                                              std::string connection_id);
boost::asio::awaitable<SnapshotOr> tessnet_monitor_request_feature_detail_inner(model::SharedMonitorState state,
                                                                                std::string connection_id,
                                                                                std::string feature_name);
boost::asio::awaitable<SnapshotOr> tessnet_monitor_request_feature_start_inner(model::SharedMonitorState state,
                                                                               std::string connection_id,
                                                                               std::string feature_name);
boost::asio::awaitable<SnapshotOr> tessnet_monitor_request_feature_stop_inner(model::SharedMonitorState state,
                                                                              std::string connection_id,
                                                                              std::string feature_name);

// One stream-catalog request (none while one is in flight), then the snapshot.
SnapshotOr tessnet_monitor_request_topic_list_inner(model::MonitorState& state, const std::string& connection_id);

// In this order, each step under its own hold of the lock: the topic's stream uid in the
// current catalog; for a subscribe the telemetry profile, and the visual profile for a
// visual topic; the type name ("unknown" once the topic has left the catalog); the wall
// clock; the publish (its status recorded as "subscription request sent"). Then the
// snapshot, without waiting for the endpoint's status reply.
SnapshotOr tessnet_monitor_request_topic_subscription_inner(model::MonitorState& state,
                                                            const model::TessnetTopicSubscriptionRequest& request);

boost::asio::awaitable<SnapshotOr> tessnet_monitor_request_runtime_log_list_inner(model::SharedMonitorState state,
                                                                                  std::string connection_id);
boost::asio::awaitable<SnapshotOr> tessnet_monitor_request_runtime_log_read_inner(
    model::SharedMonitorState state, model::types::operations::runtime_logs::TessnetRuntimeLogReadRequest request);

}  // namespace tessnet_monitor::services::requests
