/*
 * Sends vendor requests to an endpoint rather than to one of its vehicles, matches the replies to
 * them, and keeps the latest relocalization report of each session. Publishing checks what the
 * session supports, sends, and stores a pending record keyed by connection, session and message
 * id; process_rpc later finds that record by the reply's correlation id. Functions that take the
 * inner state expect the caller to hold its lock, while those that take the monitor state lock it
 * themselves. Expiry drops whatever belongs to a session that is no longer current.
 */
#include "tessnet_monitor/runtime/endpoint_business.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "com/kestrane/vantor/v2/relocalization.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"
#include "tessnet_monitor/runtime/team.hpp"
#include "tessnet_monitor/runtime/topic_subscriptions.hpp"
#include "tessnet_monitor/runtime/vendor_gates.hpp"

namespace tessnet_monitor::runtime::endpoint_business {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using model::ReplyError;
using model::SessionKey;
using model::SessionRequestKey;

constexpr float kRelocalizationRateHz = 2.0F;
constexpr std::uint32_t kRelocalizationPayloadBytes = 16384;

// The support check, the subscription and the filter on incoming samples all build the name here,
// so they agree on which stream belongs to the endpoint.
std::string relocalization_stream(const model::ConnectionContext& c) { return c.endpoint_uid + kRelocalizationSuffix; }

}  // namespace

// The lambdas capture nothing and work on the state passed to them, so the stored hooks hold no
// reference to `inner`. The snapshot instant goes unused, because expiry here depends on sessions
// and not on time.
void install_snapshot_expiry(TessnetMonitorInner& inner) {
    inner.snapshot_hooks.expire.endpoint_business = [](TessnetMonitorInner& locked, const model::SnapshotInstant&) {
        expire(locked);
    };
    inner.snapshot_hooks.expire.team_requests = [](TessnetMonitorInner& locked, const model::SnapshotInstant&) {
        team::expire(locked);
    };
}

// Looks up by connection, peer and session together, so capabilities recorded for an earlier
// session do not count for the current one. No entry means not advertised.
bool connection_advertises(const TessnetMonitorInner& inner, const model::ConnectionContext& connection,
                           const std::string& capability) {
    const auto found =
        inner.session_capabilities.find({connection.connection_id, connection.peer.id, connection.session_id});
    return found != inner.session_capabilities.end() &&
           std::find(found->second.begin(), found->second.end(), capability) != found->second.end();
}

// Needs an active connection, a session that supports the vendor minor version, and the advertised
// capability.
bool team_mode_supported(const TessnetMonitorInner& inner, const std::string& connection_id) {
    const model::ConnectionContext* c = inner.active_connection(connection_id);
    return c != nullptr && session_supports_vendor(inner, *c, kTeamModeMinor) &&
           connection_advertises(inner, *c, kTeamModeCapability);
}

// The two features are recognised differently: the startup queue by an advertised capability,
// relocalization by its stream being in the endpoint's catalog.
bool supported(const TessnetMonitorInner& inner, const std::string& connection_id, bool startup_queue) {
    const model::ConnectionContext* c = inner.active_connection(connection_id);
    if (c == nullptr) return false;
    if (startup_queue) {
        return session_supports_vendor(inner, *c, kStartupQueueMinor) &&
               connection_advertises(inner, *c, kStartupQueueCapability);
    }
    return session_supports_vendor(inner, *c, kRelocalizationMinor) &&
           c->catalog_stream_uids.contains(relocalization_stream(*c));
}

// A binding names one exact session, so a reconnect under the same connection id ends the
// ownership. The session id is kept as text in the binding, hence the conversion.
bool team_mode_owned(const TessnetMonitorInner& inner, const model::TeamModeBinding& binding) {
    const model::ConnectionContext* c = inner.active_connection(binding.connection_id);
    return c != nullptr && c->endpoint_uid == binding.endpoint_uid && c->peer.id == binding.peer_id &&
           std::to_string(c->session_id) == binding.session_id;
}

// Returns the handle of the sent message, or an error text with nothing recorded. The caller fills
// in the expected type name and the completion; the minor version is set here.
Published<MessageHandle> publish(TessnetMonitorInner& inner, const std::string& connection_id, std::uint16_t minor,
                                 const std::string& type_name, const model::PayloadBytes& payload,
                                 model::PendingEndpointBusinessRequest record) {
    // Team mode has stricter rules than the other requests: the binding must match the live
    // session, and a connection may have only one such request pending.
    if (minor == kTeamModeMinor) {
        const bool owned = team_mode_supported(inner, connection_id) && record.team_mode &&
                           record.team_mode->connection_id == connection_id &&
                           team_mode_owned(inner, *record.team_mode);
        if (!owned) return std::string("Team mode endpoint ownership or capability changed");
        const bool pending = std::any_of(
            inner.pending_endpoint_business.begin(), inner.pending_endpoint_business.end(), [&](const auto& e) {
                return std::get<0>(e.first) == connection_id && e.second.minor_version == kTeamModeMinor;
            });
        if (pending) return std::string("Team mode request is already pending");
    } else if (!supported(inner, connection_id, minor == kStartupQueueMinor)) {
        return std::string("Endpoint capability or negotiated Vantor profile is unavailable");
    }
    const auto found = inner.connections.find(connection_id);
    if (found == inner.connections.end()) return std::string("unknown endpoint");
    const tessnet::v2::TypeRef type{kVendorNamespace, type_name, 2, minor};
    auto handle = publish_envelope(inner, connection_id,
                                   {tessnet::v2::Target::endpoint({found->second.endpoint_uid}), type, payload, "",
                                    0, kRequestTtlMs, 1, 6, 1});
    if (!handle) return handle;
    // Recorded only after the send succeeded, since the key needs the message id from the handle.
    // The lock is held throughout, so process_rpc cannot look for the record before it is there.
    record.minor_version = minor;
    inner.pending_endpoint_business.insert_or_assign(
        SessionRequestKey{connection_id, handle->session_id, handle->message_id}, std::move(record));
    return handle;
}

// Calling this again is harmless: once the stream is among the connection's subscriptions it
// returns success without sending.
Published<void> subscribe_relocalization(model::MonitorState& state, const std::string& connection_id) {
    // The stream to subscribe, none when there is nothing to do; the request itself goes
    // out after the lock is released (its publisher takes the lock again).
    using Decision = Published<std::optional<std::string>>;
    auto wanted = model::try_with_monitor_state(state, [&](TessnetMonitorInner& inner) -> Decision {
        // An endpoint without relocalization is not an error; the empty optional makes the
        // function return success.
        if (!supported(inner, connection_id, false)) return std::optional<std::string>();
        const auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end()) return Decision(boost::system::in_place_error, "unknown endpoint");
        const model::ConnectionContext& c = found->second;
        std::string stream = relocalization_stream(c);
        // True both when the subscription already exists and when the stream is not wanted; either
        // way no request goes out.
        const bool asked = c.topic_subscriptions.contains(stream) || !topic_subscriptions::wanted_locked(c, stream);
        if (asked) return std::optional<std::string>();
        return std::optional<std::string>(std::move(stream));
    });
    // Failure comes in two layers: the outer variant holds an error from reaching the state, the
    // inner result one from the decision itself.
    if (auto* error = std::get_if<ReplyError>(&wanted)) return std::move(error->text);
    auto& decided = std::get<Decision>(wanted);
    if (!decided) return decided.error();
    if (!*decided) return {};
    auto sent = topic_subscriptions::publish_standard_subscription(state, connection_id, std::move(**decided),
                                                                    kRelocalizationRateHz, kRelocalizationPayloadBytes);
    if (!sent) return sent.error();
    return {};
}

// Decodes and checks the report before locking, then stores it only if it comes from the active
// connection's own relocalization stream.
void apply_relocalization(model::MonitorState& state, const tessnet::v2::Message& message,
                          const protocol::StreamSample& sample) {
    vantor_v2::RelocalizationStateSnapshot report;
    // The decoder's result tests true on failure.
    if (tessnet::profiles::decode(sample.data, &report)) return;
    // A NaN or infinite confidence discards the whole report, and the previous result stays in
    // place.
    if (!std::isfinite(report.confidence())) return;
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) return;
        const model::ConnectionContext& c = inner.connections.at(*connection_id);
        const std::string stream = relocalization_stream(c);
        // The stream name must match this endpoint's own and still be in its catalog, so a sample
        // from another stream is not taken for its report.
        if (!c.is_active() || sample.stream_uid != stream || !c.catalog_stream_uids.contains(stream)) return;
        auto snapshot = model::types::endpoint_business::relocalization_snapshot(
            {report.state(), report.map_path(), report.point_count(), report.detail(), report.seed_id_accepted(),
             report.pose_valid(), report.confidence(), report.source_stamp_ns()},
            inner.now_ms());
        if (!snapshot) return;
        // One result per connection and session: a newer report replaces the older.
        inner.relocalization_results.insert_or_assign(SessionKey{*connection_id, message.session_id},
                                                      std::move(*snapshot));
    });
}

// Compares each stored entry with the connections as they are now. Capabilities need only a
// matching peer and session, while pending requests and results also need the connection to be
// active.
void expire(TessnetMonitorInner& inner) {
    std::erase_if(inner.session_capabilities, [&](const auto& entry) {
        const auto& [connection_id, peer_id, session_id] = entry.first;
        const auto c = inner.connections.find(connection_id);
        return c == inner.connections.end() || c->second.peer.id != peer_id || c->second.session_id != session_id;
    });
    // Dropping a record closes its waiter's channel: the service reports it cancelled.
    std::erase_if(inner.pending_endpoint_business, [&](const auto& entry) {
        return entry.second.team_mode && !team_mode_owned(inner, *entry.second.team_mode);
    });
    // Holds only the current session of each active connection. If a connection moves from session
    // 3 to 4, entries keyed with 3 find no match and are dropped.
    std::set<SessionKey> live;
    for (const auto& [id, c] : inner.connections) {
        if (c.is_active()) live.insert(SessionKey{id, c.session_id});
    }
    std::erase_if(inner.pending_endpoint_business, [&](const auto& entry) {
        return !live.contains(SessionKey{std::get<0>(entry.first), std::get<1>(entry.first)});
    });
    std::erase_if(inner.relocalization_results, [&](const auto& entry) { return !live.contains(entry.first); });
}

// Completes the pending request a reply belongs to. The payload is passed on as received; decoding
// it is left to the waiter.
void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message) {
    const auto& t = message.type_ref;
    if (message.operation != 2 || t.ns != kVendorNamespace || t.major != 2) return;
    model::with_monitor_state(state, model::kMonitorStateFatal, [&](TessnetMonitorInner& inner) {
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) return;
        if (inner.active_connection(*connection_id) == nullptr) return;
        const auto found = inner.pending_endpoint_business.find(
            SessionRequestKey{*connection_id, message.session_id, message.correlation_id});
        if (found == inner.pending_endpoint_business.end()) return;
        const model::PendingEndpointBusinessRequest& pending = found->second;
        // Ownership was lost after sending, so the record is dropped unanswered and its waiter
        // sees the channel close.
        if (pending.team_mode && !team_mode_owned(inner, *pending.team_mode)) {
            inner.pending_endpoint_business.erase(found);
            return;
        }
        // The endpoint itself answers for its team mode, never one of its entities.
        if (pending.minor_version == kTeamModeMinor && !message.channel.empty()) return;
        // A reply of the wrong type or minor version leaves the record in place, so the right one
        // can still complete it.
        if (t.name != pending.expected_type_name || t.minor != pending.minor_version) return;
        // Moved out before the erase, which invalidates both the iterator and the `pending`
        // reference.
        auto record = std::move(found->second);
        inner.pending_endpoint_business.erase(found);
        inner.complete(std::move(record.completion), model::ReplyOr<model::PayloadBytes>{message.payload});
    });
}

}  // namespace tessnet_monitor::runtime::endpoint_business
