#pragma once

// Team operations of the operator: a goal for a whole UAV team, and the start of a demo the
// team's planning representative advertises. The runtime core captures and re-checks the
// team context; this layer builds the payloads, holds the mobility lease, waits for the
// reply (8 s) and shapes the result. Nothing here logs or marks the state.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "com/kestrane/vantor/v2/team.pb.h"
#include "tessnet_monitor/model/types/team/team.hpp"

namespace tessnet_monitor::services::team {

using model::types::team::TessnetTeamDemoStartRequest;
using model::types::team::TessnetTeamDemoStartResult;
using model::types::team::TessnetTeamGoalRequest;
using model::types::team::TessnetTeamGoalResult;

inline constexpr std::size_t kDemoIdLimitBytes = 256;

// The encoded TeamGoalRequest (ids trimmed, the quaternion sent as given), or "Team goal
// requires nonempty teamId/frameId and a finite pose with nonzero quaternion".
model::ReplyOr<model::PayloadBytes> goal_payload(const TessnetTeamGoalRequest& request);

// Checks the operation, ensures the mobility lease, publishes and waits 8 s.
boost::asio::awaitable<model::ReplyOr<model::TeamReply>> request(model::SharedMonitorState state,
                                                                 model::TeamContext context,
                                                                 model::TeamOperation operation,
                                                                 model::PayloadBytes payload);

// The answers for the captured context: its vehicle, connection, session (in decimal) and
// declared team beside the reply's verdict.
TessnetTeamGoalResult goal_result(const model::TeamContext& context, const com::kestrane::vantor::v2::TeamGoalResponse& reply);
TessnetTeamDemoStartResult demo_result(const model::TeamContext& context,
                                       const com::kestrane::vantor::v2::TeamDemoStartResponse& reply);

boost::asio::awaitable<model::ReplyOr<TessnetTeamGoalResult>> goal(model::SharedMonitorState state,
                                                                   TessnetTeamGoalRequest request);

boost::asio::awaitable<model::ReplyOr<TessnetTeamDemoStartResult>> demo_start(model::SharedMonitorState state,
                                                                              TessnetTeamDemoStartRequest request);

}  // namespace tessnet_monitor::services::team
