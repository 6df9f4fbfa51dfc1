/*
 * Turns a publish call into an encoded frame on a connection's queue, and answers questions about
 * sessions and entities. publish fills an envelope and passes it to send, which checks the
 * session's profiles, picks a connection, encodes and enqueues; the first step that fails decides
 * the error code. The session table, the entity list and the leases are read and changed here
 * under impl_->state_mutex, which each method takes for itself.
 */
#include "libtessnet_ffi/runtime/publish.hpp"

#include <algorithm>
#include <utility>
#include <set>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/lossy_lane.hpp"
#include "libtessnet_ffi/runtime/runtime_impl.hpp"

namespace tessnet::v2 {

// Operation, message id and payload are left out, so two messages that differ only in these share
// a key. The order of the uids counts: a,b and b,a give different keys.
std::string coalescing_key(const Envelope& e) {
    std::string key = std::to_string(e.session_id);
    key += ':';
    key += std::to_string(static_cast<unsigned>(e.family));
    key += ':';
    key += e.channel;
    key += ':';
    key += std::to_string(static_cast<unsigned>(e.target.kind));
    key += ':';
    for (const auto& uid : e.target.uids) {
        key += uid;
        key += ',';
    }
    key += ':';
    key += e.type.ns;
    key += ':';
    key += std::to_string(e.type.major);
    key += ':';
    key += std::to_string(e.type.minor);
    key += ':';
    key += e.type.name;
    return key;
}

std::uint16_t Runtime::publish(const std::string& peer_id, std::uint64_t session_id,
                               MessageFamily family, std::uint8_t operation,
                               const TargetSelector& target, const TypeRef& type,
                               ByteSpan payload, MessageHandle* handle,
                               std::uint64_t correlation_id, std::uint32_t ttl_ms, QosClass qos,
                               const std::string& channel) {
    Envelope e;
    e.qos = qos;
    e.family = family;
    e.operation = operation;
    e.session_id = session_id;
    // The id is taken before anything can fail, so a refused publish leaves a gap in the
    // numbering.
    e.message_id = impl_->next_message_id.fetch_add(1);
    e.correlation_id = correlation_id;
    e.source_uid = impl_->config.endpoint_uid;
    e.channel = channel;
    e.target = target;
    e.type = type;
    e.timestamp_ms = static_cast<std::uint64_t>(runtime_now_ms());
    e.ttl_ms = ttl_ms;
    // The payload travels beside the envelope, whose own payload stays empty, so the bytes are not
    // copied into it first.
    const std::uint16_t result = send(peer_id, e, payload);
    if (result == to_u16(ErrorCode::ok) && handle != nullptr) {
        *handle = {session_id, e.message_id, correlation_id};
    }
    return result;
}

std::uint16_t Runtime::send(const std::string& peer_id, const Envelope& envelope) {
    return send(peer_id, envelope, envelope.payload);
}

std::uint16_t Runtime::send(const std::string& peer_id, const Envelope& envelope,
                            ByteSpan payload) {
    // Session control passes whatever its type, and so does the core namespace in every family;
    // only the rest needs a negotiated profile.
    const bool gated = envelope.family != family::session_control &&
                       envelope.type.ns != kCoreNamespace;
    if (gated && !session_supports_profile(peer_id, envelope.session_id, envelope.type.ns,
                                           envelope.type.major, envelope.type.minor)) {
        return to_u16(ErrorCode::unsupported);
    }
    auto connection =
        runtime_connection_for_send(impl_.get(), peer_id, envelope.session_id, envelope.qos);
    if (!connection) return to_u16(ErrorCode::not_found);
    // Only class 2 replaces queued frames by key; the other classes hand over an empty one.
    std::string key = envelope.qos == 2 ? coalescing_key(envelope) : std::string();
    Bytes frame = take_frame_buffer(*connection);
    // Encoding comes before queueing, so an envelope the codec refuses never reaches the queue.
    if (!impl_->codec.encode_over(envelope, payload, true, &frame)) {
        return to_u16(ErrorCode::encode_error);
    }
    const bool accepted =
        runtime_enqueue(connection, std::move(frame), envelope.qos, std::move(key));
    if (!accepted) return to_u16(ErrorCode::rejected);
    return to_u16(ErrorCode::ok);
}

// All or nothing: one bad uid leaves the old entities and leases as they were. An empty list is
// valid and drops every lease.
std::uint16_t Runtime::set_entities(std::vector<EntityDescriptor> entities) {
    const bool valid = std::all_of(entities.begin(), entities.end(),
                                   [](const EntityDescriptor& e) { return valid_uid(e.uid); });
    if (!valid) return to_u16(ErrorCode::invalid_argument);
    std::lock_guard lock(impl_->state_mutex);
    std::set<std::string> uids;
    impl_->entity_uids.clear();
    for (const auto& entity : entities) {
        uids.insert(entity.uid);
        impl_->entity_uids.push_back(entity.uid);
    }
    // A lease survives when its uid, the first part of its key, is also in the new list.
    std::erase_if(impl_->leases, [&](const auto& entry) { return !uids.count(entry.first.first); });
    // Moved last, because the loop above still reads the uids.
    impl_->config.entities = std::move(entities);
    return to_u16(ErrorCode::ok);
}

// Returns copies made under the lock, so the caller can read them without it; they do not follow
// later changes.
std::vector<SessionInfo> Runtime::sessions() const {
    std::lock_guard lock(impl_->state_mutex);
    std::vector<SessionInfo> copies;
    copies.reserve(impl_->sessions.size());
    for (const auto& [key, session] : impl_->sessions) copies.push_back(session);
    return copies;
}

// A null out merely asks whether the session exists. When it does not, out is left untouched.
bool Runtime::session(const std::string& peer_id, std::uint64_t session_id,
                      SessionInfo* out) const {
    std::lock_guard lock(impl_->state_mutex);
    const auto it = impl_->sessions.find({peer_id, session_id});
    if (it == impl_->sessions.end()) return false;
    if (out != nullptr) {
        const SessionInfo& s = it->second;
        out->session_id = s.session_id;
        out->peer_id = s.peer_id;
        out->remote_endpoint_uid = s.remote_endpoint_uid;
        out->state = s.state;
        out->auth_verified = s.auth_verified;
        out->negotiated_profiles = s.negotiated_profiles;
        out->unmatched_profiles = s.unmatched_profiles;
        out->lane_peer_id = s.lane_peer_id;
    }
    return true;
}

// An unknown session supports nothing, so send answers unsupported for a gated type before it
// looks for a connection.
bool Runtime::session_supports_profile(const std::string& peer_id, std::uint64_t session_id,
                                       const std::string& profile_id, std::uint16_t major,
                                       std::uint16_t minimum_minor) const {
    std::lock_guard lock(impl_->state_mutex);
    const auto it = impl_->sessions.find({peer_id, session_id});
    return it != impl_->sessions.end() &&
           it->second.supports_profile(profile_id, major, minimum_minor);
}

}  // namespace tessnet::v2
