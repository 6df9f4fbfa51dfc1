#pragma once

// The four window-event forwarders: telemetry snapshots, visual samples (point clouds
// coalesced per key and flushed every 100 ms, others at once; see visual_event_forwarder),
// shell output and the BLE status. Each `start_` subscribes at once and runs its loop as a
// task on the application's executor; the loops are also here, for a receiver the caller
// made. Each writes one line to standard error for a failed delivery or a lag and goes on;
// each ends when its channel closes, or after its one line once the application exits.

#include <boost/asio/awaitable.hpp>

#include "async/broadcast.hpp"
#include "ble/status.hpp"
#include "tessnet_monitor/model/broadcast/shell_records.hpp"
#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"
#include "visual_event_forwarder/visual_event_forwarder.hpp"
#include "webview_host/application.hpp"
#include "webview_host/event_forwarder.hpp"

namespace vantor::desktop {

inline constexpr const char* kTelemetryEvent = "gcs://telemetry-snapshot";
inline constexpr const char* kVisualEvent = visual_event_forwarder::kVisualEvent;
inline constexpr const char* kShellEvent = "gcs://shell-output";
inline constexpr const char* kBleEvent = "gcs://ble-session";

using webview_host::ForwarderOptions;

void start_telemetry_event_forwarder(webview_host::Application& app);
void start_visual_event_forwarder(webview_host::Application& app);
void start_shell_event_forwarder(webview_host::Application& app);
// Needs the managed `ble::BleController`.
void start_ble_event_forwarder(webview_host::Application& app);

boost::asio::awaitable<void> forward_telemetry(
    webview_host::Application& app,
    async::BroadcastReceiver<tessnet_monitor::model::TessnetTelemetrySnapshotEvent> receiver,
    ForwarderOptions options = {});
// A lag writes the count lost and the output goes on: stopping would lose everything the
// shell writes later.
boost::asio::awaitable<void> forward_shell_output(
    webview_host::Application& app, async::BroadcastReceiver<tessnet_monitor::model::TessnetShellOutputEvent> receiver,
    ForwarderOptions options = {});
// A lag writes the count lost and the loop goes on: each snapshot is the worker's whole
// state, so the next one makes up for those missed.
boost::asio::awaitable<void> forward_ble_status(webview_host::Application& app,
                                                async::BroadcastReceiver<ble::BleStatusSnapshot> receiver,
                                                ForwarderOptions options = {});

}  // namespace vantor::desktop
