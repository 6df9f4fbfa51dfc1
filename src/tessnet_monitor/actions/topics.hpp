#pragma once

// Look-ups of a connection's negotiated profiles and of its current topic catalog.

#include <string>

#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"

namespace tessnet_monitor::actions {

// Whether the remote session negotiated the profile at major version 1; the runtime is
// asked outside the lock. "unknown TessNet connection: <id>", "TessNet runtime stopped",
// "remote session did not negotiate <profile>@1".
model::ReplyOr<model::Acknowledged> require_profile(model::MonitorState& state, const std::string& connection_id,
                                                    const std::string& profile_id);

// The topic's type name in the current catalog; "unknown" when anything is missing.
std::string topic_type_name(model::MonitorState& state, const std::string& connection_id, const std::string& topic);

// Whether subscribing needs the visual lane: from the catalog's descriptor, else from the
// name ("visual." prefix).
bool topic_requires_visual(model::MonitorState& state, const std::string& connection_id, const std::string& topic);

}  // namespace tessnet_monitor::actions
