/*
 * Turns a request to send into one runtime publish on a named connection, and returns the message
 * handle or an error text. publish_connection takes the monitor lock and calls
 * publish_connection_locked, which decides whether an action may go out and passes an envelope to
 * publish_envelope; that one finds the connection in the shared map, publishes with its peer and
 * session, and meters the payload. request_directory chains the same steps behind a uid lookup.
 * Code that already holds the lock goes through the functions that take TessnetMonitorInner.
 */
#include "tessnet_monitor/runtime/link_io.hpp"

#include "tessnet_monitor/protocol/families.hpp"

#include "tessnet/v2/runtime.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/v2_error.hpp"

namespace tessnet_monitor::runtime {

std::string unknown_connection(std::string_view connection_id) {
    return "unknown TessNet connection: " + std::string(connection_id);
}

Published<MessageHandle> publish_envelope(TessnetMonitorInner& inner, const std::string& connection_id,
                                          OutboundEnvelope envelope) {
    // A second reference, so the runtime outlives this call whatever happens to the state's.
    const std::shared_ptr<tessnet::v2::Runtime> runtime = inner.resources.runtime;
    // Tested before the lookup, so a stopped runtime is reported even for an id that is not in the
    // map.
    if (!runtime) return std::string("TessNet runtime stopped");
    const auto found = inner.connections.find(connection_id);
    if (found == inner.connections.end()) return unknown_connection(connection_id);
    const model::ConnectionContext& connection = found->second;
    // The envelope only borrows its type_ref, payload and channel, so whatever they point to must
    // stay alive until this call returns.
    auto handle = runtime->publish(connection.peer, connection.session_id, envelope.family, envelope.operation,
                                   envelope.target, envelope.type_ref, envelope.payload, envelope.correlation_id,
                                   envelope.ttl_ms, envelope.qos, envelope.channel);
    if (!handle) return v2_error(handle.error().code);
    // Looked up afresh, so metering does not depend on the earlier reference surviving the
    // publish. A failed publish has already returned and counts nothing.
    if (auto again = inner.connections.find(connection_id);
        again != inner.connections.end() && !again->second.manual_disconnect) {
        again->second.traffic.record_out(envelope.payload.size(), inner.now_ms());
    }
    return *handle;
}

Published<std::string> endpoint_uid(model::MonitorState& state, const std::string& connection_id) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) -> Published<std::string> {
        const auto found = inner.connections.find(connection_id);
        // Value and error are both texts here, so each says which it is.
        if (found == inner.connections.end()) {
            return Published<std::string>(boost::system::in_place_error, "unknown connection: " + connection_id);
        }
        // The result holds its own copy of the uid, which stays usable after the lock is released.
        return Published<std::string>(boost::system::in_place_value, found->second.endpoint_uid);
    });
}

Published<MessageHandle> publish_connection_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                   std::uint8_t family, std::uint8_t operation,
                                                   tessnet::v2::Target target, const tessnet::v2::TypeRef& type_ref,
                                                   std::span<const std::uint8_t> payload, std::uint64_t correlation_id,
                                                   std::uint32_t ttl_ms, std::string_view channel) {
    const auto found = inner.connections.find(connection_id);
    if (found == inner.connections.end()) return unknown_connection(connection_id);
    const model::ConnectionContext& connection = found->second;
    constexpr std::uint8_t kActionFamily = protocol::kFamilyAction;
    constexpr std::uint8_t kActionCancel = 3;
    // Only actions are held back, so a directory request still goes out while the connection is
    // not active. A cancel passes the state test but not manual_disconnect. The check and the
    // publish share one lock hold, so the state cannot change between them.
    if (family == kActionFamily &&
        (connection.manual_disconnect ||
         (connection.state != model::ConnectionState::active && operation != kActionCancel))) {
        return std::string("控制连接恢复中");
    }
    // Positional, in the order the fields are declared. Family and operation are both std::uint8_t
    // and stand side by side, so swapping them would still compile.
    return publish_envelope(inner, connection_id,
                            {std::move(target), type_ref, payload, channel, correlation_id, ttl_ms, 1, family,
                             operation});
}

Published<MessageHandle> publish_connection(model::MonitorState& state, const std::string& connection_id,
                                            std::uint8_t family, std::uint8_t operation,
                                            tessnet::v2::Target target, const tessnet::v2::TypeRef& type_ref,
                                            std::span<const std::uint8_t> payload, std::uint64_t correlation_id,
                                            std::uint32_t ttl_ms, std::string_view channel) {
    return model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        // Moves the captured target away, so this lambda is good for a single run.
        return publish_connection_locked(inner, connection_id, family, operation, std::move(target), type_ref, payload,
                                         correlation_id, ttl_ms, channel);
    });
}

OutboundEnvelope directory_request(const std::string& endpoint_uid) {
    // Static because the envelope keeps type_ref as a reference; a plain local would be gone once
    // the function returned.
    static const tessnet::v2::TypeRef kType = protocol::core_type("entity_directory");
    constexpr std::uint8_t kDirectoryRequest = 1;
    return {tessnet::v2::Target::endpoint({endpoint_uid}), kType, {}, "", 0, kDirectoryTtlMs, 1,
            protocol::kFamilyDirectory, kDirectoryRequest};
}

Published<void> request_directory(model::MonitorState& state, const std::string& connection_id) {
    // This takes and releases the lock before publish_connection takes it again. A connection
    // removed in between is reported by the second lookup, with the wording of unknown_connection.
    auto uid = endpoint_uid(state, connection_id);
    if (!uid) return uid.error();
    const OutboundEnvelope request = directory_request(*uid);
    // The request is const, so its target is copied here. Its qos is not passed on:
    // publish_connection_locked sets 1 itself.
    auto sent = publish_connection(state, connection_id, request.family, request.operation, request.target,
                                   request.type_ref, request.payload, request.correlation_id, request.ttl_ms,
                                   request.channel);
    if (!sent) return sent.error();
    // The message handle is dropped; success says that the publish was accepted, not that a reply
    // came.
    return {};
}

}  // namespace tessnet_monitor::runtime
