#pragma once

// Seams between the connection and attachment code and the runtime modules that are built
// on their own: the stream-catalog module subscribes an attached vehicle's standard
// streams and schedules catalog refreshes, the visual lane binds a connection's lossy lane,
// the live relay closes a detached vehicle's live video. Each module sets its hook once, as
// it is started; an unset hook means the module is not part of this program, and the step
// is skipped. Hooks are called without the monitor lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessnet/v2/message.hpp"

namespace tessnet::v2 {
class Runtime;
}

namespace tessnet_monitor::model {

class MonitorState;

struct RuntimeHooks {
    // Subscribes the standard telemetry streams of one attached vehicle: nothing, or the
    // failure text (the attachment then records it as the monitor's last error).
    std::function<std::optional<std::string>(MonitorState&, const std::string& connection_id,
                                             const std::string& entity_uid)>
        subscribe_standard_streams;
    // Makes a stream-catalog request of the connection due.
    std::function<void(MonitorState&, const std::string& connection_id)> schedule_catalog_refresh;
    // Closes the live-view sessions of the vehicles that lost their attachment, one after
    // the other, on a task of its own.
    std::function<void(MonitorState&, std::vector<std::string> vehicle_keys)> close_vehicle_sessions;
    // Starts the visual lane of a connection that became ACTIVE.
    std::function<void(MonitorState&, std::shared_ptr<tessnet::v2::Runtime>, const std::string& connection_id,
                       const tessnet::v2::Peer&, std::uint64_t session_id)>
        spawn_visual_lane;
};

}  // namespace tessnet_monitor::model
