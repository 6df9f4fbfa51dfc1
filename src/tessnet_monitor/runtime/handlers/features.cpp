/*
 * Applies feature service replies to the connection they came from and tells the waiting request
 * how it went. process_rpc finds the connection and then the pending record by correlation id
 * under the state lock, and apply_feature_response writes the catalog fields. Failures travel as
 * optional text, where an empty optional means success. What must follow is carried out of the
 * lock in a small struct: first the catalog refresh, then the completion.
 */
#include "tessnet_monitor/runtime/handlers/features.hpp"

#include <algorithm>

#include "com/kestrane/vantor/v2/features.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"
#include "tessnet_monitor/runtime/stream_catalog_coordinator.hpp"

namespace tessnet_monitor::runtime::feature_handler {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using model::TessnetMonitorInner;
constexpr const char* kSource = "feature";

bool is_feature_reply(const tessnet::v2::Message& m) {
    const auto& t = m.type_ref;
    return m.operation == 2 && t.ns == "com.kestrane.vantor" &&
           (t.name == "FeatureListResponse" || t.name == "FeatureGetResponse" || t.name == "FeatureStartResponse" ||
            t.name == "FeatureStopResponse");
}

// A refusal without a message still has to give a readable error: an empty text for a stop becomes
// "Bridge rejected FeatureStopRequest".
std::string or_rejected(const std::string& text, const char* request) {
    return text.empty() ? std::string("Bridge rejected ") + request : text;
}

template <class Reply>
std::optional<std::string> decode_into(const tessnet::v2::Message& m, Reply& reply) {
    // The codec returns an error object on failure, so an empty result means the reply has been
    // filled in.
    if (auto error = tessnet::profiles::decode(m.payload, &reply)) {
        return m.type_ref.name + " decode failed: " + error->text();
    }
    return std::nullopt;
}

// Start and stop replies share the name, message and success fields, so one template serves both;
// `request` is used only in the fallback refusal text.
template <class Reply>
std::optional<std::string> operation(model::ConnectionContext& c, const tessnet::v2::Message& m,
                                     std::uint64_t now_ms, const char* request) {
    Reply reply;
    // An undecodable reply names no feature, so it has to return before the note is made.
    if (auto failed = decode_into(m, reply)) return failed;
    // The feature's last message is noted whatever the outcome.
    (void)model::apply_feature_operation(c.feature_details, reply.name(), reply.message(), now_ms);
    if (reply.success()) return std::nullopt;
    return or_rejected(reply.message(), request);
}

}  // namespace

// List and get replies write to the connection only after decoding and the success check have
// passed, so a failed one leaves the earlier catalog in place.
std::optional<std::string> apply_feature_response(model::ConnectionContext& c, const tessnet::v2::Message& m,
                                                  std::uint64_t now_ms) {
    const std::string& name = m.type_ref.name;
    if (name == "FeatureListResponse") {
        vantor_v2::FeatureListResponse reply;
        if (auto failed = decode_into(m, reply)) return failed;
        if (!reply.success()) return or_rejected(reply.message(), "FeatureListRequest");
        c.feature_details = model::feature_table_from_list(reply, c.feature_details, now_ms);
        // The names keep the vehicle's order and its duplicates, while the details are keyed by
        // name: zeta, alpha, zeta gives three names but two details.
        c.feature_names.clear();
        for (const auto& d : reply.features()) c.feature_names.push_back(d.name());
        // Status, error and time change together, so a good list after a failed one leaves no old
        // error beside READY.
        c.feature_status = "READY";
        c.feature_error.reset();
        c.feature_updated_at_ms = now_ms;
        return std::nullopt;
    }
    if (name == "FeatureGetResponse") {
        vantor_v2::FeatureGetResponse reply;
        if (auto failed = decode_into(m, reply)) return failed;
        if (!reply.success()) return or_rejected(reply.message(), "FeatureGetRequest");
        // Without this check protobuf would hand back a default descriptor, and a feature with an
        // empty name would enter the catalog.
        if (!reply.has_feature()) return std::string("FeatureGetResponse omitted feature data");
        auto detail = model::feature_detail(reply.feature(), reply.message(), now_ms);
        // Only a new name causes a sort, and it reorders the whole list: adding beta to zeta,
        // alpha, zeta gives alpha, beta, zeta, zeta.
        if (std::find(c.feature_names.begin(), c.feature_names.end(), detail.name) == c.feature_names.end()) {
            c.feature_names.push_back(detail.name);
            std::sort(c.feature_names.begin(), c.feature_names.end());
        }
        // A separate copy, so the key does not refer into the detail that the same call moves
        // from.
        const std::string key = detail.name;
        c.feature_details.insert_or_assign(key, std::move(detail));
        return std::nullopt;
    }
    if (name == "FeatureStartResponse") {
        return operation<vantor_v2::FeatureStartResponse>(c, m, now_ms, "FeatureStartRequest");
    }
    if (name == "FeatureStopResponse") {
        return operation<vantor_v2::FeatureStopResponse>(c, m, now_ms, "FeatureStopRequest");
    }
    return "unsupported Feature RPC response: " + name;
}

void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message) {
    if (!is_feature_reply(message)) return;
    // Carries the outcome out of the locked section. An empty completion means that no request was
    // matched, and then nothing is sent.
    struct Done {
        std::optional<model::Completion<model::Acknowledged>> completion;
        std::optional<std::string> error;
        std::string connection_id;
        bool schedule_catalog = false;
    };
    Done done = model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        Done out;
        // With no connection to blame, the error can only be recorded on the monitor itself.
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) {
            const std::string text = "unmatched Feature RPC response session=" + std::to_string(message.session_id) +
                                     " source=" + message.source_uid +
                                     " correlation=" + std::to_string(message.correlation_id);
            inner.last_error = text;
            model::push_log(inner, "error", kSource, text);
            return out;
        }
        auto& c = inner.connections.at(*connection_id);
        const auto found = c.pending_features.find(message.correlation_id);
        if (found == c.pending_features.end()) {
            const std::string text = "Feature RPC response has no pending request connection=" + *connection_id +
                                     " session=" + std::to_string(message.session_id) +
                                     " correlation=" + std::to_string(message.correlation_id);
            c.last_error = text;
            inner.last_error = text;
            model::push_log(inner, "error", kSource, text);
            return out;
        }
        // The record is taken out before the reply is judged, so a mismatch or a decode failure
        // ends the request too. A repeat of the same correlation id then lands in the branch
        // above.
        model::PendingFeatureRequest record = std::move(found->second);
        c.pending_features.erase(found);
        const std::string& received = message.type_ref.name;
        out.error = record.expected_type_name != received
                        ? std::optional<std::string>("Feature RPC response type mismatch: expected " +
                                                     record.expected_type_name + ", received " + received)
                        : apply_feature_response(c, message, inner.now_ms());
        if (out.error) {
            c.last_error = *out.error;
            // Judged by what was asked, not by what arrived: a wrong reply to a list request marks
            // the catalog ERROR, while a failed get, start or stop leaves its status alone.
            if (record.expected_type_name == "FeatureListResponse") {
                c.feature_status = "ERROR";
                c.feature_error = *out.error;
            }
            inner.last_error = *out.error;
            model::push_log(inner, "error", kSource, *out.error);
        } else {
            // Success clears the connection's error only; the monitor's last error stays until
            // something else replaces it.
            c.last_error.reset();
        }
        out.schedule_catalog =
            !out.error && (received == "FeatureStartResponse" || received == "FeatureStopResponse");
        out.connection_id = *connection_id;
        out.completion.emplace(std::move(record.completion));
        return out;
    });
    // Scheduled before the completion is sent, so the catalog is already due when the waiting
    // action resumes.
    if (done.schedule_catalog) stream_catalog_coordinator::schedule(state, done.connection_id);
    if (!done.completion) return;
    if (done.error) {
        done.completion->send(model::ReplyOr<model::Acknowledged>{model::ReplyError{*done.error}});
    } else {
        done.completion->send(model::ReplyOr<model::Acknowledged>{model::Acknowledged{}});
    }
}

}  // namespace tessnet_monitor::runtime::feature_handler
