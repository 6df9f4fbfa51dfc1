/*
 * Sends a media request and registers who waits for its reply. The route is checked against the
 * connection's present state first, then the envelope is published, and only a successful publish
 * leaves a pending record for process_response to find.
 */
#include "tessnet_monitor/runtime/media/media_publishing.hpp"

namespace tessnet_monitor::runtime::media_publishing {

// A request of family 6 with operation 1 expects operation 2 back; one of family 9 with operation
// 3 expects 3.
std::uint8_t expected_reply_operation(std::uint8_t family, std::uint8_t operation) {
    constexpr std::uint8_t kRpcReply = 2;
    return family == kRpcFamily ? kRpcReply : operation;
}

Published<MessageHandle> publish_media_request(TessnetMonitorInner& inner, const MediaRoute& route,
                                               const MediaRequestSpec& spec, std::uint32_t ttl_ms,
                                               model::Completion<model::PayloadBytes> completion) {
    const auto found = inner.connections.find(route.connection_id);
    if (found == inner.connections.end()) return unknown_connection(route.connection_id);
    const model::ConnectionContext& connection = found->second;
    if (connection.state != model::ConnectionState::active) return std::string("media connection is recovering");
    // Without an expected session id this check is skipped and the request goes out on the current
    // session.
    if (route.expected_session_id && *route.expected_session_id != connection.session_id) {
        return std::string("media session route is stale");
    }
    const tessnet::v2::TypeRef type{kMediaProfile, spec.request_type, 1, 0};
    auto handle = publish_envelope(inner, route.connection_id,
                                   {tessnet::v2::Target::entity({route.entity_uid}), type, spec.payload, "", 0, ttl_ms,
                                    kMediaRequestQos, spec.family, spec.operation});
    if (!handle) return handle.error();
    // The message id exists only once the envelope is published, so the record cannot be stored
    // earlier. The caller's lock covers the gap, since process_response needs the same state to
    // look it up.
    inner.pending_media.insert_or_assign(
        model::ConnectionRequestKey{route.connection_id, handle->message_id},
        model::PendingMediaRequest{spec.vehicle_key, spec.reply_type, std::move(completion), spec.family,
                                   expected_reply_operation(spec.family, spec.operation)});
    return *handle;
}

}  // namespace tessnet_monitor::runtime::media_publishing
