#include "tessnet_monitor/runtime/link_health/arrivals.hpp"

#include <chrono>
#include <vector>

#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/link_health/inbound.hpp"

namespace tessnet_monitor::runtime::link_health {

namespace {

namespace event = tessnet::v2::event;
using model::ArrivalLedger;
using model::ConnectionState;
using model::LivenessCause;

std::optional<std::uint64_t> directory_reply_of(const tessnet::v2::Event& e) {
    const auto* directory = std::get_if<event::EntityDirectory>(&e);
    if (directory == nullptr) return std::nullopt;
    const tessnet::v2::Message& m = directory->message;
    if (m.operation != 2 || m.type_ref.name != "entity_directory") return std::nullopt;
    // Only a reply that decodes answers a probe, as in the dispatcher.
    if (!protocol::decode_directory(m.payload)) return std::nullopt;
    return m.correlation_id;
}

// A stream sample or an error report: the next of its kind soon tells the same again.
bool is_bulk(const tessnet::v2::Event& e) {
    constexpr std::uint8_t kStreamSample = 4;
    if (std::holds_alternative<event::RuntimeError>(e)) return true;
    const auto* stream = std::get_if<event::Stream>(&e);
    return stream != nullptr && stream->message.operation == kStreamSample;
}

}  // namespace

std::optional<std::string_view> liveness_label(const tessnet::v2::Event& e) {
    if (std::holds_alternative<event::Action>(e)) return kActionLabel;
    if (std::holds_alternative<event::Rpc>(e)) return kRpcLabel;
    if (std::holds_alternative<event::Authority>(e)) return kAuthorityLabel;
    if (std::holds_alternative<event::EntityDirectory>(e)) return kEntityDirectoryLabel;
    if (std::holds_alternative<event::Configuration>(e)) return kConfigurationLabel;
    if (std::holds_alternative<event::Log>(e)) return kLogLabel;
    return std::nullopt;
}

std::optional<std::string> queued_peer(const tessnet::v2::Event& e) {
    if (const auto* m = tessnet::v2::message_of(e)) return m->peer_id;
    if (const auto* session = std::get_if<event::Session>(&e)) return session->peer_id;
    if (const auto* error = std::get_if<event::RuntimeError>(&e)) return error->peer_id;
    if (const auto* link = std::get_if<event::PeerLink>(&e)) return link->peer_id;
    return std::nullopt;
}

tessnet::v2::EventTap arrival_tap(std::shared_ptr<ArrivalLedger> ledger) {
    return [ledger = std::move(ledger)](const tessnet::v2::Event& e) {
        if (liveness_label(e)) {
            const tessnet::v2::Message& m = *tessnet::v2::message_of(e);
            ledger->control_arrived({m.peer_id, m.session_id}, directory_reply_of(e));
        }
        // Every kind of a peer's events counts against its share, so a flood of any kind
        // costs only its own link; but its samples never take the slots of its replies.
        // A session's change of state always passes, and so do link events; they are
        // numbered with the rest, so a lag's count of lost events finds the shares they held.
        auto kind = is_bulk(e) ? ArrivalLedger::Queued::bulk : ArrivalLedger::Queued::control;
        if (std::holds_alternative<event::PeerLink>(e)) kind = ArrivalLedger::Queued::must_pass;
        if (const auto* session = std::get_if<event::Session>(&e)) {
            if (ledger->session_state_changed({session->peer_id, session->session_id}, session->state,
                                              session->authenticated)) {
                kind = ArrivalLedger::Queued::must_pass;
            }
        }
        if (auto peer = queued_peer(e)) return ledger->admit_queued(*peer, kind);
        return true;
    };
}

void absorb_arrivals(model::TessnetMonitorInner& inner) {
    const std::shared_ptr<ArrivalLedger> ledger = inner.resources.arrivals;
    if (!ledger) return;
    const std::uint64_t now_ms = inner.now_ms();
    const auto steady_now = inner.clock.steady_now();
    std::vector<ArrivalLedger::Session> live;
    for (auto& [id, c] : inner.connections) {
        const bool verifying_or_active = c.state == ConnectionState::verifying || c.state == ConnectionState::active;
        if (c.manual_disconnect || !(verifying_or_active || c.state == ConnectionState::interrupted)) continue;
        const ArrivalLedger::Session session{c.peer.id, c.session_id};
        live.push_back(session);
        model::LinkHealth& link = c.link_health;
        if (link.pending_probe_correlation_id && link.probe_sent_instant) {
            const auto replied = ledger->directory_reply(session, *link.pending_probe_correlation_id);
            if (replied && *replied >= *link.probe_sent_instant) confirm_probe(c, id, nullptr, *replied, now_ms);
        }
        // Until the link-up event arrives nothing from a link that went down counts, and an
        // interrupted connection recovers only through the dispatcher.
        if (!verifying_or_active || (link.liveness_cause == LivenessCause::link_down && !link.link_up)) continue;
        if (const auto at = ledger->last_control(session); at && *at > link.last_inbound_instant) {
            link.last_inbound_instant = *at;
            // The snapshot's inbound age reads the wall-clock mark, which must be the same
            // arrival: stamped only when the event came off the channel, a lagging channel
            // showed a live link silent for seconds, and the console withdrew its control.
            const auto behind = std::chrono::duration_cast<std::chrono::milliseconds>(steady_now - *at).count();
            const std::uint64_t back = behind > 0 ? static_cast<std::uint64_t>(behind) : 0;
            const std::uint64_t at_ms = now_ms > back ? now_ms - back : 0;
            if (at_ms > link.last_inbound_at_ms) link.last_inbound_at_ms = at_ms;
        }
    }
    ledger->track(live);
}

}  // namespace tessnet_monitor::runtime::link_health
