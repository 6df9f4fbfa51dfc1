/*
 * Feeds protocol events into the monitor model one at a time. A message that counts as a sign of
 * life goes to link health first, then the event takes the one branch for its kind. Link, session
 * and error events change the model under the lock right here, while messages go to the handler of
 * their kind. A peer id ending in "#lossy" is cut back to its base to find the connection it
 * belongs to. Error lines are limited per remote address by a limiter kept in the shared model, so
 * its counts carry over from event to event.
 */
#include "tessnet_monitor/runtime/event_handler.hpp"

#include "diagnostics/redaction.hpp"
#include "diagnostics/repeat_limiter.hpp"
#include "diagnostics/tracing_log.hpp"
#include "tessnet/v2/error.hpp"
#include "text/white_space.hpp"
#include "tessnet_monitor/runtime/directory_handler.hpp"
#include "tessnet_monitor/runtime/endpoint_business.hpp"
#include "tessnet_monitor/runtime/team.hpp"
#include "tessnet_monitor/runtime/stream_handler.hpp"
#include "tessnet_monitor/runtime/link_health/arrivals.hpp"
#include "tessnet_monitor/runtime/link_health/inbound.hpp"
#include "tessnet_monitor/runtime/link_health/transitions.hpp"
#include "tessnet_monitor/runtime/media/media_handler.hpp"
#include "tessnet_monitor/runtime/feedback_handler.hpp"
#include "tessnet_monitor/runtime/handlers/features.hpp"
#include "tessnet_monitor/runtime/handlers/rpc_replies.hpp"
#include "tessnet_monitor/runtime/shell/handlers.hpp"
#include "tessnet_monitor/runtime/system_clock.hpp"
#include "tessnet_monitor/runtime/v2_error.hpp"
#include "tessnet_monitor/services/configuration/projection.hpp"
#include "tessnet_monitor/services/logs.hpp"

namespace tessnet_monitor::runtime {

namespace {

using Json = nlohmann::ordered_json;
using model::TessnetMonitorInner;
namespace event = tessnet::v2::event;
constexpr const char* kLogTarget = "vantor_gcs::tessnet_monitor::runtime";
constexpr std::string_view kLossySuffix = "#lossy";

// A lossy-lane event never reaches observe_link_event: losing that lane only clears
// visual_lane_ready and leaves the rest of the connection as it was. The lane coming up changes
// nothing here.
void on_link(TessnetMonitorInner& inner, const event::PeerLink& link) {
    const auto base = lossy_lane_base(link.peer_id);
    if (!base) return link_health::observe_link_event(inner, link.peer_id, link.connected);
    if (link.connected) return;
    for (auto& [id, connection] : inner.connections) {
        // Clearing the flag also keeps the log line to one per loss: a second link-down for the
        // same lane finds it already false and is skipped.
        if (connection.peer.id != *base || connection.manual_disconnect || !connection.visual_lane_ready) continue;
        connection.visual_lane_ready = false;
        vantor::diagnostics::log_event(vantor::diagnostics::Level::warn, kLogTarget,
                                       Json{{"message", "TessNet visual lane link down"},
                                            {"event", "tessnet.visual_lane.link_down"},
                                            {"connection_id", id},
                                            {"peer_id", link.peer_id},
                                            {"session_id", connection.session_id},
                                            {"channel", "lossy"}});
    }
}

// One verdict from the limiter governs both the diagnostic line and the unmatched-peer log entry.
// The connection's last_error is set whatever the verdict, so it stays current while lines are
// being held back.
void on_error(TessnetMonitorInner& inner, const event::RuntimeError& error) {
    const auto base = lossy_lane_base(error.peer_id);
    const std::string& peer_id = base ? *base : error.peer_id;
    // A peer that sends nothing but bad frames, reconnecting or not, would otherwise write a
    // line per frame.
    if (!inner.resources.peer_error_lines) inner.resources.peer_error_lines = peer_line_limiter();
    // The raw peer id goes in because remote_address drops the lane suffix itself; a peer's main
    // and lossy lanes therefore draw on the same allowance.
    const auto verdict =
        inner.resources.peer_error_lines->admit(remote_address(error.peer_id), inner.clock.steady_now());
    Json fields{{"message", "TessNet runtime reported a protocol or transport error"},
                {"event", "tessnet.protocol.error"},
                {"peer_id", error.peer_id}};
    // The line names the first connection of this peer only; the loop further down updates all of
    // them.
    for (const auto& [id, connection] : inner.connections) {
        if (connection.peer.id != peer_id) continue;
        fields["connection_id"] = id;
        fields["session_id"] = connection.session_id;
        break;
    }
    fields["code"] = error.code;
    fields["code_name"] = std::string(tessnet::v2::result_code_name(error.code));
    // "message" is the fixed text of the line; the event's own text gets a key of its own.
    fields["error_message"] = vantor::diagnostics::sanitize_text(error.message);
    // Present only when earlier lines were held back, so its absence means nothing was skipped
    // since the last one written.
    if (verdict.left_out > 0) fields["repeats_left_out"] = verdict.left_out;
    if (verdict.write) vantor::diagnostics::log_event(vantor::diagnostics::Level::error, kLogTarget, fields);
    // A lossy-lane error ends with the log line and does not replace the connection's last_error.
    if (base) return;

    // With code 7 and the message " timeout " the text is the description, "：timeout", then "（Wire
    // v2 错误码 7）". A blank message drops the middle part, so no separator is left hanging.
    const std::string trimmed(::vantor::text::trim_white_space(error.message));
    std::string text(v2_error_description(error.code));
    if (!trimmed.empty()) text += "：" + trimmed;
    text += "（Wire v2 错误码 " + std::to_string(error.code) + "）";
    bool matched = false;
    for (auto& [id, connection] : inner.connections) {
        if (connection.peer.id != error.peer_id) continue;
        connection.last_error = text;
        matched = true;
    }
    // Tied to the same verdict, so a stream of errors from a peer without a connection does not
    // add one entry per error.
    if (!matched && verdict.write) model::push_log(inner, "warn", "tessnet-runtime", "unmatched peer error peer=" + error.peer_id + ": " + text);
}

}  // namespace

// "p1#lossy" gives "p1", plain "p1" gives nothing, and "#lossy" alone gives an empty string rather
// than nothing.
std::optional<std::string> lossy_lane_base(const std::string& peer_id) {
    if (!peer_id.ends_with(kLossySuffix)) return std::nullopt;
    return peer_id.substr(0, peer_id.size() - kLossySuffix.size());
}

std::string remote_address(const std::string& peer_id) {
    // The suffix has to go before the port check: "40412#lossy" is not all digits, so the port
    // would stay in the address.
    std::string address = lossy_lane_base(peer_id).value_or(peer_id);
    // "tcp://127.0.0.1:40412" and "tcp://[::1]:40412": the part before the port.
    const auto colon = address.rfind(':');
    const auto scheme = address.find("://");
    if (colon != std::string::npos && (scheme == std::string::npos || colon > scheme + 2) &&
        address.find_first_not_of("0123456789", colon + 1) == std::string::npos && colon + 1 < address.size()) {
        address.resize(colon);
    }
    return address;
}

// Each call makes a fresh limiter with no memory, so the caller must hold on to the pointer, as
// on_error does, for the counts to build up.
std::shared_ptr<vantor::diagnostics::RepeatLimiter> peer_line_limiter() {
    return std::make_shared<vantor::diagnostics::RepeatLimiter>(5, std::chrono::seconds(10), 256);
}

// An event kind without a branch here is dropped silently. Of the message handlers, only the
// stream handler gets the senders.
void process_event(model::MonitorState& state, const tessnet::v2::Event& e, const OutwardSenders& senders) {
    // Liveness first; the message is dispatched whatever it decided.
    if (const auto label = link_health::liveness_label(e)) {
        // Dereferenced without a check, which relies on liveness_label giving a label only to
        // events that carry a message.
        const tessnet::v2::Message& m = *tessnet::v2::message_of(e);
        model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
            (void)link_health::observe_valid_inbound(inner, m, *label, inner.clock.steady_now(), inner.now_ms());
        });
    }
    if (const auto* session = std::get_if<event::Session>(&e)) {
        model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
            link_health::observe_session_event(inner, session->peer_id, session->session_id, session->state);
        });
    } else if (const auto* link = std::get_if<event::PeerLink>(&e)) {
        model::with_monitor_state(state, [&](TessnetMonitorInner& inner) { on_link(inner, *link); });
    } else if (const auto* error = std::get_if<event::RuntimeError>(&e)) {
        model::with_monitor_state(state, [&](TessnetMonitorInner& inner) { on_error(inner, *error); });
    } else if (const auto* rpc = std::get_if<event::Rpc>(&e)) {
        // Every RPC reply is offered to each family in turn; each takes only its own.
        const tessnet::v2::Message& m = rpc->message;
        system_clock::process_response(state, e);
        // The media handler is reached by two routes, told apart by the last argument: 6 for RPC
        // replies here, 9 for media events below.
        media_handler::process_response(state, m, 6);
        feature_handler::process_rpc(state, m);
        fc_log_handler::process_rpc(state, m);
        planner_handler::process_rpc(state, m);
        formation_handler::process_rpc(state, m);
        mapping_handler::process_rpc(state, m);
        endpoint_business::process_rpc(state, m);
        team::process_rpc(state, m);
        shell_handler::process_rpc(state, m);
    } else if (const auto* media = std::get_if<event::Media>(&e)) {
        media_handler::process_response(state, media->message, 9);
    } else if (const auto* directory = std::get_if<event::EntityDirectory>(&e)) {
        directory_handler::process_directory(state, directory->message);
    } else if (const auto* configuration = std::get_if<event::Configuration>(&e)) {
        services::configuration::projection::process(state, configuration->message);
    } else if (const auto* log = std::get_if<event::Log>(&e)) {
        services::logs::process(state, log->message);
    } else if (const auto* stream = std::get_if<event::Stream>(&e)) {
        stream_handler::process_stream(state, stream->message, senders);
    } else if (const auto* authority = std::get_if<event::Authority>(&e)) {
        feedback_handler::process_authority(state, authority->message);
    } else if (const auto* action = std::get_if<event::Action>(&e)) {
        feedback_handler::process_action(state, action->message);
    }
}

}  // namespace tessnet_monitor::runtime
