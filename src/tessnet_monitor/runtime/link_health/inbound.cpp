/*
 * Turns inbound control-plane messages into link-health updates on the connections they belong to.
 * A message is first matched to a connection; one that matches none is at most counted against the
 * closest candidate. A matched message refreshes the inbound timestamps and may bring an
 * interrupted connection back, while a matched probe reply yields a round-trip time and clears the
 * pending probe. All of this state lives in the LinkHealth of a ConnectionContext inside the
 * TessnetMonitorInner passed in.
 */
#include "tessnet_monitor/runtime/link_health/inbound.hpp"

#include <algorithm>

#include "tessnet_monitor/model/state/arrival_ledger.hpp"
#include "tessnet_monitor/runtime/link_health/liveness_fields.hpp"
#include "tessnet_monitor/runtime/link_health/transitions.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime::link_health {

namespace {

using model::ConnectionState;
using model::LivenessCause;
using model::TessnetMonitorInner;
using model::text_of;

// Charges an unmatched message to the connection that shares at least two of peer, session and
// endpoint uid with it. If one connection scores 2 and another 3, the 3 wins in either order; if
// none reaches 2, nothing is counted.
void record_isolated_inbound(TessnetMonitorInner& inner, const tessnet::v2::Message& m) {
    model::ConnectionContext* best = nullptr;
    int best_score = 1;
    for (auto& [id, c] : inner.connections) {
        const int score = (c.peer.id == m.peer_id ? 1 : 0) + (c.session_id == m.session_id ? 1 : 0) +
                          (c.endpoint_uid == m.source_uid ? 1 : 0);
        // ">=": the later connection in key order wins a tie.
        if (score >= 2 && score >= best_score) {
            best = &c;
            best_score = score;
        }
    }
    if (best != nullptr) {
        best->link_health.isolated_inbound_count = saturating_increment(best->link_health.isolated_inbound_count);
    }
}

}  // namespace

// Returns true only when the message counted as a sign of life. On false the connection's
// timestamps, failure count and cause are left as they were.
bool observe_valid_inbound(TessnetMonitorInner& inner, const tessnet::v2::Message& m, std::string_view label,
                           Instant now, std::uint64_t now_ms) {
    const auto id = connection_id_for_message(inner, m);
    if (!id) {
        record_isolated_inbound(inner, m);
        return false;
    }
    model::ConnectionContext& c = inner.connections.at(*id);
    model::LinkHealth& link = c.link_health;
    const ConnectionState before = c.state;
    // These states are not revived by traffic: a late message must not undo a manual disconnect or
    // a connection already given up as lost.
    if (c.manual_disconnect || before == ConnectionState::disconnected || before == ConnectionState::invalid ||
        before == ConnectionState::lost) {
        return false;
    }
    // Until the link-up event arrives, nothing from a link that went down counts.
    if (link.liveness_cause == LivenessCause::link_down && !link.link_up) return false;
    // Copied before recover_connection runs, as is the state in before, so the decision and both
    // log entries describe the connection as the message found it.
    const LivenessCause cause = link.liveness_cause;
    // Only an interruption with one of these causes is ended by traffic. With another cause the
    // message still refreshes the fields below and returns true, but the connection is not
    // recovered here.
    const bool recovering = before == ConnectionState::interrupted &&
                            (cause == LivenessCause::none || cause == LivenessCause::inbound_timeout ||
                             cause == LivenessCause::probe_send_failure ||
                             (cause == LivenessCause::link_down && link.link_up));
    // Every control-plane message: routine, kept out of the day's log.
    log(Level::debug, Json{{"message", "accepted control-plane inbound message"},
                          {"event", "tessnet.liveness.control_inbound"},
                          {"connection_id", *id},
                          {"peer_id", m.peer_id},
                          {"session_id", m.session_id},
                          {"message_id", m.message_id},
                          {"correlation_id", m.correlation_id},
                          {"family", label},
                          {"operation", m.operation},
                          {"type_name", m.type_ref.name},
                          {"payload_bytes", m.payload.size()},
                          {"state_before", text_of(before)},
                          {"last_inbound_age_ms", elapsed_ms(link.last_inbound_instant, now)},
                          {"recovering", recovering}});
    if (recovering) {
        log(Level::warn, Json{{"message", "control-plane inbound message recovered an interrupted connection"},
                              {"event", "tessnet.liveness.recovered"},
                              {"connection_id", *id},
                              {"peer_id", m.peer_id},
                              {"session_id", m.session_id},
                              {"message_id", m.message_id},
                              {"family", label},
                              {"state_before", text_of(before)}});
        recover_connection(inner, *id, now);
    }
    // Overwritten only after the debug entry above has used the old value to report the age of the
    // previous inbound message.
    link.last_inbound_instant = now;
    link.last_inbound_at_ms = now_ms;
    link.last_inbound_family = std::string(label);
    link.liveness_failure_count = 0;
    link.liveness_reason.clear();
    // Reads c.state afresh instead of before, because recovery may have changed it. While the
    // connection is not active the cause stays, so the next message can still be judged by it.
    if (c.state == ConnectionState::active) link.liveness_cause = LivenessCause::none;
    return true;
}

// Closes the pending probe. The reply may be null, in which case the logged peer and session come
// from the connection and no message id is written.
void confirm_probe(model::ConnectionContext& c, const std::string& connection_id, const tessnet::v2::Message* reply,
                   Instant replied_at, std::uint64_t now_ms) {
    model::LinkHealth& link = c.link_health;
    std::optional<std::uint64_t> rtt_ms;
    // Without a recorded send time there is no round trip to measure; the probe is still
    // confirmed, but no RTT sample is added.
    if (link.probe_sent_instant) rtt_ms = elapsed_ms(*link.probe_sent_instant, replied_at);
    Json fields{{"message", "received matching entity-directory liveness response"},
                {"event", "tessnet.liveness.probe.confirmed"},
                {"connection_id", connection_id},
                {"peer_id", reply ? reply->peer_id : c.peer.id},
                {"session_id", reply ? reply->session_id : c.session_id}};
    if (reply) fields["message_id"] = reply->message_id;
    put_optional(fields, "correlation_id", link.pending_probe_correlation_id);
    put_optional(fields, "rtt_ms", rtt_ms);
    fields["state"] = text_of(c.state);
    // One a second per vehicle: routine, so not at the level a day's log keeps.
    log(Level::debug, fields);
    if (rtt_ms) link.observe_probe_rtt(*rtt_ms);
    link.last_probe_confirmed_at_ms = now_ms;
    // Cleared after the log entry, which still needs the correlation id. With it gone, a duplicate
    // of the same reply is logged as unmatched and adds no second sample.
    link.pending_probe_correlation_id.reset();
    link.probe_sent_instant.reset();
    link.probe_deadline.reset();
}

void observe_probe_response(TessnetMonitorInner& inner, const tessnet::v2::Message& m, Instant now,
                            std::uint64_t now_ms) {
    const auto id = connection_id_for_message(inner, m);
    if (!id) return;
    model::ConnectionContext& c = inner.connections.at(*id);
    model::LinkHealth& link = c.link_health;
    // The empty check comes first so that the optional is dereferenced only when a probe is
    // pending. A mismatch leaves the pending probe and its deadline untouched.
    if (!link.pending_probe_correlation_id || *link.pending_probe_correlation_id != m.correlation_id) {
        Json fields{{"message", "received entity-directory response without a matching pending probe"},
                    {"event", "tessnet.liveness.probe.unmatched"},
                    {"connection_id", *id},
                    {"peer_id", m.peer_id},
                    {"session_id", m.session_id},
                    {"message_id", m.message_id},
                    {"correlation_id", m.correlation_id}};
        put_optional(fields, "expected_correlation_id", link.pending_probe_correlation_id);
        log(Level::debug, fields);
        return;
    }
    // The round trip ends when the reply reached the library, not when its turn on the
    // shared channel came.
    Instant replied_at = now;
    // Without a ledger, or without an entry for this peer, session and correlation id, the
    // processing time now stands in for the arrival.
    if (inner.resources.arrivals) {
        if (auto at = inner.resources.arrivals->directory_reply({m.peer_id, m.session_id}, m.correlation_id)) {
            // Probe sent at 1000 ms, reply arrived at 1020, handled at 1100: the RTT is 20 ms, not
            // 100. The min keeps an arrival stamped later than now from lengthening the round
            // trip.
            replied_at = std::min(*at, now);
        }
    }
    confirm_probe(c, *id, &m, replied_at, now_ms);
}

}  // namespace tessnet_monitor::runtime::link_health
