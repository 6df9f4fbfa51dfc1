#pragma once

// The four window-event forwarders: telemetry snapshots, visual samples (point clouds
// coalesced per key and flushed every 100 ms, others at once), shell output and the BLE
// status. Each subscribes at once and runs as a task on the application's executor.

#include "webview_host/application.hpp"

namespace vantor::desktop {

inline constexpr const char* kTelemetryEvent = "gcs://telemetry-snapshot";
inline constexpr const char* kVisualEvent = "gcs://visual-sample";
inline constexpr const char* kShellEvent = "gcs://shell-output";
inline constexpr const char* kBleEvent = "gcs://ble-session";

void start_telemetry_event_forwarder(webview_host::Application& app);
void start_visual_event_forwarder(webview_host::Application& app);
void start_shell_event_forwarder(webview_host::Application& app);
void start_ble_event_forwarder(webview_host::Application& app);

}  // namespace vantor::desktop
