/*
 * Publishes requests to a device and notes each one as pending, so that its answer can be matched
 * by message id later. The public functions differ only in target, family, lifetime, precondition
 * and the table that keeps the record; all go through one shared template. The callers hold the
 * state's lock for the whole call. A request that is refused or fails to publish returns an error
 * and leaves no pending record.
 */
#include "tessnet_monitor/runtime/publishing_requests.hpp"

#include "tessnet_monitor/protocol/families.hpp"

#include "tessnet_monitor/protocol/core.hpp"

namespace tessnet_monitor::runtime {

namespace {

using model::ConnectionContext;
using tessnet::v2::Target;
using tessnet::v2::TypeRef;

using protocol::kFamilyConfiguration;
using protocol::kFamilyDirectory;
using protocol::kFamilyLog;
using protocol::kFamilyRpc;
using protocol::kFamilyStream;
constexpr std::uint8_t kRpcRequest = 1;
constexpr std::uint8_t kStreamSubscribe = 3;

// The shared steps: look-up (and the publisher's check), envelope, publish, then
// `registered(connection, handle)` under the same lock. The check returns an error text or
// nothing.
template <class Check, class Registered>
Published<MessageHandle> publish_registered(TessnetMonitorInner& inner, const std::string& connection_id,
                                            std::optional<Target> target, const TypeRef& type,
                                            const PayloadBytes& payload, std::uint8_t family, std::uint8_t operation,
                                            std::uint32_t ttl_ms, Check check, Registered registered,
                                            std::string_view unknown = {}) {
    // The iterator is kept for the rest of the function: the check, the default target and the
    // registration all use this one look-up.
    auto found = inner.connections.find(connection_id);
    if (found == inner.connections.end()) {
        // A caller may give its own wording for a missing connection; an empty text selects the
        // usual one, built from the id.
        return unknown.empty() ? unknown_connection(connection_id) : std::string(unknown);
    }
    // The check comes before anything is sent, so a refusal changes neither the connection nor its
    // tables.
    if (std::optional<std::string> refused = check(found->second)) return std::move(*refused);
    // Without an explicit target the request goes to the endpoint of the connection itself.
    Target to = target ? std::move(*target) : Target::endpoint({found->second.endpoint_uid});
    // Publishing has to come before registering, because the message id that keys the record is
    // only known from the returned handle. Since the lock is held across both, nobody else who
    // takes it can see the request sent but not yet recorded.
    auto handle = publish_envelope(inner, connection_id,
                                   {std::move(to), type, payload, "", 0, ttl_ms, 1, family, operation});
    // Returns the error before registered runs, so status fields and the last error stay as they
    // were.
    if (!handle) return handle;
    // publish_envelope never removes a connection, so the look-up still holds.
    registered(found->second, *handle);
    return handle;
}

// For requests that set no condition of their own beyond an existing connection.
constexpr auto kNoCheck = [](const ConnectionContext&) -> std::optional<std::string> { return std::nullopt; };

}  // namespace

Published<MessageHandle> publish_feature_request_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                        Target target, const TypeRef& type,
                                                        const PayloadBytes& payload,
                                                        model::PendingFeatureRequest record) {
    return publish_registered(inner, connection_id, std::move(target), type, payload, kFamilyRpc, kRpcRequest,
                              kRequestTtlMs, kNoCheck, [&](ConnectionContext& c, const MessageHandle& h) {
                                  // Only a request for the feature list puts the list into loading
                                  // and clears its old error; other feature requests leave both
                                  // alone. The type name must be read here, before the record is
                                  // moved into the table below.
                                  if (record.expected_type_name == "FeatureListResponse") {
                                      c.feature_status = "LOADING";
                                      c.feature_error.reset();
                                  }
                                  c.last_error.reset();
                                  c.pending_features.insert_or_assign(h.message_id, std::move(record));
                              });
}

// Sends an attachment request to the connection's own endpoint. The optional completion is moved
// into the pending record only after publishing succeeded; on a refusal it is not stored and the
// caller gets the error text instead.
Published<MessageHandle> publish_attachment_request_locked(
    TessnetMonitorInner& inner, const std::string& connection_id, std::uint8_t operation, const PayloadBytes& payload,
    std::optional<model::Completion<model::Acknowledged>> completion) {
    const TypeRef type = protocol::core_type("attachment_request");
    return publish_registered(
        inner, connection_id, std::nullopt, type, payload, kFamilyDirectory, operation, kRequestTtlMs,
        [](const ConnectionContext& c) -> std::optional<std::string> {
            // The text says that the device connection is down and asks to reconnect and try
            // again.
            if (!c.is_active()) return "设备连接已中断，请重新连接后重试。";
            return std::nullopt;
        },
        [&](ConnectionContext& c, const MessageHandle& h) {
            c.last_error.reset();
            // The record keeps the number after the sent operation, so 1 is stored as 2. The cast
            // is required: the sum is an int, and braces do not allow it to narrow silently.
            c.pending_attachments.insert_or_assign(
                h.message_id, model::PendingAttachmentRequest{std::move(completion),
                                                              static_cast<std::uint8_t>(operation + 1)});
        });
}

// The expected session guards against a reconnect between preparing a request and sending it, as
// the connection id alone would still match. Without one, only the active state is required.
Published<MessageHandle> publish_configuration_request_locked(
    TessnetMonitorInner& inner, const std::string& connection_id, std::optional<std::uint64_t> expected_session_id,
    std::uint8_t operation, std::string_view type_name, const PayloadBytes& payload,
    model::PendingConfigurationRequest record) {
    const TypeRef type = protocol::core_type(type_name);
    return publish_registered(
        inner, connection_id, std::nullopt, type, payload, kFamilyConfiguration, operation, kRequestTtlMs,
        [&](const ConnectionContext& c) -> std::optional<std::string> {
            // With 3 expected and the connection already in session 4 the request is refused, even
            // if the connection is active.
            if ((expected_session_id && *expected_session_id != c.session_id) || !c.is_active()) {
                return "configuration session changed or disconnected before publish";
            }
            return std::nullopt;
        },
        [&](ConnectionContext& c, const MessageHandle& h) {
            // Set only once the request is out, so a failed publish does not leave the status
            // waiting for an answer.
            c.configuration_status = "REQUESTED";
            c.last_error.reset();
            c.pending_configuration.insert_or_assign(h.message_id, std::move(record));
        });
}

// Unlike the configuration request, this one does not ask for an active connection here; whether
// it can be sent is left to publish_envelope.
Published<MessageHandle> publish_runtime_log_request_locked(TessnetMonitorInner& inner,
                                                            const std::string& connection_id, std::uint8_t operation,
                                                            std::string_view type_name, const PayloadBytes& payload,
                                                            model::PendingRuntimeLogRequest record) {
    const TypeRef type = protocol::core_type(type_name);
    return publish_registered(inner, connection_id, std::nullopt, type, payload, kFamilyLog, operation,
                              kRequestTtlMs, kNoCheck, [&](ConnectionContext& c, const MessageHandle& h) {
                                  c.runtime_log_status = "REQUESTED";
                                  c.last_error.reset();
                                  c.pending_runtime_logs.insert_or_assign(h.message_id, std::move(record));
                              });
}

// Keeps its record with the shell session instead of the connection, and leaves the connection's
// last error untouched.
Published<MessageHandle> publish_shell_request_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                      Target target, const TypeRef& type, const PayloadBytes& payload,
                                                      model::PendingShellRequest record) {
    return publish_registered(
        inner, connection_id, std::move(target), type, payload, kFamilyRpc, kRpcRequest, kRequestTtlMs, kNoCheck,
        [&](ConnectionContext&, const MessageHandle& h) {
            // The subscript creates the shell session entry if the connection has none yet, so no
            // earlier set-up is needed.
            inner.shell_sessions[connection_id].pending_requests.insert_or_assign(h.message_id, std::move(record));
        },
        "unknown TessNet connection");
}

Published<MessageHandle> publish_shell_subscription_locked(TessnetMonitorInner& inner,
                                                           const std::string& connection_id, std::string stream_uid) {
    // Encoded before the connection is looked up, so a stream uid that cannot be encoded is
    // reported first, even for an unknown connection.
    auto payload = protocol::encode_stream_subscription(stream_uid, kShellOutputRateHz, kShellOutputMaxBytes);
    if (!payload) return std::string(protocol::describe(payload.error()));
    const TypeRef type = protocol::core_type("stream.subscription");
    return publish_registered(
        inner, connection_id, std::nullopt, type, *payload, kFamilyStream, kStreamSubscribe, kRequestTtlMs, kNoCheck,
        [&](ConnectionContext& c, const MessageHandle& h) {
            // The record repeats the rate and size limits that went into the payload. Both places
            // use the same constants and have to stay equal, or the record would describe a
            // subscription that was never asked for.
            model::PendingTopicSubscriptionRequest record;
            // The uid can be moved only now, as the payload was already encoded from it.
            record.stream_uid = std::move(stream_uid);
            record.type_name = "ShellOutput";
            record.requested_at_ms = inner.now_ms();
            record.max_rate_hz = kShellOutputRateHz;
            record.max_payload_bytes = kShellOutputMaxBytes;
            record.subscribe = true;
            c.pending_topic_subscriptions.insert_or_assign(h.message_id, std::move(record));
        },
        "unknown TessNet connection");
}

namespace {

// Shared by the requests whose pending tables belong to the whole state instead of one connection.
// The table is passed by reference and must live in the same inner state, under the same lock.
template <class Record, class Table>
Published<MessageHandle> publish_session_keyed(TessnetMonitorInner& inner, const std::string& connection_id,
                                               Target target, const TypeRef& type, const PayloadBytes& payload,
                                               std::uint32_t ttl_ms, Record record, Table& table) {
    return publish_registered(inner, connection_id, std::move(target), type, payload, kFamilyRpc, kRpcRequest, ttl_ms,
                              kNoCheck, [&](ConnectionContext&, const MessageHandle& h) {
                                  // The session id from the handle is part of the key, so equal
                                  // message ids from two sessions of one connection id stay two
                                  // entries. With the message id alone, the later one would
                                  // overwrite the earlier.
                                  table.insert_or_assign(SessionRequestKey{connection_id, h.session_id, h.message_id},
                                                         std::move(record));
                              });
}

}  // namespace

// The one request here with its own lifetime, kFcLogTtlMs, in place of the common kRequestTtlMs.
Published<MessageHandle> publish_fc_log_request_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                       Target target, const TypeRef& type, const PayloadBytes& payload,
                                                       model::PendingFcLogRequest record) {
    return publish_session_keyed(inner, connection_id, std::move(target), type, payload, kFcLogTtlMs,
                                 std::move(record), inner.pending_fc_log);
}

// A missing connection is reported with the usual text, since the session-keyed requests pass no
// wording of their own.
Published<MessageHandle> publish_planner_request_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                        Target target, const TypeRef& type,
                                                        const PayloadBytes& payload,
                                                        model::PendingPlannerRequest record) {
    return publish_session_keyed(inner, connection_id, std::move(target), type, payload, kRequestTtlMs,
                                 std::move(record), inner.pending_planner);
}

// The record enters pending_mapping only after a successful publish, so a caller that gets an
// error has nothing to remove.
Published<MessageHandle> publish_mapping_request_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                        Target target, const TypeRef& type,
                                                        const PayloadBytes& payload,
                                                        model::PendingMappingRequest record) {
    return publish_session_keyed(inner, connection_id, std::move(target), type, payload, kRequestTtlMs,
                                 std::move(record), inner.pending_mapping);
}

}  // namespace tessnet_monitor::runtime
