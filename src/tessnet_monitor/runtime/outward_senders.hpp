#pragma once

// The three outward broadcast channels the runtime fans events out on. The gateway owns
// them; monitor start takes a copy of each sender.

#include "async/broadcast.hpp"
#include "tessnet_monitor/model/broadcast/shell_records.hpp"
#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"

namespace tessnet_monitor::runtime {

struct OutwardSenders {
    vantor::async::BroadcastSender<model::TessnetTelemetrySnapshotEvent> telemetry;
    vantor::async::BroadcastSender<model::TessnetVisualSampleEvent> visual;
    vantor::async::BroadcastSender<model::TessnetShellOutputEvent> shell;
};

}  // namespace tessnet_monitor::runtime
