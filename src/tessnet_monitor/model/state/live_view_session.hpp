#pragma once

// Small per-connection and per-session records of the visual and live-video paths.

#include <cstdint>
#include <string>

namespace tessnet_monitor::model {

struct TessnetMonitorInner;

// Which vehicle a catalogued visual stream belongs to, and what it shows.
struct VisualStreamBinding {
    std::string owner_entity_uid;
    std::string visual_role;
    bool operator==(const VisualStreamBinding&) const = default;
};

// One open live-video session, keyed by its live session id.
struct LiveViewSession {
    std::string vehicle_key;
    std::string camera_uid;
    std::string connection_id;
    std::string entity_uid;
    std::uint64_t session_id = 0;
    bool operator==(const LiveViewSession&) const = default;

    // Its connection exists, is ACTIVE and still runs the same session, and its vehicle
    // exists, is attached and still sits on that connection as the same entity. The check
    // of the camera against the vehicle's catalog belongs to the live-view routines.
    bool is_current(const TessnetMonitorInner& inner) const;
};

}  // namespace tessnet_monitor::model
