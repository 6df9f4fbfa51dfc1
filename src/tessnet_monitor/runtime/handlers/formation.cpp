/*
 * Completes formation requests with the vehicle's answers. process_rpc looks up the record by
 * connection, session and correlation id under the state lock, checks the identity again if the
 * request is bound to one, and then lets decode_response turn the payload into an operation
 * result. The record leaves the pending map before its completion is used, so a repeated answer
 * finds nothing and is only logged.
 */
#include "com/kestrane/vantor/v2/formation.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/runtime/formation_publishing.hpp"
#include "tessnet_monitor/runtime/handlers/rpc_replies.hpp"
#include "tessnet_monitor/runtime/projection_common.hpp"

namespace tessnet_monitor::runtime::formation_handler {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using model::ReplyError;
using model::types::operations::formation::TessnetFormationOperationResult;
using model::types::operations::formation::TessnetFormationTaskEpoch;
using Result = model::ReplyOr<TessnetFormationOperationResult>;

// Empty when the payload does not decode, with the reason in `error`; on success `error` is left
// as it was.
template <class Reply>
std::optional<Reply> decoded(const tessnet::v2::Message& m, std::string& error) {
    Reply reply;
    if (auto failure = tessnet::profiles::decode(m.payload, &reply)) {
        error = m.type_ref.name + " decode failed: " + failure->text();
        return std::nullopt;
    }
    return reply;
}

// Serves the replies from which only the success flag and message are taken; the error code is
// then 0 and there is no epoch. A refusal is still a result, with success false, and not a
// ReplyError.
template <class Reply>
Result plain(const tessnet::v2::Message& m) {
    std::string error;
    auto reply = decoded<Reply>(m, error);
    if (!reply) return ReplyError{std::move(error)};
    return TessnetFormationOperationResult{reply->success(), 0, reply->message(), std::nullopt};
}

}  // namespace

Result decode_response(const tessnet::v2::Message& message) {
    const std::string& name = message.type_ref.name;
    if (name == "FormationSetResponse") {
        std::string error;
        auto reply = decoded<vantor_v2::FormationSetResponse>(message, error);
        if (!reply) return ReplyError{std::move(error)};
        TessnetFormationOperationResult out{reply->success(), reply->error_code(), reply->message(), std::nullopt};
        // Copied only when present: protobuf would otherwise return a default epoch of zeros that
        // looks like a real one.
        if (reply->has_epoch()) {
            out.epoch = TessnetFormationTaskEpoch{reply->epoch().domain_created_ns(), reply->epoch().origin_agent_id(),
                                                  reply->epoch().origin_sequence()};
        }
        return out;
    }
    if (name == "FormationLeaderTargetResponse") return plain<vantor_v2::FormationLeaderTargetResponse>(message);
    if (name == "FormationStopDynamicResponse") return plain<vantor_v2::FormationStopDynamicResponse>(message);
    return ReplyError{"unsupported Formation RPC response: " + name};
}

void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message) {
    const auto& t = message.type_ref;
    if (message.operation != 2 || t.ns != "com.kestrane.vantor" || t.major != 2 || t.minor != 7 ||
        !t.name.starts_with("Formation")) {
        return;
    }
    model::with_monitor_state(state, [&](TessnetMonitorInner& inner) {
        const auto connection_id = connection_id_for_message(inner, message);
        if (!connection_id) return;
        const model::SessionRequestKey key{*connection_id, message.session_id, message.correlation_id};
        auto found = inner.pending_formation.find(key);
        // Requests without an identity skip this block. For them an answer of the wrong type ends
        // the request further down, while a bound request goes on waiting.
        if (found != inner.pending_formation.end() && found->second.identity) {
            const model::FormationRequestIdentity& bound = *found->second.identity;
            // An answer from another entity, or of another kind, is not this request's:
            // the request keeps waiting for its own.
            if (!message.channel.empty() && message.channel != bound.entity_uid) return;
            if (found->second.expected_type_name != t.name) return;
            // The identity is worked out afresh from the current state and compared as a whole.
            // Failing to form one counts as a change too, and the payload is not looked at, so
            // even a successful answer is then reported as an error.
            auto fresh = formation_identity(inner, bound.vehicle_key, bound.team_id);
            const auto* now = std::get_if<model::FormationRequestIdentity>(&fresh);
            if (now == nullptr || *now != bound) {
                // `bound` refers into this record, so it must not be read after the move and the
                // erase.
                auto record = std::move(found->second);
                inner.pending_formation.erase(found);
                inner.complete(std::move(record.completion),
                               Result{ReplyError{"Formation session, entity or team membership changed"}});
                return;
            }
        }
        if (found == inner.pending_formation.end()) {
            model::push_log(inner, "warning", "formation",
                            "late or unmatched Formation RPC response session=" + std::to_string(message.session_id) +
                                " correlation=" + std::to_string(message.correlation_id));
            return;
        }
        auto record = std::move(found->second);
        inner.pending_formation.erase(found);
        // Only an unbound request can still mismatch here, since a bound one has already returned
        // above.
        Result result = record.expected_type_name != t.name
                            ? Result{ReplyError{"Formation RPC response type mismatch: expected " +
                                                record.expected_type_name + ", received " + t.name}}
                            : decode_response(message);
        inner.complete(std::move(record.completion), std::move(result));
    });
}

}  // namespace tessnet_monitor::runtime::formation_handler
