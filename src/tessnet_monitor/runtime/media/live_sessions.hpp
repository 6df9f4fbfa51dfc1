#pragma once

// The camera block's live-view sessions, from the state's relay: the snapshot builder's
// `live_sessions` hook.

#include "tessnet_monitor/model/snapshot/snapshot_builder.hpp"

namespace tessnet_monitor::runtime::media_supervisor {

// The diagnostics of every live-view session of `vehicle` whose relay source still exists,
// in session id order. Runs with the monitor lock held and takes the relay's locks inside
// it (monitor, then relay; the relay never takes the monitor lock).
model::LiveSessionDiagnostics live_sessions_from_relay(const model::TessnetMonitorInner& inner,
                                                       const model::VehicleContext& vehicle);

}  // namespace tessnet_monitor::runtime::media_supervisor
