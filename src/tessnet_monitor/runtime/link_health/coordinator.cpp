/*
 * Keeps watch on the links in repeated passes over the monitor's connections. A pass does its
 * bookkeeping and picks the connections due a probe in a single hold of the monitor lock, then
 * sends the probes one by one, taking the lock again for each. Between those holds a connection
 * may change or go, so a picked id is looked up and checked again before use. The steps of a pass
 * share one instant, and the state they hand on lives in the connection's link_health: the pending
 * correlation id, the probe deadline and the next due time.
 */
#include "tessnet_monitor/runtime/link_health/coordinator.hpp"

#include <utility>
#include <vector>

#include <boost/asio/use_awaitable.hpp>

#include "async/wait_clock.hpp"
#include "tessnet_monitor/runtime/link_health/arrivals.hpp"
#include "tessnet_monitor/runtime/link_health/liveness_fields.hpp"
#include "tessnet_monitor/runtime/link_health/transitions.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"
#include "tessnet_monitor/runtime/team.hpp"

namespace tessnet_monitor::runtime::link_health {

namespace {

using model::ConnectionContext;
using model::ConnectionState;
using model::LivenessCause;
using model::TessnetMonitorInner;
using model::text_of;

// Asked twice for a probe: when the pass picks its connections and again just before sending. An
// interrupted connection still qualifies, since an answered probe is what can bring it back.
bool may_be_probed(const ConnectionContext& c, Instant now) {
    const model::LinkHealth& link = c.link_health;
    return !c.manual_disconnect && !link.pending_probe_correlation_id && link.next_probe_due <= now && link.link_up &&
           (c.state == ConnectionState::verifying || c.state == ConnectionState::active ||
            c.state == ConnectionState::interrupted);
}

// Looks at no connection state: a wait begun before the connection became invalid or lost still
// ends here, and counts as a failure.
void expire_probe_waits(TessnetMonitorInner& inner, Instant now) {
    const std::uint64_t now_ms = inner.now_ms();
    for (auto& [id, c] : inner.connections) {
        model::LinkHealth& link = c.link_health;
        if (!link.probe_deadline || *link.probe_deadline > now) continue;
        // Kept in a local because the log line reports the new count, while the pending id and
        // sent instant it also reports must be read before the resets below.
        const std::uint32_t failures = saturating_increment(link.liveness_failure_count);
        Json fields{{"message", "liveness probe did not receive a matching response"},
                    {"event", "tessnet.liveness.probe.timeout"},
                    {"connection_id", id},
                    {"peer_id", c.peer.id},
                    {"session_id", c.session_id}};
        put_optional(fields, "correlation_id", link.pending_probe_correlation_id);
        fields["waited_ms"] = link.probe_sent_instant ? elapsed_ms(*link.probe_sent_instant, now) : 0;
        fields["state"] = text_of(c.state);
        fields["last_inbound_family"] = link.last_inbound_family;
        fields["last_inbound_age_ms"] = elapsed_ms(link.last_inbound_instant, now);
        fields["inbound_bps"] = c.traffic.inbound_bytes_per_second(now_ms);
        fields["failure_count"] = failures;
        log(Level::warn, fields);
        link.pending_probe_correlation_id.reset();
        link.probe_sent_instant.reset();
        link.probe_deadline.reset();
        link.liveness_failure_count = failures;
        link.liveness_reason = std::string(kProbeTimeoutReason);
        // Due at once, so the selection later in the same pass can pick this connection: a probe
        // sent at 0 ms and unanswered is replaced at 2500 ms.
        link.next_probe_due = now;
    }
}

void advance_liveness(TessnetMonitorInner& inner, Instant now) {
    // Ids are gathered first, so no transition runs while the connection map is being iterated.
    std::vector<std::string> silent;
    for (const auto& [id, c] : inner.connections) {
        if (c.manual_disconnect) continue;
        if (c.state != ConnectionState::verifying && c.state != ConnectionState::active) continue;
        // The limit itself counts as silence: with passes 250 ms apart, the ninth after the last
        // arrival (2250 ms) leaves the connection alone and the tenth (2500 ms) interrupts it.
        if (now - c.link_health.last_inbound_instant >= kInboundSilence) silent.push_back(id);
    }
    for (const std::string& id : silent) {
        transition_to_interrupted(inner, id, LivenessCause::inbound_timeout, kInboundTimeoutReason, now);
    }
}

// Publishes and books one probe under the lock; the error text when it could not be sent.
std::optional<std::string> send_probe(TessnetMonitorInner& inner, const std::string& id, Instant now) {
    auto found = inner.connections.find(id);
    // A connection that has gone or no longer qualifies gives no error text, so the caller books
    // no failure for it.
    if (found == inner.connections.end() || !may_be_probed(found->second, now)) return std::nullopt;
    // The probe is the plain directory request; its reply is matched by correlation id.
    const std::string endpoint_uid = found->second.endpoint_uid;
    auto sent = publish_envelope(inner, id, directory_request(endpoint_uid));
    if (!sent) return sent.error();
    // Looked up afresh after publishing instead of through the earlier iterator.
    ConnectionContext& c = inner.connections.at(id);
    model::LinkHealth& link = c.link_health;
    const std::uint64_t now_ms = inner.now_ms();
    // One a second per vehicle: routine, kept out of the day's log.
    log(Level::debug, Json{{"message", "sent entity-directory liveness probe"},
                          {"event", "tessnet.liveness.probe.sent"},
                          {"connection_id", id},
                          {"peer_id", c.peer.id},
                          {"session_id", c.session_id},
                          {"message_id", sent->message_id},
                          {"state", text_of(c.state)},
                          {"last_inbound_family", link.last_inbound_family},
                          {"last_inbound_age_ms", elapsed_ms(link.last_inbound_instant, now)},
                          {"inbound_bps", c.traffic.inbound_bytes_per_second(now_ms)}});
    // Booked in the same hold of the lock as the sending, so a pass cannot absorb the reply before
    // its id is known here.
    link.pending_probe_correlation_id = sent->message_id;
    link.probe_sent_instant = now;
    link.probe_deadline = now + kProbeWait;
    link.last_probe_sent_at_ms = now_ms;
    // The pending id also blocks a new probe: one sent at 0 ms and answered at 300 ms is followed
    // at 1000 ms, an unanswered one only once its wait ends.
    link.next_probe_due = now + kProbeSpacing;
    return std::nullopt;
}

void request_probe(model::MonitorState& state, const std::string& id, Instant now) {
    auto failure = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) { return send_probe(inner, id, now); });
    if (!failure) return;
    // A second hold of the lock, so the connection may have been removed since the attempt.
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        auto found = inner.connections.find(id);
        if (found == inner.connections.end()) return;
        model::LinkHealth& link = found->second.link_health;
        link.liveness_failure_count = saturating_increment(link.liveness_failure_count);
        link.liveness_reason = std::string(kProbeSendFailurePrefix) + *failure;
        // An earlier cause, such as an inbound timeout, is kept, although the reason text above is
        // replaced.
        if (link.liveness_cause == LivenessCause::none) link.liveness_cause = LivenessCause::probe_send_failure;
        link.next_probe_due = now + kProbeSpacing;
    });
}

// Parameters by value: the coroutine outlives the caller's frame.
boost::asio::awaitable<void> run_loop(model::SharedMonitorState state, model::StopFlag stop, PassObserver after_pass) {
    const vantor::async::WaitClock waits =
        model::with_monitor_state(*state, [](TessnetMonitorInner& inner) { return inner.clock.waits(); });
    while (!stop->load(std::memory_order_relaxed)) {
        tick(*state);
        // Counted from the end of the pass, so a slow pass delays the following ones instead of
        // bunching them.
        const auto next_pass = vantor::async::clock_now(waits) + kPassPause;
        if (after_pass) after_pass();
        // Made apart from the co_await: gcc 12 destroys a co_await's temporaries twice.
        auto pause = vantor::async::async_sleep_until(waits, next_pass);
        // The stop flag is read again only after this pause; a false result from the sleep ends
        // the loop without another pass.
        if (!co_await std::move(pause)) co_return;
    }
}

}  // namespace

void install_snapshot_expiry(TessnetMonitorInner& inner) {
    // Uses the snapshot's own instant, so a window that ran out between two passes is ended before
    // the next one.
    inner.snapshot_hooks.expire.interruption_windows = [](TessnetMonitorInner& locked,
                                                          const model::SnapshotInstant& at) {
        expire_interrupted(locked, at.steady_now);
    };
}

void tick(model::MonitorState& state) {
    auto [now, selected] = model::with_monitor_state(state, [](TessnetMonitorInner& inner) {
        const Instant pass_at = inner.clock.steady_now();
        // Must come first: a reply that has already arrived has to settle its probe and count as
        // inbound before the deadline and silence checks below judge the connection.
        absorb_arrivals(inner);
        expire_probe_waits(inner, pass_at);
        advance_liveness(inner, pass_at);
        expire_interrupted(inner, pass_at);
        team::expire(inner);
        std::vector<std::string> due;
        // Selection comes last, so it sees this pass's results: a connection just interrupted, or
        // whose probe just timed out, can be probed at once.
        for (const auto& [id, c] : inner.connections) {
            if (may_be_probed(c, pass_at)) due.push_back(id);
        }
        return std::pair{pass_at, std::move(due)};
    });
    for (const std::string& id : selected) request_probe(state, id, now);
}

model::StopFlag spawn(const model::SharedMonitorState& state, vantor::async::Executor& executor,
                      PassObserver after_pass) {
    // Installed before the loop is spawned; repeating it on the same state sets the same expiry
    // again.
    model::with_monitor_state(*state, [](TessnetMonitorInner& inner) { install_snapshot_expiry(inner); });
    model::StopFlag stop = model::make_stop_flag();
    executor.spawn(kTaskName, run_loop(state, stop, std::move(after_pass)));
    return stop;
}

}  // namespace tessnet_monitor::runtime::link_health
