#pragma once

// Team operations: a goal for a whole UAV team, or the start of a team demo, sent to the
// team's planning representative. The context captured when the operator asks is checked
// again before the send (`publish`) and on every expiry pass while the request waits, so a
// request never acts on a team whose session, entity or membership changed.

#include <optional>
#include <string>

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::runtime::team {

inline constexpr const char* kTeamGoalCapability = "com.kestrane.vantor.uav.team-goal.v1";

// With the lock held. The vehicle's team context for the requested team id, or the first
// refusal ("Team request requires a nonempty teamId", "Unknown team entity", ... "Invalid
// agent ID").
model::ReplyOr<model::TeamContext> capture(const TessnetMonitorInner& inner, const std::string& vehicle_key,
                                           const std::string& team_id);

// With the lock held. The one demo the connection advertises under `demo_id`.
model::ReplyOr<model::TeamOperation> demo_operation(const TessnetMonitorInner& inner, const model::TeamContext& context,
                                                    std::string demo_id);

// With the lock held. The context still holds and the vehicle may carry out the operation.
std::optional<std::string> check_operation(const TessnetMonitorInner& inner, const model::TeamContext& context,
                                           const model::TeamOperation& operation);

// Trusted localization of the context's session, fresh flight-control and UAV control
// states (2500 ms), and a controlled airborne UAV (or a safe one on the ground when
// airborne is not required).
std::optional<std::string> movement_ready(const TessnetMonitorInner& inner, const model::TeamContext& context,
                                          const std::optional<std::string>& frame_id, bool require_airborne);

bool profile_supported(const TessnetMonitorInner& inner, const std::string& connection_id, std::uint16_t minimum_minor);

// With the lock held (the services' round trip, which answers a poisoned lock with "monitor
// state poisoned"): checks the operation and the mobility lease again, sends the RPC to the
// context's entity and registers the record.
Published<MessageHandle> publish(TessnetMonitorInner& inner, model::PendingTeamRequest record,
                                 const model::PayloadBytes& payload);

// With the lock held: fails every waiting request whose waiter left or whose context no
// longer holds with "Team session, entity or membership changed".
void expire(TessnetMonitorInner& inner);

// A vendor reply (operation 2, "com.kestrane.vantor" 2.x) to a team request: decoded,
// checked against the request and handed to its waiter. Anything else leaves the request
// waiting, without a log entry.
void process_rpc(model::MonitorState& state, const tessnet::v2::Message& message);

}  // namespace tessnet_monitor::runtime::team
