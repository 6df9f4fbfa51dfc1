/*
 * Gives an active session a second TCP connection, its lane, and routes the traffic classes that
 * may be dropped onto it. The binding side dials the peer again, enters the new connection in the
 * tables, sends a bind request with the shared secret and blocks; the accepting side finds the
 * matching session, records the lane and answers; that answer records the lane on the binding side
 * and wakes the waiting caller. Sessions, connections, lane_peers and the pending request ids are
 * shared with the connection threads and are used under state_mutex.
 */
#include "libtessnet_ffi/runtime/close_on_exec.hpp"
#include "libtessnet_ffi/runtime/lossy_lane.hpp"

#include <chrono>
#include <optional>

#include "libtessnet_ffi/runtime/events.hpp"
#include "libtessnet_ffi/runtime/hand_shake.hpp"
#include "libtessnet_ffi/runtime/peers.hpp"
#include "libtessnet_ffi/runtime/sessions.hpp"
#include "libtessnet_ffi/wire/session_control.hpp"

namespace tessnet::v2 {
namespace {

// A lane may only join a connection that carries no session of its own and is no other
// session's lane: otherwise its end would be taken for the end of a lane alone, and the
// sessions and leases on it would outlive it.
bool free_to_become_lane(const Runtime::Impl* impl, const std::string& peer_id,
                         const SessionKey& session) {
    // Sessions are ordered by peer id and then session id, so the first key not below {peer_id, 0}
    // is this peer's first session, if it has one.
    const auto own = impl->sessions.lower_bound({peer_id, 0});
    if (own != impl->sessions.end() && own->first.first == peer_id) return false;
    const auto lane = impl->lane_peers.find(peer_id);
    // A connection already bound to this same session passes, so a repeated bind request is not
    // refused here.
    return lane == impl->lane_peers.end() || lane->second == session;
}

}  // namespace

// The binding side fills lane_peers before it sends its request, so a lane counts as one while its
// answer is still awaited.
bool runtime_is_lane_peer(const Runtime::Impl* impl, const std::string& peer_id) {
    return impl != nullptr && impl->lane_peers.count(peer_id) != 0;
}

// Turns a lane's id into that of the connection its session lives on, for example "P#lossy" into
// "P". An id that is no lane comes back unchanged.
std::string runtime_control_peer_id(const Runtime::Impl* impl, const std::string& peer_id) {
    if (impl == nullptr) return peer_id;
    const auto it = impl->lane_peers.find(peer_id);
    return it == impl->lane_peers.end() ? peer_id : it->second.first;
}

std::shared_ptr<RuntimeConnection> runtime_connection_for_send(Runtime::Impl* impl,
                                                               const std::string& peer_id,
                                                               std::uint64_t session_id,
                                                               QosClass qos) {
    if (impl == nullptr) return nullptr;
    std::lock_guard lock(impl->state_mutex);
    // Points at the caller's string or into a session record, so it is valid only while the lock
    // is held.
    const std::string* connection_id = &peer_id;
    if (qos_may_drop(qos)) {
        const auto session = impl->sessions.find({peer_id, session_id});
        // No session or no lane yet: the droppable classes stay on the peer's own connection.
        if (session != impl->sessions.end() && !session->second.lane_peer_id.empty()) {
            connection_id = &session->second.lane_peer_id;
        }
    }
    const auto it = impl->connections.find(*connection_id);
    return it == impl->connections.end() ? nullptr : it->second;
}

// Blocks the caller for the connect, up to connect_timeout_ms, and then for the answer, up to
// kLaneReadyWaitMs: about 5 s + 2 s with the defaults. The mutex is free during the connect, so
// what was checked before it is checked again afterwards. Once the lane is in the tables, every
// failing path closes it through close_peer.
std::uint16_t Runtime::bind_lossy_lane(const std::string& peer_id, std::uint64_t session_id) {
    Impl* impl = impl_.get();
    if (!impl->running_flag.load() || session_id == 0) return to_u16(ErrorCode::invalid_argument);
    SessionInfo record;
    if (!session(peer_id, session_id, &record) || record.state != SessionState::active) {
        return to_u16(ErrorCode::not_found);
    }
    // Binding again is harmless: an existing lane is reported as success without a new connection.
    if (!record.lane_peer_id.empty()) return to_u16(ErrorCode::ok);

    const std::string lane_id = peer_id + std::string(kLossyLaneSuffix);
    Peer control;
    {
        std::lock_guard lock(impl->state_mutex);
        const auto it = impl->connections.find(peer_id);
        if (it == impl->connections.end()) return to_u16(ErrorCode::not_found);
        // Copied, because the connection may leave the table once the lock is released.
        control = it->second->peer;
        // One lane per control connection: its id is the control connection's own.
        if (impl->lane_peers.count(lane_id) != 0) return to_u16(ErrorCode::conflict);
    }
    const auto address = parse_connect_address(control.address);
    if (!address || control.port == 0) return to_u16(ErrorCode::invalid_argument);

    auto lane = std::make_shared<RuntimeConnection>();
    lane->io_context = impl->io_context;
    lane->socket = std::make_shared<asio::ip::tcp::socket>(*lane->io_context);
    std::error_code ec;
    open_close_on_exec(*lane->socket, asio::ip::tcp::v4(), ec);
    if (ec) return to_u16(ErrorCode::internal);
    // The lane dials the address and port recorded for the control connection. Running out of time
    // gives timeout; any other failure to connect gives not_found.
    ec = connect_with_timeout(*lane->socket, {*address, control.port},
                              static_cast<std::int32_t>(impl->config.connect_timeout_ms));
    if (ec == asio::error::timed_out) return to_u16(ErrorCode::timeout);
    if (ec) return to_u16(ErrorCode::not_found);
    lane->peer = {lane_id, control.address, control.port};
    // Set before the lane enters the table: sweep_closed_connections takes out entries whose open
    // flag is down.
    lane->open.store(true);
    lane->max_queued_bytes = impl->config.max_receive_bytes;
    // Replies follow requests one at a time: Nagle would hold a frame's last segment back
    // until the peer's delayed acknowledgement, tens of milliseconds per frame.
    lane->socket->set_option(asio::ip::tcp::no_delay(true), ec);
    lane->socket->non_blocking(true, ec);

    Envelope bind = session_control_envelope(impl, session_id, SessionOperation::lane_bind,
                                             "session.lane_bind",
                                             encode_text(impl->config.shared_secret), 0);
    std::uint16_t refusal = 0;
    std::shared_ptr<RuntimeConnection> displaced;
    {
        std::lock_guard lock(impl->state_mutex);
        // stop() drops the flag before it empties the table under this mutex, so a lane entered
        // while the flag is still up is found and closed by stop().
        if (!impl->running_flag.load()) {
            refusal = to_u16(ErrorCode::invalid_argument);
        } else if (impl->lane_peers.count(lane_id) != 0) {
            refusal = to_u16(ErrorCode::conflict);
        } else {
            // A lane that ended and was not reaped yet is closed, not forgotten.
            auto& slot = impl->connections[lane_id];
            displaced = std::move(slot);
            slot = lane;
            impl->lane_peers[lane_id] = {peer_id, session_id};
            // Stored before the request is queued, so that handle_lane_ready can match even an
            // immediate answer.
            impl->lane_bind_message_ids[lane_id] = bind.message_id;
        }
    }
    close_connection(displaced);
    if (refusal != 0) {
        // This lane is in no table and has no threads yet, so it is closed directly and not
        // through close_peer.
        mark_closed(*lane);
        close_socket(*lane);
        return refusal;
    }
    start_connection_threads(impl, lane);

    if (!runtime_enqueue(lane, impl->codec.encode(bind, true), 1, {})) {
        close_peer(lane_id);
        return to_u16(ErrorCode::rejected);
    }
    // Settled by the answer, and also as soon as no answer can come any more: the runtime
    // stops, the session's connection ends, or the lane itself does.
    const auto outcome = [&]() -> std::optional<ErrorCode> {
        const auto it = impl->sessions.find({peer_id, session_id});
        // Tested first, so a lane that was bound counts as success even if the runtime began to
        // stop meanwhile. The lambda reads the session table and runs under state_mutex, as the
        // wait's predicate.
        if (it != impl->sessions.end() && it->second.lane_peer_id == lane_id) return ErrorCode::ok;
        if (!impl->running_flag.load()) return ErrorCode::invalid_argument;
        if (it == impl->sessions.end() || it->second.state != SessionState::active) {
            return ErrorCode::not_found;
        }
        if (!lane->open.load()) return ErrorCode::timeout;
        return std::nullopt;
    };
    std::optional<ErrorCode> result;
    {
        std::unique_lock lock(impl->state_mutex);
        // The predicate is tested before the first sleep, so an answer that came in already is not
        // missed. If the time runs out, result stays empty and becomes timeout below.
        impl->lane_bound.wait_for(lock, std::chrono::milliseconds(kLaneReadyWaitMs),
                                  [&] { return (result = outcome()).has_value(); });
    }
    const ErrorCode code = result.value_or(ErrorCode::timeout);
    if (code != ErrorCode::ok) close_peer(lane_id);
    return to_u16(code);
}

// A session record may still name a lane whose connection has left the table, so the connection is
// looked up too.
bool Runtime::session_has_lossy_lane(const std::string& peer_id, std::uint64_t session_id) const {
    std::lock_guard lock(impl_->state_mutex);
    const auto it = impl_->sessions.find({peer_id, session_id});
    return it != impl_->sessions.end() && it->second.state == SessionState::active &&
           !it->second.lane_peer_id.empty() &&
           impl_->connections.count(it->second.lane_peer_id) != 0;
}

// Returns false without an answer when the request is refused; the binding side then waits until
// its own limit or the end of the lane.
bool handle_lane_bind(Runtime::Impl* impl, const Peer& receiving, const Envelope& e) {
    std::string secret;
    const auto now = SecretGuessLimiter::Clock::now();
    // The lane's secret counts as a guess like the session's.
    const bool checked = impl->secret_guesses.may_try(receiving.address, now);
    // An address that may not try now is refused before its secret is even decoded.
    if (!checked || !decode_text(e.payload, &secret) || !secrets_equal(impl->config.shared_secret, secret)) {
        // The limiter decides whether this failure is reported, so a refusal does not imply an
        // event.
        if (auto report = impl->secret_guesses.failed(receiving.address, checked, now)) {
            RuntimeEvent event;
            event.kind = RuntimeEventKind::error;
            event.peer = receiving;
            event.error_code = to_u16(ErrorCode::unauthorized);
            event.error_text = std::move(*report);
            runtime_emit(impl, event);
        }
        return false;
    }
    {
        std::lock_guard lock(impl->state_mutex);
        if (impl->connections.count(receiving.id) == 0) return false;
        SessionInfo* found = nullptr;
        for (auto& [key, s] : impl->sessions) {
            // The request names no control connection, and session ids are unique only within a
            // peer: two peers may both have a session 3. The sender's uid and address narrow the
            // search, and the first match in key order is taken.
            if (s.session_id != e.session_id || s.state != SessionState::active ||
                s.remote_endpoint_uid != e.source_uid ||
                (!s.lane_peer_id.empty() && s.lane_peer_id != receiving.id)) {
                continue;
            }
            // The lane must come from where the session's own connection comes from.
            const auto control = impl->connections.find(key.first);
            if (control == impl->connections.end() ||
                control->second->peer.address != receiving.address) {
                continue;
            }
            if (!free_to_become_lane(impl, receiving.id, key)) continue;
            found = &s;
            break;
        }
        if (found == nullptr) return false;
        found->lane_peer_id = receiving.id;
        impl->lane_peers[receiving.id] = {found->peer_id, e.session_id};
        // A lane runs no session hand-shake of its own; being bound is what ends its time under
        // the hand-shake caps.
        mark_hand_shake_passed_locked(impl, receiving.id);
    }
    // Sent after the lane is recorded. The request's message id goes back as the correlation id
    // that the binding side matches.
    send_session(impl, receiving.id, e.session_id, SessionOperation::lane_ready,
                 "session.lane_ready", {}, e.message_id);
    return true;
}

bool handle_lane_ready(Runtime::Impl* impl, const Peer& receiving, const Envelope& e) {
    {
        std::lock_guard lock(impl->state_mutex);
        const auto binding = impl->lane_peers.find(receiving.id);
        if (binding == impl->lane_peers.end() || binding->second.second != e.session_id) {
            return false;
        }
        // Only the answer to our own request binds: its correlation id and its sender.
        const auto request = impl->lane_bind_message_ids.find(receiving.id);
        // An accepted lane has no entry here, so a stray lane_ready on it is refused.
        if (request == impl->lane_bind_message_ids.end() || request->second != e.correlation_id) {
            return false;
        }
        const auto session = impl->sessions.find(binding->second);
        if (session == impl->sessions.end() || session->second.state != SessionState::active ||
            session->second.remote_endpoint_uid != e.source_uid) {
            return false;
        }
        // This is the field the waiting bind_lossy_lane tests. Erasing the request id below makes
        // a second answer fail.
        session->second.lane_peer_id = receiving.id;
        mark_hand_shake_passed_locked(impl, receiving.id);
        impl->lane_bind_message_ids.erase(request);
    }
    impl->lane_bound.notify_all();
    return true;
}

}  // namespace tessnet::v2
