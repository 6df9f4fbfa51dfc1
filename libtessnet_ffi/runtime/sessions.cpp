#include "libtessnet_ffi/runtime/sessions.hpp"

#include <memory>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/dispatch.hpp"
#include "libtessnet_ffi/runtime/events.hpp"
#include "libtessnet_ffi/runtime/hand_shake.hpp"
#include "libtessnet_ffi/runtime/publish.hpp"
#include "libtessnet_ffi/wire/session_control.hpp"

namespace tessnet::v2 {
namespace {

constexpr std::uint32_t kControlTtlMs = 5000;

void emit_session(Runtime::Impl* impl, const Peer& peer, const SessionInfo& session) {
    RuntimeEvent event;
    event.kind = RuntimeEventKind::session;
    event.peer = peer;
    event.session = session;
    runtime_emit(impl, event);
}

struct Replies {
    bool profiles = false;
    bool ready = false;
};

// The hand-shake's transition for one operation on a record whose identity already
// matched. Returns the replies it calls for.
Replies apply_operation(Runtime::Impl* impl, SessionInfo& s, const Envelope& e) {
    Replies replies;
    const bool first_of_exchange = e.correlation_id == 0;
    switch (static_cast<SessionOperation>(e.operation)) {
        case SessionOperation::hello: {
            std::string uid;
            const bool ok = decode_text(e.payload, &uid) && uid == e.source_uid && valid_uid(uid);
            if (!ok) s.state = SessionState::rejected;
            break;
        }
        case SessionOperation::authenticate: {
            std::string secret;
            const bool ok = decode_text(e.payload, &secret) &&
                            secrets_equal(impl->config.shared_secret, secret);
            s.auth_verified = ok;
            s.state = ok ? SessionState::authenticated : SessionState::rejected;
            break;
        }
        case SessionOperation::profiles: {
            std::vector<ProfileDescriptor> remote;
            if (!decode_profile_list(e.payload, &remote)) {
                s.state = SessionState::rejected;
                break;
            }
            negotiate_profiles(impl->config.profiles, remote, &s);
            const bool refused = s.state == SessionState::rejected ||
                                 (s.state == SessionState::opening && !s.opened_locally);
            s.state = refused ? SessionState::rejected : SessionState::negotiated;
            // A refused record is still answered, but only once its peer has proven the
            // secret: the profile list tells what this endpoint is.
            replies.profiles = first_of_exchange && (!refused || s.auth_verified);
            break;
        }
        case SessionOperation::ready:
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

// Caller holds state_mutex. Counts no further than the cap.
std::size_t sessions_on(const Runtime::Impl* impl, const std::string& peer_id) {
    std::size_t count = 0;
    for (auto it = impl->sessions.lower_bound({peer_id, 0});
         it != impl->sessions.end() && it->first.first == peer_id &&
         count < kMaxSessionsPerConnection;
         ++it) {
        ++count;
    }
    return count;
}

// A connection may not make session records without end: beyond the cap a new session id
// is refused, and the event carries the envelope without its payload.
void refuse_session(Runtime::Impl* impl, const Peer& peer, const Envelope& e) {
    RuntimeEvent event;
    event.kind = RuntimeEventKind::error;
    event.peer = peer;
    event.envelope = envelope_without_payload(e);
    event.error_code = to_u16(ErrorCode::rejected);
    event.error_text.assign(kTooManySessions);
    runtime_emit(impl, event);
}

}  // namespace

bool secrets_equal(std::string_view expected, std::string_view given) noexcept {
    if (expected.size() != given.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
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
        connection = it->second;
    }
    runtime_write(connection, impl->codec.encode(e, true));
}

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
        session->negotiated_profiles.insert_or_assign(r.id, *agreed);
    }
}

void handle_session_control(Runtime::Impl* impl, const Peer& peer, const Envelope& e) {
    Replies replies;
    SessionInfo copy;
    bool over_cap = false;
    {
        std::lock_guard lock(impl->state_mutex);
        const SessionKey key{peer.id, e.session_id};
        auto it = impl->sessions.find(key);
        if (it == impl->sessions.end() && sessions_on(impl, peer.id) < kMaxSessionsPerConnection) {
            it = impl->sessions.emplace(key, SessionInfo{}).first;
            it->second.session_id = e.session_id;
            it->second.peer_id = peer.id;
        }
        over_cap = it == impl->sessions.end();
        if (!over_cap) {
            SessionInfo& s = it->second;
            if (s.remote_endpoint_uid.empty()) s.remote_endpoint_uid = e.source_uid;
            if (s.remote_endpoint_uid != e.source_uid) {
                s.state = SessionState::rejected;
            } else {
                replies = apply_operation(impl, s, e);
                if (s.state == SessionState::active) mark_hand_shake_passed_locked(impl, peer.id);
            }
            copy = s;
        }
    }
    if (over_cap) {
        refuse_session(impl, peer, e);
        return;
    }
    emit_session(impl, peer, copy);
    if (replies.profiles) {
        send_session(impl, peer.id, e.session_id, SessionOperation::profiles, "session.profiles",
                     encode_profile_list(impl->config.profiles), e.message_id);
    }
    if (replies.ready) {
        send_session(impl, peer.id, e.session_id, SessionOperation::ready, "session.ready", {},
                     e.message_id);
    }
}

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
        impl->sessions[{peer_id, id}] = std::move(record);
    }
    send_session(impl, peer_id, id, SessionOperation::hello, "session.hello",
                 encode_text(impl->config.endpoint_uid), 0);
    send_session(impl, peer_id, id, SessionOperation::authenticate, "session.authenticate",
                 encode_text(impl->config.shared_secret), 0);
    send_session(impl, peer_id, id, SessionOperation::profiles, "session.profiles",
                 encode_profile_list(impl->config.profiles), 0);
    send_session(impl, peer_id, id, SessionOperation::ready, "session.ready", {}, 0);
    return id;
}

void runtime_drop_peer_state(Runtime::Impl* impl, const Peer& peer) {
    std::vector<SessionInfo> dropped;
    std::vector<std::string> lanes;
    {
        std::lock_guard lock(impl->state_mutex);
        impl->lane_bind_message_ids.erase(peer.id);
        const auto lane = impl->lane_peers.find(peer.id);
        if (lane != impl->lane_peers.end()) {
            const auto session = impl->sessions.find(lane->second);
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
                impl->lane_peers.erase(s.lane_peer_id);
                lanes.push_back(s.lane_peer_id);
            }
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
            lanes.push_back(it->first);
            impl->lane_bind_message_ids.erase(it->first);
            it = impl->lane_peers.erase(it);
        }
        std::erase_if(impl->leases,
                      [&](const auto& entry) { return entry.second.holder_peer_id == peer.id; });
    }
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
