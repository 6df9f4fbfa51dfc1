#pragma once

// Attaching a vehicle (asking its endpoint to accept this station as its operator) and
// detaching it. A detach answers at once; in the background it closes the vehicle's live
// views, gives its leases back, forgets it locally and then tells the endpoint.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/executor.hpp"
#include "tessnet_monitor/model/snapshot/monitor_snapshot.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::actions {

inline constexpr const char* kAttachmentTimedOutText = "attachment request timed out after 8000 ms";
inline constexpr const char* kAttachmentCancelledText = "attachment request was cancelled before a response arrived";

// Attach (request 4, answer 5) or detach (6, 7), waiting 8 s for the answer. Detaching a
// vehicle on a live link first releases its leases (errors ignored) and forgets it
// locally; on a dead link it only forgets it locally.
boost::asio::awaitable<model::ReplyOr<model::TessnetMonitorSnapshot>> attach(model::SharedMonitorState state,
                                                                             std::string vehicle_key, bool attached);

// Stops commands to the vehicle at once (it no longer counts as attached and its
// continuous goal ends) and returns the snapshot; the rest runs on a task of `executor`.
model::TessnetMonitorSnapshot tessnet_monitor_detach_entity_inner(const model::SharedMonitorState& state,
                                                                  vantor::async::Executor& executor,
                                                                  const std::string& vehicle_key);

}  // namespace tessnet_monitor::actions
