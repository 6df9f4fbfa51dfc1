#pragma once

// A vehicle's on-board planner: cancel its current task, or set its home point. Both are
// vendor RPCs ("com.kestrane.vantor" 2.1) guarded by the control-authority lease of the
// vehicle kind's scope; the vehicle's refusal (`accepted` false) is a result, not an error.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/model/types/operations/planner/planner.hpp"

namespace tessnet_monitor::actions::planner {

using model::types::operations::TessnetPlannerOperationResult;
using model::types::operations::TessnetPlannerSetHomeRequest;

struct PlannerContract {
    std::string scope;
    std::string capability_id;
    std::uint16_t minimum_vendor_minor = 0;

    bool operator==(const PlannerContract&) const = default;
};

// By the vehicle's kind text and the request message name.
model::ReplyOr<PlannerContract> planner_contract(const std::string& agent_type, const std::string& request_type);

// The connection's session supports "com.kestrane.vantor" 2.<minimum_minor> or later.
model::ReplyOr<model::Acknowledged> ensure_profile(model::MonitorState& state, const std::string& connection_id,
                                                   std::uint16_t minimum_minor);

// "Planner RPC <name> timed out after 8000 ms", "... was cancelled before a response
// arrived", "... response arrived too late".
std::string timed_out_text(const std::string& request_type);
std::string cancelled_text(const std::string& request_type);
std::string too_late_text(const std::string& request_type);

// Checks (vehicle, contract, capability), then the lease, the look-up and the profile,
// then sends and waits at most 8 s.
boost::asio::awaitable<model::ReplyOr<TessnetPlannerOperationResult>> request(model::SharedMonitorState state,
                                                                              std::string vehicle_key,
                                                                              model::PayloadBytes payload,
                                                                              std::string request_type,
                                                                              std::string reply_type);

boost::asio::awaitable<model::ReplyOr<TessnetPlannerOperationResult>> cancel_current(model::SharedMonitorState state,
                                                                                     std::string vehicle_key);

// The home point in the vehicle's current controller frame, with a fresh pose; a UGV's
// home lies on the ground (z = 0).
boost::asio::awaitable<model::ReplyOr<TessnetPlannerOperationResult>> set_home(model::SharedMonitorState state,
                                                                               TessnetPlannerSetHomeRequest asked);

}  // namespace tessnet_monitor::actions::planner
