/*
 * Keeps the table of authority leases, keyed by entity uid and scope, and refuses actions whose
 * sender holds no matching lease. A request is checked, decided by a function that touches no
 * state, applied to the table under `state_mutex`, and answered once that lock is released. Expiry
 * is lazy: no timer runs here, so lookups compare `expires_at` with the steady clock, and a stale
 * entry can stay until a request for its key or a revocation erases it. A holder is a peer id
 * together with a session id, and both must match.
 */
#include "libtessnet_ffi/runtime/leases.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "libtessnet_ffi/runtime/connection.hpp"
#include "libtessnet_ffi/runtime/publish.hpp"

namespace tessnet::v2 {
namespace {

namespace operation {
constexpr std::uint8_t acquire = 1;
constexpr std::uint8_t renew = 2;
constexpr std::uint8_t release = 3;
// The operation of replies. The request handler declines it, so a status is never answered with
// another status.
constexpr std::uint8_t status = 4;
}  // namespace operation

constexpr std::uint32_t kStatusTtlMs = 5000;

// Callers take `uids.front()` on the strength of this check; an empty list or two uids fail it.
bool single_entity(const TargetSelector& target) {
    return target.kind == TargetKind::entity && target.uids.size() == 1;
}

// Leaves `scope` and `lease_ms` at their defaults; the handler fills them in for valid requests.
AuthorityStatus outcome(std::string state, ErrorCode code, std::string message) {
    AuthorityStatus s;
    s.state = std::move(state);
    s.code = to_u16(code);
    s.message = std::move(message);
    return s;
}

// The decision for a valid request, the entry being the key's live lease or null.
AuthorityStatus decide(const Runtime::Impl::AuthorityLease* entry, bool holder_matches,
                       std::uint8_t op, bool preempt) {
    const bool absent = entry == nullptr;
    switch (op) {
        case operation::acquire:
            if (absent) return outcome("controller", ErrorCode::ok, "authority granted");
            // The holder's own repeat counts as a refresh even when it asks to pre-empt, so this
            // test comes before the `preempt` one.
            if (holder_matches) return outcome("controller", ErrorCode::ok, "authority refreshed");
            // The displaced session gets no notice from here; it finds out when its next renew or
            // release is refused.
            if (preempt) return outcome("controller", ErrorCode::ok, "authority granted");
            return outcome("rejected", ErrorCode::conflict, "authority is held by another session");
        case operation::renew:
            if (!absent && holder_matches) {
                return outcome("controller", ErrorCode::ok, "authority renewed");
            }
            return outcome("rejected", ErrorCode::unauthorized,
                           "authority cannot be renewed by this session");
        case operation::release:
            if (!absent && holder_matches) {
                return outcome("released", ErrorCode::ok, "authority released");
            }
            return outcome("rejected", ErrorCode::unauthorized,
                           "authority is not owned by this session");
        // A well-formed request with an unknown operation, such as 9, ends here, and its reply
        // still echoes scope and lease.
        default:
            return outcome("rejected", ErrorCode::invalid_argument, "invalid authority request");
    }
}

}  // namespace

// True means the envelope was an authority request and has been dealt with, also when it was
// refused.
bool runtime_handle_authority(Runtime::Impl* impl, const Peer& receiving,
                              const std::string& holder_peer_id, const Envelope& e) {
    if (e.family != family::authority || e.operation == operation::status) return false;
    AuthorityStatus status =
        outcome("rejected", ErrorCode::invalid_argument, "invalid authority request");
    AuthorityRequest request;
    // `decode` comes first because the fields after it are only meaningful once it succeeds.
    // Leases of 1 and 3,600,000 ms pass; 0 and 3,600,001 do not.
    const bool valid = decode(e.payload, &request) && single_entity(e.target) &&
                       !request.scope.empty() && request.lease_ms >= 1 &&
                       request.lease_ms <= kMaxLeaseMs;
    if (!valid) {
        send_status(impl, receiving, e, status);
        return true;
    }
    const LeaseKey key{e.target.uids.front(), request.scope};
    const auto now = runtime_steady_now();
    const auto expires_at = now + std::chrono::milliseconds(request.lease_ms);
    {
        std::lock_guard lock(impl->state_mutex);
        auto it = impl->leases.find(key);
        // A lease ends at the very instant `expires_at`: one of 1000 ms taken at 0 is live at 999
        // and gone at 1000. Erasing it first makes it count as absent, so even its former holder
        // cannot renew it.
        if (it != impl->leases.end() && !(now < it->second.expires_at)) {
            impl->leases.erase(it);
            it = impl->leases.end();
        }
        Runtime::Impl::AuthorityLease* entry = it == impl->leases.end() ? nullptr : &it->second;
        const bool holder_matches = entry != nullptr && entry->holder_peer_id == holder_peer_id &&
                                    entry->holder_session_id == e.session_id;
        status = decide(entry, holder_matches, e.operation, request.preempt);
        if (status.code == to_u16(ErrorCode::ok)) {
            if (e.operation == operation::acquire) {
                // Assigning through the key serves a new grant, a refresh and a pre-emption alike.
                // The new deadline replaces the old one, even if it is earlier.
                impl->leases[key] = {holder_peer_id, e.session_id, expires_at};
            } else if (e.operation == operation::renew) {
                // `entry` is not null here, since `decide` accepts a renew or release only for a
                // present lease of the same holder.
                entry->expires_at = expires_at;
            } else if (e.operation == operation::release) {
                impl->leases.erase(it);
            }
        }
    }
    // Echoes what was asked, also in a refusal; `lease_ms` is then not the time the current holder
    // has left.
    status.scope = request.scope;
    status.lease_ms = request.lease_ms;
    // Outside the block above because `send_status` locks `state_mutex` itself.
    send_status(impl, receiving, e, status);
    return true;
}

bool runtime_action_authorized(Runtime::Impl* impl, const std::string& holder_peer_id,
                               const Envelope& e, std::string* reason) {
    if (e.family != family::action || (e.operation != 1 && e.operation != 3)) return true;
    auto refuse = [&](const char* text) {
        if (reason != nullptr) *reason = text;
        return false;
    };
    // Checked before the resolver is consulted, and needed for `uids.front()` below.
    if (!single_entity(e.target)) return refuse("actions require exactly one entity target");
    std::string scope = e.type.ns;
    std::function<std::string(const TypeRef&)> resolver;
    {
        // A copy: the resolver may be replaced while the endpoint runs, and is called unlocked.
        std::lock_guard lock(impl->state_mutex);
        resolver = impl->config.authority_scope_resolver;
    }
    if (resolver) {
        std::string resolved = resolver(e.type);
        // An empty answer keeps the type's namespace as the scope.
        if (!resolved.empty()) scope = std::move(resolved);
    }
    // Read after the resolver has returned, so a lease that runs out during that call no longer
    // counts.
    const auto now = runtime_steady_now();
    bool authorized = false;
    {
        std::lock_guard lock(impl->state_mutex);
        const auto it = impl->leases.find({e.target.uids.front(), scope});
        authorized = it != impl->leases.end() && now < it->second.expires_at &&
                     it->second.holder_peer_id == holder_peer_id &&
                     it->second.holder_session_id == e.session_id;
    }
    return authorized ? true : refuse("no active authority lease for entity and profile scope");
}

void send_status(Runtime::Impl* impl, const Peer& receiving, const Envelope& request,
                 const AuthorityStatus& status) {
    Envelope e;
    e.qos = 1;
    e.family = family::authority;
    e.operation = operation::status;
    e.session_id = request.session_id;
    e.message_id = impl->next_message_id.fetch_add(1);
    e.correlation_id = request.message_id;
    e.source_uid = impl->config.endpoint_uid;
    // For a group or several entities the channel stays unset, as no single uid could name it.
    if (single_entity(request.target)) e.channel = request.target.uids.front();
    e.target = TargetSelector::endpoint(request.source_uid);
    e.type = {std::string(kCoreNamespace), 2, 0, "authority.status"};
    e.timestamp_ms = static_cast<std::uint64_t>(runtime_now_ms());
    e.ttl_ms = kStatusTtlMs;
    e.payload = encode(status);
    std::shared_ptr<RuntimeConnection> connection;
    {
        std::lock_guard lock(impl->state_mutex);
        const auto it = impl->connections.find(receiving.id);
        // The connection is already gone: the reply is dropped, but a change made to the table
        // stands.
        if (it == impl->connections.end()) return;
        // The shared pointer keeps the connection alive for the write, which happens without the
        // lock.
        connection = it->second;
    }
    runtime_write(connection, impl->codec.encode(e, true));
}

void runtime_revoke_authority(Runtime::Impl* impl, const std::string& peer_id,
                              std::uint64_t session_id, const std::vector<std::string>& entity_uids) {
    std::lock_guard lock(impl->state_mutex);
    std::erase_if(impl->leases, [&](const auto& entry) {
        const auto& lease = entry.second;
        if (lease.holder_peer_id != peer_id || lease.holder_session_id != session_id) return false;
        // An empty list selects all of this session's leases; otherwise just those on the named
        // entities go.
        return entity_uids.empty() || std::find(entity_uids.begin(), entity_uids.end(),
                                                entry.first.first) != entity_uids.end();
    });
}

bool Runtime::has_authority(const std::string& peer_id, std::uint64_t session_id,
                            const std::string& entity_uid, const std::string& scope) const {
    const auto now = runtime_steady_now();
    std::lock_guard lock(impl_->state_mutex);
    const auto it = impl_->leases.find({entity_uid, scope});
    // Being const, this leaves an expired entry in the table and merely reports it as not held.
    return it != impl_->leases.end() && it->second.holder_peer_id == peer_id &&
           it->second.holder_session_id == session_id && now < it->second.expires_at;
}

void Runtime::set_authority_scope_resolver(std::function<std::string(const TypeRef&)> resolver) {
    // An action check that has already copied the previous resolver still finishes with it.
    std::lock_guard lock(impl_->state_mutex);
    impl_->config.authority_scope_resolver = std::move(resolver);
}

void Runtime::revoke_authority(const std::string& peer_id, std::uint64_t session_id,
                               const std::vector<std::string>& entity_uids) {
    runtime_revoke_authority(impl_.get(), peer_id, session_id, entity_uids);
}

}  // namespace tessnet::v2
