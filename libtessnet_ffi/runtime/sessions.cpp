/*
 * Runs the session hand-shake for both sides and clears up after a lost peer. An incoming control
 * envelope is decoded without the lock, then applied to its record under state_mutex, where a copy
 * and the wanted replies are set aside; events, replies and socket closes follow once the lock is
 * released. A peer's record goes from opening through authenticated and negotiated to active, and
 * profiles or ready out of turn reject it. The opening side stores its record first, then sends
 * its four messages in that order. When a peer goes, its records, lanes and leases go with it.
 */
#include "libtessnet_ffi/runtime/sessions.hpp"

#include <memory>
#include <optional>
#include <string>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/dispatch.hpp"
#include "libtessnet_ffi/runtime/events.hpp"
#include "libtessnet_ffi/runtime/hand_shake.hpp"
#include "libtessnet_ffi/runtime/publish.hpp"
#include "libtessnet_ffi/wire/session_control.hpp"

namespace tessnet::v2 {
namespace {

constexpr std::uint32_t kControlTtlMs = 5000;

// Callers pass a copy or a record already taken out of the map, and call this with state_mutex
// released.
void emit_session(Runtime::Impl* impl, const Peer& peer, const SessionInfo& session) {
    RuntimeEvent event;
    event.kind = RuntimeEventKind::session;
    event.peer = peer;
    event.session = session;
    runtime_emit(impl, event);
}

// Answers decided under the lock and sent after it is released.
struct Replies {
    bool profiles = false;
    bool ready = false;
};

// What a session-control payload says, read before the shared lock is taken: nothing is
// decoded or copied under it but the few profiles that are kept.
struct Reading {
    // For profiles it says whether the list could be decoded. Operations without a case in
    // read_payload leave it false, and apply_operation does not look at it for them.
    bool decoded = false;           // hello: the uid is right; authenticate: the secret is
    std::vector<ProfileDescriptor> profiles;
    // How many entries the peer listed; more than profiles holds means that some were refused.
    std::size_t profiles_listed = 0;
    std::optional<std::string> guess_report;  // a summary of wrong secrets, when due
};

Reading read_payload(Runtime::Impl* impl, const Peer& peer, const Envelope& e, ByteSpan payload) {
    Reading reading;
    switch (static_cast<SessionOperation>(e.operation)) {
        case SessionOperation::hello: {
            std::string uid;
            // The uid in the payload must match the one in the envelope's header, so a hello
            // cannot name two different endpoints.
            reading.decoded = decode_text(payload, &uid) && uid == e.source_uid && valid_uid(uid);
            break;
        }
        case SessionOperation::authenticate: {
            const auto now = SecretGuessLimiter::Clock::now();
            // After a few wrong ones an address's secrets are compared only now and then.
            const bool checked = impl->secret_guesses.may_try(peer.address, now);
            std::string secret;
            // When the limiter says no, the comparison is skipped and the attempt counts as
            // failed, even if the secret was right.
            reading.decoded = checked && decode_text(payload, &secret) &&
                              secrets_equal(impl->config.shared_secret, secret);
            if (!reading.decoded) reading.guess_report = impl->secret_guesses.failed(peer.address, checked, now);
            break;
        }
        case SessionOperation::profiles:
            reading.decoded = decode_profile_list(payload, kMaxRemoteProfiles, kMaxRemoteProfileBytes,
                                                  &reading.profiles, &reading.profiles_listed);
            break;
        default:
            break;
    }
    return reading;
}

// The hand-shake's transition for one operation on a record whose identity already
// matched. Returns the replies it calls for.
Replies apply_operation(Runtime::Impl* impl, SessionInfo& s, const Envelope& e, Reading& reading) {
    Replies replies;
    // Answers carry the id of the message they answer. Replying only to messages without one keeps
    // two endpoints from answering each other's answers forever.
    const bool first_of_exchange = e.correlation_id == 0;
    switch (static_cast<SessionOperation>(e.operation)) {
        case SessionOperation::hello:
            // A good hello changes nothing: the record stays in opening until the secret arrives.
            if (!reading.decoded) s.state = SessionState::rejected;
            break;
        case SessionOperation::authenticate:
            // Assigned either way, so a wrong secret also withdraws a proof given earlier.
            s.auth_verified = reading.decoded;
            s.state = reading.decoded ? SessionState::authenticated : SessionState::rejected;
            break;
        case SessionOperation::profiles: {
            if (!reading.decoded) {
                s.state = SessionState::rejected;
                break;
            }
            // A record keeps what its peer offers only once the peer proved the secret (or
            // this side opened it): before that, the list would be memory for the asking.
            if (s.auth_verified || s.opened_locally) {
                negotiate_profiles(impl->config.profiles, reading.profiles, &s);
            }
            // For a record the peer made, opening means that no secret has been accepted yet. A
            // locally opened record is still in opening when the peer's list arrives, so it is let
            // through.
            const bool refused = s.state == SessionState::rejected ||
                                 (s.state == SessionState::opening && !s.opened_locally);
            // An active session that receives a new list falls back to negotiated and needs
            // another ready to become active again.
            s.state = refused ? SessionState::rejected : SessionState::negotiated;
            // A refused record is still answered, but only once its peer has proven the
            // secret: the profile list tells what this endpoint is.
            replies.profiles = first_of_exchange && (!refused || s.auth_verified);
            break;
        }
        case SessionOperation::ready:
            // A record gets to negotiated by a proven secret or by having been opened here; in the
            // second case the flag may be set for the first time now.
            if (s.state == SessionState::negotiated) {
                s.auth_verified = true;
                s.state = SessionState::active;
                replies.ready = first_of_exchange;
            } else if (s.state != SessionState::active) {
                s.state = SessionState::rejected;
            }
            break;
        default:
            break;
    }
    return replies;
}

// A record that neither proved the secret nor was opened here: what a peer that knows
// nothing can make.
bool unproven(const SessionInfo& s) { return !s.auth_verified && !s.opened_locally; }

// Whether the connection may make one more record. Caller holds state_mutex.
bool room_for_a_record(const Runtime::Impl* impl, const std::string& peer_id) {
    std::size_t count = 0;
    std::size_t unproven_count = 0;
    // Records are ordered by peer id, then session id, and 0 is the lowest session id, so the walk
    // starts at this peer's first record and stops at the next peer's.
    for (auto it = impl->sessions.lower_bound(SessionKeyView{peer_id, 0});
         it != impl->sessions.end() && it->first.first == peer_id; ++it) {
        ++count;
        unproven_count += unproven(it->second) ? 1 : 0;
    }
    // Two limits apply: one on all records of the connection, one on the unproven among them, so
    // proven sessions do not use up the second.
    return count < kMaxSessionsPerConnection && unproven_count < kMaxUnprovenSessionsPerConnection;
}

// A null envelope marks an error that is not about one message, such as the summary of wrong
// secrets.
void emit_session_error(Runtime::Impl* impl, const Peer& peer, const Envelope* e, ErrorCode code,
                        std::string text) {
    RuntimeEvent event;
    event.kind = RuntimeEventKind::error;
    event.peer = peer;
    if (e != nullptr) event.envelope = envelope_without_payload(*e);
    event.error_code = to_u16(code);
    event.error_text = std::move(text);
    runtime_emit(impl, event);
}

}  // namespace

// Different lengths return at once. For equal lengths the loop runs to the end, so the time does
// not tell where the first difference is.
bool secrets_equal(std::string_view expected, std::string_view given) noexcept {
    if (expected.size() != given.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A difference, once set, stays: 'a' against 'c' gives 0x61 ^ 0x63 = 0x02, and later equal
        // characters cannot clear it.
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    return difference == 0;
}

Envelope session_control_envelope(Runtime::Impl* impl, std::uint64_t session_id,
                                  SessionOperation operation, std::string_view type_name,
                                  Bytes payload, std::uint64_t correlation_id) {
    Envelope e;
    e.qos = 1;
    e.family = family::session_control;
    e.operation = static_cast<std::uint8_t>(operation);
    e.session_id = session_id;
    // The counter is atomic, so callers need not hold state_mutex, and concurrent messages get
    // different ids.
    e.message_id = impl->next_message_id.fetch_add(1);
    e.correlation_id = correlation_id;
    e.source_uid = impl->config.endpoint_uid;
    e.target = TargetSelector::broadcast();
    e.type = {std::string(kCoreNamespace), 2, 0, std::string(type_name)};
    e.timestamp_ms = static_cast<std::uint64_t>(runtime_now_ms());
    e.ttl_ms = kControlTtlMs;
    e.payload = std::move(payload);
    return e;
}

// Does nothing if the peer has gone in the meantime. Takes state_mutex itself, so it must not be
// called with that lock held.
void send_session(Runtime::Impl* impl, const std::string& peer_id, std::uint64_t session_id,
                  SessionOperation operation, std::string_view type_name, Bytes payload,
                  std::uint64_t correlation_id) {
    const Envelope e = session_control_envelope(impl, session_id, operation, type_name,
                                                std::move(payload), correlation_id);
    std::shared_ptr<RuntimeConnection> connection;
    {
        std::lock_guard lock(impl->state_mutex);
        const auto it = impl->connections.find(peer_id);
        if (it == impl->connections.end()) return;
        // The shared pointer keeps the connection alive after the lock is released, so encoding
        // and writing do not hold up other users of the state.
        connection = it->second;
    }
    runtime_write(connection, impl->codec.encode(e, true));
}

// Goes through the remote list, so a local profile that the peer did not offer appears in neither
// result. Both results are cleared first: a new negotiation replaces the old one instead of adding
// to it.
void negotiate_profiles(const std::vector<ProfileDescriptor>& local,
                        const std::vector<ProfileDescriptor>& remote, SessionInfo* session) {
    session->negotiated_profiles.clear();
    session->unmatched_profiles.clear();
    for (const ProfileDescriptor& r : remote) {
        const ProfileDescriptor* l = nullptr;
        for (const ProfileDescriptor& candidate : local) {
            if (candidate.id == r.id) {
                l = &candidate;
                break;
            }
        }
        const ProfileDescriptor* agreed = nullptr;
        // The majors must be equal, and then the lower minor wins: local 2.3 with remote 2.1
        // agrees on the remote's 2.1. With equal minors the labels must match as well, otherwise
        // the profile is unmatched.
        if (l != nullptr && l->major == r.major) {
            if (l->minor != r.minor) {
                agreed = l->minor < r.minor ? l : &r;
            } else if (l->label == r.label) {
                agreed = l;
            }
        }
        if (agreed == nullptr) {
            session->unmatched_profiles.push_back(r.id);
            continue;
        }
        // If the peer lists an id twice and both entries match, the later one stands.
        session->negotiated_profiles.insert_or_assign(r.id, *agreed);
    }
}

void handle_session_control(Runtime::Impl* impl, const Peer& peer, const Envelope& e,
                            ByteSpan payload) {
    Reading reading = read_payload(impl, peer, e, payload);
    Replies replies;
    std::optional<SessionInfo> copy;
    bool over_cap = false;
    std::shared_ptr<RuntimeConnection> over_connection_cap;
    {
        std::lock_guard lock(impl->state_mutex);
        // The lookup uses a view of the peer id; an owning key is built only when a record is
        // inserted.
        const SessionKeyView key{peer.id, e.session_id};
        auto it = impl->sessions.find(key);
        // At a limit nothing is inserted and the iterator stays at the end, which is what over_cap
        // reads below. Existing records are still served.
        const bool created = it == impl->sessions.end() && room_for_a_record(impl, peer.id);
        if (created) {
            it = impl->sessions.emplace(SessionKey{peer.id, e.session_id}, SessionInfo{}).first;
            it->second.session_id = e.session_id;
            it->second.peer_id = peer.id;
        }
        over_cap = it == impl->sessions.end();
        if (!over_cap) {
            SessionInfo& s = it->second;
            // Kept because only a change is reported, and because the connection limit applies
            // only at the step into active.
            const SessionState before = s.state;
            // A new list on a session that is already negotiated leaves its state as it was, so
            // the subscribers would miss the new profiles without this flag.
            const bool renegotiated = e.operation == static_cast<std::uint8_t>(SessionOperation::profiles) && reading.decoded &&
                                      (s.auth_verified || s.opened_locally);
            // The first envelope fixes the remote uid, whatever its operation. A later one under
            // another uid rejects the session without being applied.
            if (s.remote_endpoint_uid.empty()) s.remote_endpoint_uid = e.source_uid;
            if (s.remote_endpoint_uid != e.source_uid) {
                s.state = SessionState::rejected;
            } else {
                replies = apply_operation(impl, s, e, reading);
            }
            // This comes before the connection is marked as passed, so one beyond the limit is
            // rejected unmarked. Its ready reply is withdrawn as well.
            if (s.state == SessionState::active && before != SessionState::active) {
                const auto connection = impl->connections.find(peer.id);
                if (connection != impl->connections.end() && !may_pass_locked(impl, *connection->second)) {
                    // As many connections from there (or in all) as the runtime keeps.
                    s.state = SessionState::rejected;
                    replies.ready = false;
                    over_connection_cap = connection->second;
                }
            }
            // Needs state_mutex held. The copy below is taken before the erase, which would leave
            // s dangling.
            if (s.state == SessionState::active) mark_hand_shake_passed_locked(impl, peer.id);
            // Only a change is told: a peer repeating itself costs the subscribers nothing.
            if (created || s.state != before || renegotiated) copy = s;
            // What a peer that knows nothing had rejected is forgotten at once.
            if (s.state == SessionState::rejected && unproven(s)) impl->sessions.erase(it);
        }
    }
    // Told before the early return below, so the summary is not lost when no record could be made.
    if (reading.guess_report) {
        emit_session_error(impl, peer, nullptr, ErrorCode::unauthorized, std::move(*reading.guess_report));
    }
    if (over_cap) {
        emit_session_error(impl, peer, &e, ErrorCode::rejected, std::string(kTooManySessions));
        return;
    }
    // With 10 profiles listed and 8 kept the text begins "2 of 10". The kept ones have been
    // handled as usual.
    if (reading.profiles_listed > reading.profiles.size()) {
        emit_session_error(impl, peer, &e, ErrorCode::rejected,
                           std::to_string(reading.profiles_listed - reading.profiles.size()) + " of " +
                               std::to_string(reading.profiles_listed) +
                               " offered profiles refused: a list holds at most " +
                               std::to_string(kMaxRemoteProfiles) + " entries of " +
                               std::to_string(kMaxRemoteProfileBytes) + " bytes");
    }
    // Subscribers learn the new state before the replies go out, and before the error that
    // explains a rejection by the connection limit.
    if (copy) emit_session(impl, peer, *copy);
    // The local shared pointer keeps the connection valid here, outside the lock. Returning skips
    // the replies, as the socket is closed.
    if (over_connection_cap) {
        emit_session_error(impl, peer, &e, ErrorCode::rejected, std::string(kTooManyConnections));
        mark_closed(*over_connection_cap);
        close_socket(*over_connection_cap);
        return;
    }
    if (replies.profiles) {
        // The request's message id goes back as the correlation id, which marks this as an answer.
        send_session(impl, peer.id, e.session_id, SessionOperation::profiles, "session.profiles",
                     encode_profile_list(impl->config.profiles), e.message_id);
    }
    if (replies.ready) {
        send_session(impl, peer.id, e.session_id, SessionOperation::ready, "session.ready", {},
                     e.message_id);
    }
}

// Returns 0 for an unknown peer. Otherwise it returns before the session is active; how the
// hand-shake ends is told by session events.
std::uint64_t Runtime::open_session(const std::string& peer_id) {
    Impl* impl = impl_.get();
    {
        std::lock_guard lock(impl->state_mutex);
        if (impl->connections.count(peer_id) == 0) return 0;
    }
    const std::uint64_t id = impl->next_session_id.fetch_add(1);
    SessionInfo record;
    record.session_id = id;
    record.peer_id = peer_id;
    record.opened_locally = true;
    {
        std::lock_guard lock(impl->state_mutex);
        // Stored before the hello goes out: an answer could otherwise arrive first and create a
        // record that does not count as opened here.
        impl->sessions[{peer_id, id}] = std::move(record);
    }
    // The four messages are sent without waiting for answers, in the order the other side's states
    // require. Their correlation id of 0 asks for the peer's profiles and ready in return.
    send_session(impl, peer_id, id, SessionOperation::hello, "session.hello",
                 encode_text(impl->config.endpoint_uid), 0);
    send_session(impl, peer_id, id, SessionOperation::authenticate, "session.authenticate",
                 encode_text(impl->config.shared_secret), 0);
    send_session(impl, peer_id, id, SessionOperation::profiles, "session.profiles",
                 encode_profile_list(impl->config.profiles), 0);
    send_session(impl, peer_id, id, SessionOperation::ready, "session.ready", {}, 0);
    return id;
}

// The peer may be a lane, the owner of lanes, or neither, and each step below does nothing where
// it does not apply. Takes state_mutex itself.
void runtime_drop_peer_state(Runtime::Impl* impl, const Peer& peer) {
    std::vector<SessionInfo> dropped;
    std::vector<std::string> lanes;
    {
        std::lock_guard lock(impl->state_mutex);
        impl->lane_bind_message_ids.erase(peer.id);
        const auto lane = impl->lane_peers.find(peer.id);
        if (lane != impl->lane_peers.end()) {
            const auto session = impl->sessions.find(lane->second);
            // The session may by now name another lane, whose binding must stay.
            if (session != impl->sessions.end() && session->second.lane_peer_id == peer.id) {
                session->second.lane_peer_id.clear();
            }
            impl->lane_peers.erase(lane);
            // Records the lane's own session-control envelopes made go below with it.
        }
        for (auto it = impl->sessions.begin(); it != impl->sessions.end();) {
            if (it->first.first != peer.id) {
                ++it;
                continue;
            }
            SessionInfo& s = it->second;
            if (!s.lane_peer_id.empty()) {
                // Removed here so that the scan for unfinished bindings below does not list the
                // same lane twice.
                impl->lane_peers.erase(s.lane_peer_id);
                lanes.push_back(s.lane_peer_id);
            }
            // Set before the move, so that the events at the end report the sessions as closed.
            s.state = SessionState::closed;
            dropped.push_back(std::move(s));
            it = impl->sessions.erase(it);
        }
        // A lane that is still being bound for this peer goes with it.
        for (auto it = impl->lane_peers.begin(); it != impl->lane_peers.end();) {
            if (it->second.first != peer.id) {
                ++it;
                continue;
            }
            // The id is copied out first, because erasing the entry destroys the key.
            lanes.push_back(it->first);
            impl->lane_bind_message_ids.erase(it->first);
            it = impl->lane_peers.erase(it);
        }
        std::erase_if(impl->leases,
                      [&](const auto& entry) { return entry.second.holder_peer_id == peer.id; });
    }
    // The sockets are closed outside the lock, which is taken again for each lookup. A lane whose
    // connection has already gone is skipped.
    for (const auto& lane_id : lanes) {
        std::shared_ptr<RuntimeConnection> connection;
        {
            std::lock_guard lock(impl->state_mutex);
            const auto it = impl->connections.find(lane_id);
            if (it != impl->connections.end()) connection = it->second;
        }
        if (!connection) continue;
        // The lane's own receive loop reports its end; the accept sweep reaps it.
        mark_closed(*connection);
        close_socket(*connection);
    }
    // A lane binding that waits on this peer or on its session learns it at once.
    impl->lane_bound.notify_all();
    for (const auto& session : dropped) emit_session(impl, peer, session);
}

}  // namespace tessnet::v2
