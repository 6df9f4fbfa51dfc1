/*
 * Routes each received envelope to the code that handles it. Session control goes straight to its
 * handlers, before any session is looked up; everything else must pass admission, then is offered
 * to the authority handler, then must be authorized as an action, and only then is emitted as a
 * message event. A refusal ends the path with an error event that carries the envelope without its
 * payload. The shared state lock is held only to resolve the peer and admit the envelope, not
 * while handlers run or events are emitted.
 */
#include "libtessnet_ffi/runtime/dispatch.hpp"

#include "libtessnet_ffi/runtime/events.hpp"
#include "libtessnet_ffi/runtime/leases.hpp"
#include "libtessnet_ffi/runtime/lossy_lane.hpp"
#include "libtessnet_ffi/runtime/publish.hpp"
#include "libtessnet_ffi/runtime/sessions.hpp"

namespace tessnet::v2 {
namespace {

// One text for three cases, because admission_locked answers all of them with the same code.
constexpr std::string_view kInadmissible = "inactive session, source mismatch, or target mismatch";
constexpr std::string_view kBeyondProfile = "message type exceeds the negotiated profile version";

// Both callers pass the receiving peer, so a refusal on a lossy lane is reported from the lane,
// while an accepted message is reported from its control connection.
void emit_refusal(Runtime::Impl* impl, const Peer& peer, const Envelope& envelope,
                  ErrorCode code, std::string_view text) {
    RuntimeEvent event;
    event.kind = RuntimeEventKind::error;
    event.peer = peer;
    event.envelope = envelope_without_payload(envelope);
    event.error_code = to_u16(code);
    event.error_text.assign(text);
    runtime_emit(impl, event);
}

// Envelopes of a lossy lane count as the control connection's own: the peer they are
// reported from, which is the receiving one itself unless it is a lane (then `control`
// holds the control connection's). Caller holds state_mutex.
const Peer& resolve_peer_locked(Runtime::Impl* impl, const Peer& receiving, Peer& control) {
    if (!runtime_is_lane_peer(impl, receiving.id)) return receiving;
    control = receiving;
    control.id = runtime_control_peer_id(impl, receiving.id);
    // If the control connection is no longer in the table, the result is the lane's own peer with
    // only the id exchanged, so the session lookup still uses the control id.
    const auto found = impl->connections.find(control.id);
    if (found != impl->connections.end()) control = found->second->peer;
    return control;
}

// Caller holds state_mutex.
ErrorCode admission_locked(Runtime::Impl* impl, const std::string& peer_id, const Envelope& e) {
    // The key joins peer id and session id, so a session id that belongs to another peer finds
    // nothing here.
    const auto it = impl->sessions.find(SessionKeyView{peer_id, e.session_id});
    if (it == impl->sessions.end() || it->second.state != SessionState::active ||
        it->second.remote_endpoint_uid != e.source_uid) {
        return ErrorCode::unauthorized;
    }
    if (!e.target.matches(impl->config.endpoint_uid, impl->entity_uids, impl->config.group_ids)) {
        return ErrorCode::unauthorized;
    }
    // Core types need no negotiated profile. This comes last, so an envelope that also fails a
    // check above is reported as unauthorized, not as unsupported.
    if (e.type.ns != kCoreNamespace &&
        !it->second.supports_profile(e.type.ns, e.type.major, e.type.minor)) {
        return ErrorCode::unsupported;
    }
    return ErrorCode::ok;
}

}  // namespace

// Copies field by field so that a large payload is never duplicated. A field added to Envelope
// must be added here too, or error events will lack it.
Envelope envelope_without_payload(const Envelope& e) {
    Envelope head;
    head.version_major = e.version_major;
    head.version_minor = e.version_minor;
    head.reserved16 = e.reserved16;
    head.header_length = e.header_length;
    // Still the length of the payload as received, although the copy's payload is empty.
    head.payload_length = e.payload_length;
    head.qos = e.qos;
    head.family = e.family;
    head.operation = e.operation;
    head.header_revision = e.header_revision;
    head.session_id = e.session_id;
    head.message_id = e.message_id;
    head.correlation_id = e.correlation_id;
    head.source_uid = e.source_uid;
    head.channel = e.channel;
    head.target = e.target;
    head.type = e.type;
    head.timestamp_ms = e.timestamp_ms;
    head.ttl_ms = e.ttl_ms;
    head.reserved32 = e.reserved32;
    head.extensions = e.extensions;
    head.checksum = e.checksum;
    return head;
}

void runtime_handle_envelope(Runtime::Impl* impl, const Peer& peer, Envelope&& envelope,
                             ByteSpan borrowed_payload) {
    if (envelope.family == family::session_control) {
        const auto operation = static_cast<SessionOperation>(envelope.operation);
        // The two lane operations take no payload argument; other session operations go on to the
        // general handler below.
        if (operation == SessionOperation::lane_bind) {
            handle_lane_bind(impl, peer, envelope);
            return;
        }
        if (operation == SessionOperation::lane_ready) {
            handle_lane_ready(impl, peer, envelope);
            return;
        }
    }
    if (envelope.family == family::session_control) {
        // A large one was left where it lies in the receive buffer.
        const ByteSpan payload = envelope.payload.empty() ? borrowed_payload : ByteSpan(envelope.payload);
        handle_session_control(impl, peer, envelope, payload);
        return;
    }
    // One short hold of the shared lock per message: every connection's messages pass here.
    // The peer is copied once, into the event.
    Peer control;
    // Points at `peer` or at the local `control`, never into the connection table, so it stays
    // valid once the lock is released.
    const Peer* reported = &peer;
    ErrorCode admitted = ErrorCode::ok;
    {
        std::lock_guard lock(impl->state_mutex);
        reported = &resolve_peer_locked(impl, peer, control);
        admitted = admission_locked(impl, reported->id, envelope);
    }
    const Peer& resolved = *reported;
    if (admitted != ErrorCode::ok) {
        emit_refusal(impl, peer, envelope, admitted,
                     admitted == ErrorCode::unsupported ? kBeyondProfile : kInadmissible);
        return;
    }
    // True means the envelope has been dealt with, and no message event follows.
    if (runtime_handle_authority(impl, peer, resolved.id, envelope)) return;
    std::string reason;
    if (!runtime_action_authorized(impl, resolved.id, envelope, &reason)) {
        emit_refusal(impl, peer, envelope, ErrorCode::unauthorized, reason);
        return;
    }
    RuntimeEvent event;
    event.kind = RuntimeEventKind::message;
    event.peer = resolved;
    // Moved only here, as the checks and refusals above still read the envelope.
    event.envelope = std::move(envelope);
    event.borrowed_payload = borrowed_payload;  // the payload reaches subscribers uncopied
    runtime_emit(impl, event);
}

}  // namespace tessnet::v2
