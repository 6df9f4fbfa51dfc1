/*
 * Completes planner requests to set home or cancel a task. process_rpc filters by type name and
 * has the shared session-keyed completion find the record under the state lock; its two callbacks
 * cover a reply without a request and a reply with one. The second checks the expected type before
 * decode_response reads the payload.
 */
#include "com/kestrane/vantor/v2/planner.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/runtime/handlers/rpc_replies.hpp"
#include "tessnet_monitor/runtime/handlers/session_keyed_reply.hpp"

namespace tessnet_monitor::runtime::planner_handler {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using model::ReplyError;
using model::types::operations::TessnetPlannerOperationResult;
using Result = model::ReplyOr<TessnetPlannerOperationResult>;

// Both replies carry an accepted flag and a message. A refusal comes back as a result with
// accepted false; only a payload that does not decode becomes a ReplyError.
template <class Reply>
Result decoded(const tessnet::v2::Message& m) {
    Reply reply;
    if (auto error = tessnet::profiles::decode(m.payload, &reply)) {
        return ReplyError{m.type_ref.name + " decode failed: " + error->text()};
    }
    return TessnetPlannerOperationResult{reply.accepted(), reply.message()};
}

}  // namespace

// process_rpc lets just these two names through, so the final error is for a direct caller that
// passes another type.
Result decode_response(const tessnet::v2::Message& message) {
    const std::string& name = message.type_ref.name;
    if (name == "PlannerSetHomeResponse") return decoded<vantor_v2::PlannerSetHomeResponse>(message);
    if (name == "PlannerCancelTaskResponse") return decoded<vantor_v2::PlannerCancelTaskResponse>(message);
    return ReplyError{"unsupported Planner RPC response: " + name};
}

void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message) {
    const auto& t = message.type_ref;
    if (message.operation != 2 || t.ns != "com.kestrane.vantor" ||
        (t.name != "PlannerSetHomeResponse" && t.name != "PlannerCancelTaskResponse")) {
        return;
    }
    model::with_monitor_state(state, [&](model::TessnetMonitorInner& inner) {
        handlers::complete_session_keyed(
            inner, message, inner.pending_planner,
            [&](model::TessnetMonitorInner& held) {
                // The request gave up first (its time-out removed it): the answer is only noted.
                model::push_log(held, "warning", "planner",
                                "late or unmatched Planner RPC response session=" +
                                    std::to_string(message.session_id) +
                                    " correlation=" + std::to_string(message.correlation_id));
            },
            [&](const model::PendingPlannerRequest& record) -> Result {
                // Checked before decoding, because a payload of the other planner type might
                // decode without an error and pass for the awaited answer.
                if (record.expected_type_name != t.name) {
                    return ReplyError{"Planner RPC response type mismatch: expected " + record.expected_type_name +
                                      ", received " + t.name};
                }
                return decode_response(message);
            });
    });
}

}  // namespace tessnet_monitor::runtime::planner_handler
