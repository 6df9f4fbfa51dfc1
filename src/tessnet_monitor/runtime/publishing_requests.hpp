#pragma once

// The publishers of the requests that wait for a reply. Each runs wholly under the monitor
// lock: connection look-up, its checks, publish_envelope, registration of the pending
// record under the message id, status fields. The `_locked` forms are called by a holder
// of the lock (the request round trip); the others take the lock themselves. A publisher
// never waits and never retries; an error registers nothing and drops the record, which
// closes its one-shot channel.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::runtime {

using model::ConnectionRequestKey;
using model::PayloadBytes;
using model::SessionRequestKey;

// Feature RPC (6/1); an expected "FeatureListResponse" marks the features "LOADING".
Published<MessageHandle> publish_feature_request_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                        tessnet::v2::Target target, const tessnet::v2::TypeRef& type,
                                                        const PayloadBytes& payload,
                                                        model::PendingFeatureRequest record);
// Attach (3/4) or detach (3/6) on an ACTIVE connection the operator did not disconnect.
Published<MessageHandle> publish_attachment_request_locked(
    TessnetMonitorInner& inner, const std::string& connection_id, std::uint8_t operation, const PayloadBytes& payload,
    std::optional<model::Completion<model::Acknowledged>> completion);
// Configuration (7/caller's); an expected session must still be the connection's.
Published<MessageHandle> publish_configuration_request_locked(
    TessnetMonitorInner& inner, const std::string& connection_id, std::optional<std::uint64_t> expected_session_id,
    std::uint8_t operation, std::string_view type_name, const PayloadBytes& payload,
    model::PendingConfigurationRequest record);
// Runtime log (8/caller's): "log.list.request" with operation 1, "log.read.request" with 3.
Published<MessageHandle> publish_runtime_log_request_locked(TessnetMonitorInner& inner,
                                                            const std::string& connection_id, std::uint8_t operation,
                                                            std::string_view type_name, const PayloadBytes& payload,
                                                            model::PendingRuntimeLogRequest record);
// Remote shell request (6/1), kept in the connection's shell state.
Published<MessageHandle> publish_shell_request_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                      tessnet::v2::Target target, const tessnet::v2::TypeRef& type,
                                                      const PayloadBytes& payload, model::PendingShellRequest record);
// The output stream of an opened shell session (4/3, 20 Hz, 4096 bytes).
Published<MessageHandle> publish_shell_subscription_locked(TessnetMonitorInner& inner,
                                                           const std::string& connection_id, std::string stream_uid);
// Flight-controller log (6/1, 180000 ms), planner and mapping (6/1), by (connection, session, message).
Published<MessageHandle> publish_fc_log_request_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                       tessnet::v2::Target target, const tessnet::v2::TypeRef& type,
                                                       const PayloadBytes& payload, model::PendingFcLogRequest record);
Published<MessageHandle> publish_planner_request_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                        tessnet::v2::Target target, const tessnet::v2::TypeRef& type,
                                                        const PayloadBytes& payload,
                                                        model::PendingPlannerRequest record);
Published<MessageHandle> publish_mapping_request_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                        tessnet::v2::Target target, const tessnet::v2::TypeRef& type,
                                                        const PayloadBytes& payload,
                                                        model::PendingMappingRequest record);

// Takes the lock and runs one of the above.
template <class Locked, class... Args>
auto publish_request(model::MonitorState& state, Locked locked, const std::string& connection_id, Args&&... args) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        return locked(inner, connection_id, std::forward<Args>(args)...);
    });
}

inline constexpr std::uint32_t kFcLogTtlMs = 180000;
inline constexpr float kShellOutputRateHz = 20.0F;
inline constexpr std::uint32_t kShellOutputMaxBytes = 4096;

}  // namespace tessnet_monitor::runtime
