/*
 * Decides whether a live-video session still holds by looking up its connection and vehicle by key
 * each time, so a removed entry counts as not current.
 */
#include "tessnet_monitor/model/state/live_view_session.hpp"

#include "tessnet_monitor/model/state/monitor_inner.hpp"

namespace tessnet_monitor::model {

bool LiveViewSession::is_current(const TessnetMonitorInner& inner) const {
    const auto connection = inner.connections.find(connection_id);
    if (connection == inner.connections.end()) return false;
    // A connection that came back under another session id ends the view, even though its
    // connection id is unchanged.
    if (connection->second.state != ConnectionState::active || connection->second.session_id != session_id) {
        return false;
    }
    const auto vehicle = inner.vehicles.find(vehicle_key);
    return vehicle != inner.vehicles.end() && vehicle->second.attached &&
           vehicle->second.connection_id == connection_id && vehicle->second.entity_uid == entity_uid;
}

}  // namespace tessnet_monitor::model
