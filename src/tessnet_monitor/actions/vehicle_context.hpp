#pragma once

// The look-ups every vehicle operation starts with, in a fixed order (vehicle, attachment,
// connection) and with the texts the operator sees. Each takes the lock once and returns
// owned copies; none sends anything.

#include <string>

#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/state/pending_requests.hpp"

namespace tessnet_monitor::actions {

struct VehicleRoute {
    std::string connection_id;
    std::string entity_uid;
    std::string directory_revision;  // the connection's, as last applied
};

struct VehicleActionContext {
    std::string connection_id;
    std::string entity_uid;
    std::string navigation_frame_id;  // the local pose's frame; empty without one
    bool localization_ready = false;  // ACTIVE link and a locally valid pose
};

inline constexpr const char* kNotAttachedText = "select and attach the entity before operating it";
inline constexpr const char* kConnectionGoneText = "vehicle connection is gone";

// "unknown vehicle: <key>", then (when required) the attachment text, then the connection text.
model::ReplyOr<VehicleRoute> vehicle_route(model::MonitorState& state, const std::string& vehicle_key,
                                           bool require_attached);

// As vehicle_route with the attachment always required.
model::ReplyOr<VehicleActionContext> vehicle_context(model::MonitorState& state, const std::string& vehicle_key);

// "unknown connection: <id>"; "topic is not in current Wire v2 stream catalog: <topic>".
model::ReplyOr<std::string> stream_uid_for_topic(model::MonitorState& state, const std::string& connection_id,
                                                 const std::string& topic);

}  // namespace tessnet_monitor::actions
