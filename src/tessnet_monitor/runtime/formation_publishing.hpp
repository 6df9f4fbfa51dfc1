#pragma once

// Formation requests are bound to the vehicle, session and team they were checked against.
// `formation_identity` captures that binding; the publisher captures it again under the
// same lock as the send, and the reply handler once more when the answer arrives, so a
// request never acts on a swarm that changed in between.

#include <optional>
#include <string>

#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"
#include "tessnet_monitor/runtime/link_io.hpp"

namespace tessnet_monitor::runtime {

// With the lock held. "Unknown formation entity", "Formation session is inactive",
// "Formation entity must be current and attached", "Team formation requires explicit
// nonempty matching teamId and a configured roster".
model::ReplyOr<model::FormationRequestIdentity> formation_identity(const TessnetMonitorInner& inner,
                                                                   const std::string& vehicle_key,
                                                                   const std::string& team_id);

// A dynamic stop has no team scope: refused for a vehicle in a configured team.
std::optional<std::string> formation_stop_scope(const model::FormationRequestIdentity& identity);

// Re-checks identity, stop scope, mobility lease and the vendor profile the request needs
// (2.15 for a team set, 2.16 for a team leader target, 2.7 otherwise), sends the RPC and
// registers the record by (connection, session, message id). Locks the state itself.
Published<MessageHandle> publish_formation_request(model::MonitorState& state, const std::string& connection_id,
                                                   tessnet::v2::Target target, const tessnet::v2::TypeRef& type,
                                                   const model::PayloadBytes& payload,
                                                   model::PendingFormationRequest record);

// The same, by a holder of the lock (the request round trip).
Published<MessageHandle> publish_formation_request_locked(TessnetMonitorInner& inner, const std::string& connection_id,
                                                          tessnet::v2::Target target, const tessnet::v2::TypeRef& type,
                                                          const model::PayloadBytes& payload,
                                                          model::PendingFormationRequest record);

}  // namespace tessnet_monitor::runtime
