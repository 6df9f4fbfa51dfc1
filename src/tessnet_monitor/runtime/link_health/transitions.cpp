/*
 * Moves connections between link states on link, session and operator events or when a window runs
 * out, and withdraws control from their vehicles when a link is interrupted or lost. Both of those
 * paths build the log line while the old state still stands, close the live views, change state
 * and timers, fail the waiting requests and then lock control. Recovery reactivates the connection
 * but leaves its leases marked for revalidation. The event and expiry functions first collect the
 * matching ids, then act on them one by one. Deadlines are compared on the steady clock.
 */
#include "tessnet_monitor/runtime/link_health/transitions.hpp"

#include "tessnet_monitor/runtime/event_handler.hpp"

#include <limits>
#include <vector>

#include "tessnet_monitor/model/freshness.hpp"
#include "tessnet_monitor/runtime/link_health/liveness_fields.hpp"

namespace tessnet_monitor::runtime::link_health {

namespace {

using model::ConnectionContext;
using model::ConnectionState;
using model::LivenessCause;
using model::TessnetMonitorInner;
using model::text_of;

ConnectionContext* find(TessnetMonitorInner& inner, const std::string& connection_id) {
    auto found = inner.connections.find(connection_id);
    return found == inner.connections.end() ? nullptr : &found->second;
}

// The states an interruption may start from. INTERRUPTED is not among them, which is what keeps a
// second cause from restarting the window.
bool early_or_active(ConnectionState state) {
    return state == ConnectionState::handshaking || state == ConnectionState::authenticated ||
           state == ConnectionState::negotiated || state == ConnectionState::verifying ||
           state == ConnectionState::active;
}

// The three fields describe one outstanding probe and go together, so that no deadline outlives
// its probe. When the next probe falls due is left to the caller.
void clear_probe(model::LinkHealth& link) {
    link.pending_probe_correlation_id.reset();
    link.probe_sent_instant.reset();
    link.probe_deadline.reset();
}

// The fields of a "tessnet.liveness.state_transition" line, before the change.
Json transition_fields(const TessnetMonitorInner& inner, const ConnectionContext& c, const char* message,
                       ConnectionState to, LivenessCause cause, std::uint32_t failure_count, Instant now) {
    const std::uint64_t now_ms = inner.now_ms();
    Json fields{{"message", message},
                {"event", "tessnet.liveness.state_transition"},
                {"connection_id", c.connection_id},
                {"peer_id", c.peer.id},
                {"session_id", c.session_id},
                {"state_from", text_of(c.state)},
                {"state_to", text_of(to)},
                {"cause", text_of(cause)},
                {"last_inbound_family", c.link_health.last_inbound_family},
                {"last_inbound_age_ms", elapsed_ms(c.link_health.last_inbound_instant, now)}};
    put_optional(fields, "last_probe_rtt_ms", c.link_health.median_rtt_ms);
    fields["probe_pending"] = c.link_health.pending_probe_correlation_id.has_value();
    fields["inbound_bps"] = c.traffic.inbound_bytes_per_second(now_ms);
    // Passed in instead of read from the context, because an interruption logs the raised count
    // before storing it.
    fields["failure_count"] = failure_count;
    put_optional(fields, "discovery_age_ms", discovery_age_ms(inner, c, now_ms));
    return fields;
}

// Pending authority requests are dropped silently (a later reply matches nothing);
// waiting attachment requests learn why.
void fail_pending(TessnetMonitorInner& inner, ConnectionContext& c, std::string_view attachment_failure) {
    c.pending_authority.clear();
    // Taken out as a whole, so the connection has no waiting attachments left while their failures
    // are handed over.
    auto attachments = std::exchange(c.pending_attachments, {});
    for (auto& [id, pending] : attachments) {
        // An entry without a completion has nobody to tell and is simply dropped.
        if (!pending.completion) continue;
        inner.complete(std::move(*pending.completion),
                       model::ReplyOr<model::Acknowledged>(model::ReplyError{std::string(attachment_failure)}));
    }
}

// The end of the interruption window in milliseconds, capped instead of wrapping: 1000 gives 6000,
// while a value within 5000 of the maximum gives the maximum rather than a small time already
// past. The 5000 has to stay equal to kInterruptionWindow, which measures the same window on the
// steady clock.
std::uint64_t window_end_ms(std::uint64_t now_ms) {
    constexpr std::uint64_t window_ms = 5000;
    return now_ms > std::numeric_limits<std::uint64_t>::max() - window_ms ? std::numeric_limits<std::uint64_t>::max()
                                                                          : now_ms + window_ms;
}

}  // namespace

// The event names only a peer, so it applies to each of that peer's connections the operator has
// not disconnected. Down interrupts them; up changes no state, it only forgets the old probe and
// makes a new one due, and a later valid message brings the recovery.
void observe_link_event(TessnetMonitorInner& inner, const std::string& peer_id, bool up) {
    const Instant now = inner.clock.steady_now();
    const std::uint64_t now_ms = inner.now_ms();
    std::vector<std::string> ids;
    for (const auto& [id, c] : inner.connections) {
        if (c.peer.id == peer_id && !c.manual_disconnect) ids.push_back(id);
    }
    for (const std::string& id : ids) {
        const ConnectionContext& c = inner.connections.at(id);
        Json fields{{"message", "received underlying TessNet link event"},
                    {"event", "tessnet.liveness.link_event"},
                    {"connection_id", id},
                    {"peer_id", c.peer.id},
                    {"session_id", c.session_id},
                    {"link_up", up},
                    {"state", text_of(c.state)},
                    {"last_inbound_family", c.link_health.last_inbound_family}};
        // A time of 0 is taken as no message yet; the age is then left out, since counting from
        // zero would give a meaningless figure.
        if (c.link_health.last_inbound_at_ms != 0) {
            fields["last_inbound_age_ms"] = model::age_at(c.link_health.last_inbound_at_ms, now_ms);
        }
        fields["inbound_bps"] = c.traffic.inbound_bytes_per_second(now_ms);
        log(Level::warn, fields);
    }
    if (up) {
        for (const std::string& id : ids) {
            model::LinkHealth& link = inner.connections.at(id).link_health;
            link.link_up = true;
            clear_probe(link);
            link.next_probe_due = now;
        }
        // Set even when no connection matched the peer.
        inner.last_note = std::string(kLinkRestoredNote);
        return;
    }
    for (const std::string& id : ids) {
        // Cleared here because the transition returns early for a connection that is already
        // interrupted. While it is false, a valid message does not recover the connection.
        inner.connections.at(id).link_health.link_up = false;
        transition_to_interrupted(inner, id, LivenessCause::link_down, kLinkDownReason, now);
    }
}

// Peer and session id must both match, so a late event of an earlier session touches nothing.
// Codes other than 1 to 6 are logged and have no further effect.
void observe_session_event(TessnetMonitorInner& inner, const std::string& peer_id, std::uint64_t session_id,
                           std::uint8_t code) {
    const Instant now = inner.clock.steady_now();
    std::vector<std::string> ids;
    for (const auto& [id, c] : inner.connections) {
        if (c.peer.id == peer_id && c.session_id == session_id) ids.push_back(id);
    }
    for (const std::string& id : ids) {
        ConnectionContext* c = find(inner, id);
        if (c == nullptr) continue;
        // A peer can send session frames without end: a few lines in full per address, then
        // one per 10 s with the count left out.
        if (!inner.resources.session_event_lines) inner.resources.session_event_lines = peer_line_limiter();
        // Admission goes by address, not by connection, so a peer coming back from ever new ports
        // shares one allowance.
        const auto verdict = inner.resources.session_event_lines->admit(remote_address(c->peer.id), now);
        if (verdict.write) {
            Json fields{{"message", "received underlying TessNet session event"},
                        {"event", "tessnet.liveness.session_event"},
                        {"connection_id", id},
                        {"peer_id", c->peer.id},
                        {"session_id", c->session_id},
                        {"session_state", code}};
            if (verdict.left_out > 0) fields["repeats_left_out"] = verdict.left_out;
            log(Level::info, fields);
        }
        if (code >= 1 && code <= 5) {
            const ConnectionState s = c->state;
            // Setup codes must not pull a settled or ended connection back: a repeated code 1
            // would otherwise turn ACTIVE into HANDSHAKING.
            if (c->manual_disconnect || s == ConnectionState::active || s == ConnectionState::interrupted ||
                s == ConnectionState::disconnected || s == ConnectionState::lost) {
                continue;
            }
            static constexpr ConnectionState by_code[] = {ConnectionState::handshaking, ConnectionState::authenticated,
                                                          ConnectionState::negotiated, ConnectionState::verifying,
                                                          ConnectionState::invalid};
            // The range check above keeps the index inside the table: code 4 reads entry 3,
            // VERIFYING, and code 5 reads entry 4, INVALID.
            c->state = by_code[code - 1];
            // An earlier link-down may have left link_up false, which would keep valid messages
            // from counting; reaching VERIFYING raises it and asks for a probe at once.
            if (code == 4) {
                c->link_health.link_up = true;
                c->link_health.next_probe_due = now;
            }
        } else if (code == 6) {
            // Reached without the state and manual-disconnect checks above, so even a connection
            // the operator ended becomes LOST.
            transition_to_lost(inner, id, now);
        }
    }
}

// Applies to any state. No window is opened, so nothing here waits for a recovery, and the failure
// count stays as it was.
void transition_to_lost(TessnetMonitorInner& inner, const std::string& connection_id, Instant now) {
    ConnectionContext* c = find(inner, connection_id);
    if (c == nullptr) return;
    interrupt_connection_sessions(inner, connection_id);
    // The line takes the old state and the pending probe from the context, so it has to be built
    // before the assignments below.
    log(Level::error, transition_fields(inner, *c, "underlying TessNet session reported lost", ConnectionState::lost,
                                        LivenessCause::session_lost, c->link_health.liveness_failure_count, now));
    c->state = ConnectionState::lost;
    c->visual_lane_ready = false;
    c->next_reconnect_at_ms = 0;
    c->link_health.interrupted_until.reset();
    clear_probe(c->link_health);
    c->link_health.liveness_cause = LivenessCause::session_lost;
    c->link_health.liveness_reason = std::string(kSessionLostReason);
    fail_pending(inner, *c, kLostAttachmentFailure);
    lock_control_for_connection(inner, connection_id, now);
    inner.last_note = std::string(kSessionLostNote);
}

void transition_to_interrupted(TessnetMonitorInner& inner, const std::string& connection_id, LivenessCause cause,
                               std::string_view reason, Instant now) {
    ConnectionContext* c = find(inner, connection_id);
    if (c == nullptr || c->manual_disconnect || !early_or_active(c->state)) return;
    model::LinkHealth& link = c->link_health;
    // Worked out ahead of the log line, which shows the new count, and stored further down with
    // the other changes.
    const std::uint32_t failures = saturating_increment(link.liveness_failure_count);
    Json fields = transition_fields(inner, *c, "connection entered interrupted state", ConnectionState::interrupted,
                                    cause, failures, now);
    fields["reason"] = reason;
    log(Level::warn, fields);
    interrupt_connection_sessions(inner, connection_id);
    c->state = ConnectionState::interrupted;
    // The same five seconds are kept on two clocks. This value comes from now_ms;
    // expire_interrupted looks only at interrupted_until.
    c->next_reconnect_at_ms = window_end_ms(inner.now_ms());
    link.interrupted_until = now + kInterruptionWindow;
    clear_probe(link);
    // Due at once, to give the far side a chance to answer while the window is still open.
    link.next_probe_due = now;
    link.liveness_failure_count = failures;
    link.liveness_cause = cause;
    link.liveness_reason = std::string(reason);
    fail_pending(inner, *c, kInterruptedAttachmentFailure);
    lock_control_for_connection(inner, connection_id, now);
    inner.last_note = std::string(reason);
}

void expire_interrupted(TessnetMonitorInner& inner, Instant now) {
    std::vector<std::string> ids;
    for (const auto& [id, c] : inner.connections) {
        const auto& until = c.link_health.interrupted_until;
        // The end itself counts as expired: a window opened at 10 s still holds at 14.999 s and is
        // over at 15 s. A manual disconnect clears the deadline, so such a connection is not
        // picked up.
        if (c.state == ConnectionState::interrupted && until && *until <= now) ids.push_back(id);
    }
    for (const std::string& id : ids) {
        ConnectionContext& c = inner.connections.at(id);
        log(Level::error, transition_fields(inner, c, "connection interruption window expired",
                                            ConnectionState::disconnected, c.link_health.liveness_cause,
                                            c.link_health.liveness_failure_count, now));
        // Waiting requests were failed and control was locked when the interruption began, so only
        // the connection's own fields change here.
        c.state = ConnectionState::disconnected;
        c.visual_lane_ready = false;
        c.next_reconnect_at_ms = 0;
        c.link_health.interrupted_until.reset();
        clear_probe(c.link_health);
        c.link_health.next_probe_due = now;
        // The reason text changes, but liveness_cause keeps telling what started the interruption.
        c.link_health.liveness_reason = std::string(kWindowExpiredReason);
        inner.last_note = std::string(kWindowExpiredNote);
    }
}

// Does not check the previous state; that decision is the caller's. The failure count and the last
// inbound time are not touched here either.
void recover_connection(TessnetMonitorInner& inner, const std::string& connection_id, Instant now) {
    if (ConnectionContext* c = find(inner, connection_id)) {
        c->state = ConnectionState::active;
        c->next_reconnect_at_ms = 0;
        c->link_health.interrupted_until.reset();
        c->link_health.liveness_cause = LivenessCause::none;
        c->link_health.liveness_reason.clear();
    }
    for (auto& [key, v] : inner.vehicles) {
        // A vehicle without leases has nothing to revalidate and keeps its authority state.
        if (v.connection_id != connection_id || v.authority_leases.empty()) continue;
        v.authority_state = "RECOVERING";
        for (auto& [scope, lease] : v.authority_leases) {
            lease.pending = false;
            lease.requires_revalidation = true;
            // Revalidation may be tried immediately, with no back-off left from before the
            // interruption.
            lease.retry_not_before = now;
        }
    }
    inner.last_note = std::string(kRecoveredNote);
}

// Marks leases instead of removing them, so their scopes are still known when control is to be
// confirmed again.
void lock_control_for_connection(TessnetMonitorInner& inner, const std::string& connection_id, Instant now) {
    for (auto& [key, v] : inner.vehicles) {
        if (v.connection_id != connection_id) continue;
        v.authority_state = "RECOVERING";
        // Direct control ends here and recover_connection does not bring it back.
        v.continuous_control.reset();
        for (auto& [scope, lease] : v.authority_leases) {
            // The interruption and loss paths have already dropped the pending authority requests,
            // so a lease left pending would wait for a reply that matches nothing.
            lease.pending = false;
            lease.requires_revalidation = true;
            lease.retry_not_before = now;
        }
    }
    // The active vehicle is deselected only if it belongs to this connection. The name refers to
    // the optional itself, so it must not be read after the reset.
    if (const auto& key = inner.active_authority_vehicle_key) {
        auto vehicle = inner.vehicles.find(*key);
        if (vehicle != inner.vehicles.end() && vehicle->second.connection_id == connection_id) {
            inner.active_authority_vehicle_key.reset();
        }
    }
}

void observe_manual_disconnect(TessnetMonitorInner& inner, const std::string& connection_id) {
    const Instant now = inner.clock.steady_now();
    ConnectionContext* c = find(inner, connection_id);
    if (c == nullptr) return;
    c->visual_lane_ready = false;
    // From here on link events, session codes 1 to 5 and interruptions pass this connection by;
    // only a lost session still changes it.
    c->manual_disconnect = true;
    c->next_reconnect_at_ms = 0;
    c->link_health.interrupted_until.reset();
    clear_probe(c->link_health);
    c->link_health.liveness_cause = LivenessCause::manual_disconnect;
    c->link_health.liveness_reason = std::string(kManualDisconnectReason);
    c->pending_authority.clear();
    lock_control_for_connection(inner, connection_id, now);
}

}  // namespace tessnet_monitor::runtime::link_health
