#pragma once

// Replies of the vendor RPC families that a vehicle action waits for: mapping, planner,
// formation and flight-controller logs. Each handler takes only replies (operation 2) of its own family
// and leaves every other message alone, so the dispatcher offers each RPC to all of them.

#include <string>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"

namespace tessnet_monitor::runtime {

namespace mapping_handler {
// Namespace "com.kestrane.vantor", minor version 8 (any major), a name of at least 7
// characters beginning "Mapping". No connection, no record: dropped silently.
void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message);
}  // namespace mapping_handler

namespace planner_handler {
// "PlannerSetHomeResponse" and "PlannerCancelTaskResponse", any version. A reply no request
// waits for is logged as a warning ("planner").
void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message);

// The accepted flag and message of either reply; the decode failure text otherwise.
model::ReplyOr<model::types::operations::TessnetPlannerOperationResult> decode_response(
    const tessnet::v2::Message& message);
}  // namespace planner_handler

namespace formation_handler {
// Version 2.7 of "com.kestrane.vantor", a name beginning "Formation". A request bound to an
// identity takes only its own entity's answer of the expected type, and fails with
// "Formation session, entity or team membership changed" when the identity no longer
// holds. A reply no request waits for is logged as a warning ("formation").
void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message);

// The operation result of a set, leader-target or stop reply; the decode failure text otherwise.
model::ReplyOr<model::types::operations::formation::TessnetFormationOperationResult> decode_response(
    const tessnet::v2::Message& message);
}  // namespace formation_handler

namespace fc_log_handler {
// "FcLogListResponse", "FcLogPullResponse" and "FcLogReadResponse", any version: the raw
// payload goes to the waiter, which decodes it. No connection, no record: dropped silently.
void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message);
}  // namespace fc_log_handler

}  // namespace tessnet_monitor::runtime
