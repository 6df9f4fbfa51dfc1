#pragma once

// Formations of a swarm, through one of its vehicles: set a formation, point its leader at a
// target, stop a running dynamic formation. Each is a vendor RPC ("com.kestrane.vantor"
// 2.7) bound to the vehicle, session and team it was checked against, sent under the
// "org.tessnet.mobility" lease whatever the vehicle kind.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/model/types/operations/formation/formation_requests.hpp"
#include "tessnet_monitor/model/types/operations/formation/formation_results.hpp"

namespace tessnet_monitor::actions::formation {

using model::types::operations::formation::TessnetFormationLeaderTargetRequest;
using model::types::operations::formation::TessnetFormationOperationResult;
using model::types::operations::formation::TessnetFormationSetRequest;
using Result = model::ReplyOr<TessnetFormationOperationResult>;

// The encoded request, or the first key the formation type needs and lacks ("Formation
// request requires <key>"), or the validator's reason. Touches no state.
model::ReplyOr<model::PayloadBytes> set_payload(const TessnetFormationSetRequest& request);
model::ReplyOr<model::PayloadBytes> leader_target_payload(const TessnetFormationLeaderTargetRequest& request);

// A UAV or UGV that advertises the capability.
model::ReplyOr<model::Acknowledged> formation_contract(model::MonitorState& state, const std::string& vehicle_key,
                                                       const std::string& capability_id);

// The connection's session negotiated "com.kestrane.vantor" 2.7 or later.
model::ReplyOr<model::Acknowledged> ensure_profile(model::MonitorState& state, const std::string& connection_id);

// Contract, identity (and the stop rule), lease, look-up, profile; then sends and waits 8 s.
// `team_id` none: the vehicle's own team (the dynamic stop).
boost::asio::awaitable<Result> rpc(model::SharedMonitorState state, std::string vehicle_key,
                                   std::optional<std::string> team_id, std::string capability_id,
                                   std::string request_type, std::string reply_type, model::PayloadBytes payload);

boost::asio::awaitable<Result> set(model::SharedMonitorState state, std::string vehicle_key,
                                   std::optional<std::string> team_id, model::PayloadBytes payload);
boost::asio::awaitable<Result> leader_target(model::SharedMonitorState state, std::string vehicle_key,
                                             std::optional<std::string> team_id, model::PayloadBytes payload);
boost::asio::awaitable<Result> stop_dynamic(model::SharedMonitorState state, std::string vehicle_key);

}  // namespace tessnet_monitor::actions::formation
