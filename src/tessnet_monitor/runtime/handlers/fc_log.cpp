/*
 * Passes flight-controller log replies to the action waiting for them: the filter takes the three
 * log reply types, the shared session-keyed completion finds the record under the state lock, and
 * the payload goes on undecoded.
 */
#include "tessnet_monitor/runtime/handlers/rpc_replies.hpp"
#include "tessnet_monitor/runtime/handlers/session_keyed_reply.hpp"

namespace tessnet_monitor::runtime::fc_log_handler {

void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message) {
    const auto& t = message.type_ref;
    if (message.operation != 2 || t.ns != "com.kestrane.vantor" ||
        (t.name != "FcLogListResponse" && t.name != "FcLogPullResponse" && t.name != "FcLogReadResponse")) {
        return;
    }
    model::with_monitor_state(state, [&](model::TessnetMonitorInner& inner) {
        handlers::complete_session_keyed(
            inner, message, inner.pending_fc_log, [](model::TessnetMonitorInner&) {},
            [&](const model::PendingFcLogRequest& record) -> model::ReplyOr<model::PayloadBytes> {
                // Each request waits for one of the three types. A pull reply to a list request
                // completes the waiter with this error, so it does not decode bytes of the wrong
                // message.
                if (record.expected_type_name != t.name) {
                    return model::ReplyError{"飞控日志响应类型不匹配：期望 " + record.expected_type_name + "，收到 " +
                                             t.name};
                }
                // The waiting action decodes the reply into its own records.
                return message.payload;
            });
    });
}

}  // namespace tessnet_monitor::runtime::fc_log_handler
