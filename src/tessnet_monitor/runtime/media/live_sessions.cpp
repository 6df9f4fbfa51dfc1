/*
 * Joins two views of one live session by its id: the monitor state knows the vehicle and camera,
 * the relay knows how the stream is doing.
 */
#include "tessnet_monitor/runtime/media/live_sessions.hpp"

#include "tessnet_monitor/runtime/media/supervisor.hpp"

namespace tessnet_monitor::runtime::media_supervisor {

model::LiveSessionDiagnostics live_sessions_from_relay(const model::TessnetMonitorInner& inner,
                                                       const model::VehicleContext& vehicle) {
    model::LiveSessionDiagnostics out;
    const std::shared_ptr<H264LiveRelay>& relay = inner.resources.live_relay;
    // A state can be built without a relay; its sessions then have no status to report.
    if (!relay) return out;
    for (const auto& [live_session_id, session] : inner.live_view_sessions) {
        if (session.vehicle_key != vehicle.vehicle_key) continue;
        if (auto status = relay->session_status(live_session_id)) {
            out.push_back(diagnostics_of(*status, live_session_id, session.camera_uid));
        }
    }
    return out;
}

}  // namespace tessnet_monitor::runtime::media_supervisor
