/*
 * Completes mapping start and stop requests. A reply that passes the family filter is matched to
 * its record by the shared session-keyed completion under the state lock, checked against the
 * expected type and decoded into an operation result.
 */
#include "com/kestrane/vantor/v2/mapping.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet_monitor/runtime/handlers/rpc_replies.hpp"
#include "tessnet_monitor/runtime/handlers/session_keyed_reply.hpp"

namespace tessnet_monitor::runtime::mapping_handler {

namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using model::ReplyError;
using Result = model::ReplyOr<model::TessnetMappingOperationResult>;

// The bare name "Mapping" passes this filter as well; if a request waits under its key, the type
// check in process_rpc turns it into an error.
bool is_mapping_reply(const tessnet::v2::Message& m) {
    const auto& t = m.type_ref;
    return m.operation == 2 && t.ns == "com.kestrane.vantor" && t.minor == 8 && t.name.size() >= 7 &&
           t.name.starts_with("Mapping");
}

template <class Reply>
Result decoded(const tessnet::v2::Message& m) {
    Reply reply;
    if (auto error = tessnet::profiles::decode(m.payload, &reply)) return ReplyError{error->text()};
    // A refusal is the vehicle's answer, not a failure of the request.
    return model::mapping_operation_result(reply);
}

}  // namespace

void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message) {
    if (!is_mapping_reply(message)) return;
    model::with_monitor_state(state, [&](model::TessnetMonitorInner& inner) {
        handlers::complete_session_keyed(
            inner, message, inner.pending_mapping, [](model::TessnetMonitorInner&) {},
            [&](const model::PendingMappingRequest& record) -> Result {
                if (record.expected_type_name != message.type_ref.name) {
                    return ReplyError{"Mapping RPC response type mismatch"};
                }
                // The name already equals the expected type, so anything but a start is decoded as
                // a stop. A record that expects a third type would need its own branch here.
                if (message.type_ref.name == "MappingStartResponse") {
                    return decoded<vantor_v2::MappingStartResponse>(message);
                }
                return decoded<vantor_v2::MappingStopResponse>(message);
            });
    });
}

}  // namespace tessnet_monitor::runtime::mapping_handler
