/*
 * Sends one feature RPC over an active connection and turns the way it ends into a state snapshot
 * or an error text. request_feature checks the connection under the state lock, encodes the
 * payload outside it, then hands a publish and an expire callback to the runtime's round trip and
 * awaits the outcome. The lock is released between these steps, so each callback looks the
 * connection up again by its id. The session id noted at publish time lets the expiry tell a
 * silent vehicle from a session that was replaced during the wait.
 */
#include "tessnet_monitor/services/features.hpp"

#include <nlohmann/json.hpp>

#include "com/kestrane/vantor/v2/features.pb.h"
#include "diagnostics/redaction.hpp"
#include "diagnostics/tracing_log.hpp"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"
#include "tessnet_monitor/runtime/publishing_requests.hpp"
#include "tessnet_monitor/runtime/request_round_trip.hpp"

namespace tessnet_monitor::services::features {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using model::ReplyError;
using model::TessnetMonitorInner;
using runtime::RoundTripEnd;
using vantor::diagnostics::Level;
using vantor::diagnostics::log_event;
using Json = nlohmann::ordered_json;

constexpr const char* kLogTarget = "vantor_gcs::tessnet_monitor::services::features";
constexpr const char* kListRequest = "FeatureListRequest";
constexpr const char* kListResponse = "FeatureListResponse";

// The expected reply and the payload of a request type; none for a type the service
// does not send.
struct Encoded {
    // Goes into the pending record, where it also serves to tell a list request from the others.
    std::string expected;
    model::PayloadBytes payload;
};

// Works for a message type that has a `name` field; get, start and stop share it, so their
// payloads differ only in the type they are sent under.
template <class Request>
model::PayloadBytes named(const std::string& name) {
    Request request;
    request.set_name(name);
    return tessnet::profiles::encode(request);
}

// The match is exact and case-sensitive. It runs before anything is published, so an unsupported
// type leaves no pending record behind.
std::optional<Encoded> encode(const std::string& type, const std::string& name) {
    // A list has no argument: its payload stays empty and `name` is ignored.
    if (type == kListRequest) return Encoded{kListResponse, {}};
    if (type == "FeatureGetRequest") return Encoded{"FeatureGetResponse", named<vantor_v2::FeatureGetRequest>(name)};
    if (type == "FeatureStartRequest") {
        return Encoded{"FeatureStartResponse", named<vantor_v2::FeatureStartRequest>(name)};
    }
    if (type == "FeatureStopRequest") return Encoded{"FeatureStopResponse", named<vantor_v2::FeatureStopRequest>(name)};
    return std::nullopt;
}

// Built from the wait constant, so the text follows a change of the wait; the tests spell out the
// 8000 ms form.
std::string timed_out_text(const std::string& type) {
    return "Feature RPC " + type + " timed out after " + std::to_string(runtime::kRequestWait.count()) + " ms";
}

}  // namespace

bool expire_feature_request(std::map<std::uint64_t, model::PendingFeatureRequest>& pending,
                            std::string& feature_status, std::optional<std::string>& feature_error,
                            std::optional<std::string>& last_error, std::uint64_t request_id,
                            const std::string& error) {
    auto found = pending.find(request_id);
    if (found == pending.end()) return false;
    // Moved out before the erase so that the sender outlives the map entry and closes only on
    // return, after the error fields are set.
    model::PendingFeatureRequest record = std::move(found->second);
    pending.erase(found);
    // Only a list fills the catalog, so only its loss marks the catalog. A record expecting
    // "FeatureStopResponse" leaves feature_status and feature_error as they were and sets just
    // last_error.
    if (record.expected_type_name == kListResponse) {
        feature_status = "ERROR";
        feature_error = error;
    }
    last_error = error;
    // `record` goes here: its one-shot sender closes.
    return true;
}

// The parameters are taken by value so that they live in the coroutine frame: the callbacks below
// refer to them after the caller's own arguments may be gone.
boost::asio::awaitable<SnapshotOr> request_feature(model::SharedMonitorState state, std::string connection_id,
                                                   std::string request_type,
                                                   std::optional<std::string> feature_name) {
    const std::string name = feature_name.value_or("");
    log_event(Level::info, kLogTarget,
              Json{{"event", "tessnet.feature.request"},
                   {"connection_id", vantor::diagnostics::sanitize_text(connection_id)},
                   {"request_type", vantor::diagnostics::sanitize_text(request_type)},
                   {"feature_name", vantor::diagnostics::sanitize_text(name)}});
    // The uid is copied out because the reference into the map must not be used once the lock is
    // released. These checks come before the type check, so an unsupported type on an unknown
    // connection is reported as the unknown connection.
    auto checked = model::with_monitor_state(*state, [&](TessnetMonitorInner& inner) -> model::ReplyOr<std::string> {
        const auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end()) return ReplyError{runtime::unknown_connection(connection_id)};
        const model::ConnectionContext& c = found->second;
        if (c.state != model::ConnectionState::active) return ReplyError{"Feature endpoint session is not active"};
        // Only lists exclude each other; a get, start or stop goes out while a list is pending.
        if (request_type == kListRequest) {
            for (const auto& [id, pending] : c.pending_features) {
                if (pending.expected_type_name == kListResponse) {
                    return ReplyError{"Feature catalog request is already in progress"};
                }
            }
        }
        return c.endpoint_uid;
    });
    if (auto* error = std::get_if<ReplyError>(&checked)) co_return std::move(*error);
    const std::string endpoint_uid = std::get<std::string>(std::move(checked));
    std::optional<Encoded> encoded = encode(request_type, name);
    if (!encoded) co_return ReplyError{"unsupported feature RPC: " + request_type};

    const tessnet::v2::TypeRef type{"com.kestrane.vantor", request_type, 2, 0};
    const std::string timed_out = timed_out_text(request_type);
    // Written by publish and read by expire, both with the monitor state in hand.
    std::uint64_t sent_session = 0;
    auto publish = [&](TessnetMonitorInner& inner,
                       model::Completion<model::Acknowledged> completion) -> runtime::Published<std::uint64_t> {
        auto handle = runtime::publish_feature_request_locked(
            inner, connection_id, tessnet::v2::Target::endpoint({endpoint_uid}), type, encoded->payload,
            model::PendingFeatureRequest{encoded->expected, std::move(completion)});
        if (!handle) return handle.error();
        // Noted in the same locked step as the publishing, so it is the session the request went
        // out in.
        sent_session = inner.connections.at(connection_id).session_id;
        return handle->message_id;
    };
    // Under the lock once the wait ran out. A record of an older session is dropped without
    // marking the connection: the caller then gets a fresh snapshot. So is the record of a
    // waiter whose caller went away: that is no time-out.
    auto expire = [&](TessnetMonitorInner& inner, std::uint64_t id, RoundTripEnd end) {
        // The connection may have been retired during the wait; then there is nothing left to
        // mark.
        const auto found = inner.connections.find(connection_id);
        if (found == inner.connections.end()) return false;
        model::ConnectionContext& c = found->second;
        // The erase count, 0 or 1, tells whether the record was still there; no error field or log
        // entry is touched.
        if (end != RoundTripEnd::timed_out) return c.pending_features.erase(id) > 0;
        // For example, sent in session 4 and expired in session 5: the old record goes, and the
        // new session gets no error for it.
        if (c.session_id != sent_session) {
            c.pending_features.erase(id);
            return false;
        }
        // False means the record was already gone, for instance because a reply took it. Returning
        // here keeps the monitor-wide error and the logs free of a time-out that did not happen.
        if (!expire_feature_request(c.pending_features, c.feature_status, c.feature_error, c.last_error, id,
                                    timed_out)) {
            return false;
        }
        inner.last_error = timed_out;
        model::push_log(inner, "error", "feature", timed_out);
        log_event(Level::error, kLogTarget,
                  Json{{"event", "tessnet.feature.failed"},
                       {"connection_id", vantor::diagnostics::sanitize_text(connection_id)},
                       {"request_type", request_type},
                       {"error", vantor::diagnostics::sanitize_text(timed_out)}});
        return true;
    };
    auto trip = runtime::round_trip<model::Acknowledged>(*state, publish, expire);
    // publish and expire hold references to locals of this frame, which stays alive until the
    // await has ended.
    auto outcome = co_await std::move(trip);
    switch (outcome.end) {
        case RoundTripEnd::replied:
            log_event(Level::info, kLogTarget,
                      Json{{"event", "tessnet.feature.completed"},
                           {"connection_id", vantor::diagnostics::sanitize_text(connection_id)},
                           {"request_type", request_type}});
            co_return model::take_monitor_snapshot(*state);
        case RoundTripEnd::failed: co_return ReplyError{std::move(outcome.error)};
        case RoundTripEnd::timed_out:
            // The record was still pending in its own session, so the silence is certain and the
            // time-out text is the answer.
            if (outcome.record_found) co_return ReplyError{timed_out};
            // A start or stop whose reply raced the time-out, or whose session changed: what
            // the vehicle did is unknown, and a snapshot would read as success.
            if (request_type == "FeatureStartRequest" || request_type == "FeatureStopRequest") {
                co_return ReplyError{"Feature RPC " + request_type +
                                     " ended without a reply in its session; its outcome is unknown"};
            }
            // A list or get changes nothing on the vehicle, so the present state is a fair answer
            // even without a reply.
            co_return model::take_monitor_snapshot(*state);
        case RoundTripEnd::cancelled:
        case RoundTripEnd::abandoned: break;
    }
    co_return ReplyError{"Feature RPC " + request_type + " was cancelled before a response arrived"};
}

}  // namespace tessnet_monitor::services::features
