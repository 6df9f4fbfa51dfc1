#include "libtessnet_ffi/runtime/sessions.hpp"

#include <memory>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/dispatch.hpp"
#include "libtessnet_ffi/runtime/events.hpp"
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
            // A rejected peer learns nothing, not even this endpoint's profile list.
            replies.profiles = first_of_exchange && !refused;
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
    {
        std::lock_guard lock(impl->state_mutex);
        auto [it, created] = impl->sessions.try_emplace({peer.id, e.session_id});
        SessionInfo& s = it->second;
        if (created) {
            s.session_id = e.session_id;
            s.peer_id = peer.id;
        }
        if (s.remote_endpoint_uid.empty()) s.remote_endpoint_uid = e.source_uid;
        if (s.remote_endpoint_uid != e.source_uid) {
            s.state = SessionState::rejected;
        } else {
            replies = apply_operation(impl, s, e);
        }
        copy = s;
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
            return;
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
    for (const auto& session : dropped) emit_session(impl, peer, session);
}

}  // namespace tessnet::v2
