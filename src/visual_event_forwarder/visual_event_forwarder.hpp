#pragma once

// The "gcs://visual-sample" forwarder: camera images, marker arrays and the other visual
// samples go to the windows at once; point clouds wait in a `LatestPointCloudEvents`, newest
// per stream, and leave on a 100 ms tick, so a vehicle that streams them faster than the
// console draws cannot flood the windows.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "async/broadcast.hpp"
#include "tessnet_monitor/model/broadcast/vehicle_events.hpp"
#include "webview_host/application.hpp"
#include "visual_event_forwarder/visual_coalesce.hpp"
#include "webview_host/event_forwarder.hpp"

namespace vantor::visual_event_forwarder {

inline constexpr const char* kVisualEvent = "gcs://visual-sample";

using VisualReceiver = async::BroadcastReceiver<tessnet_monitor::model::TessnetVisualSampleEvent>;

// Forwards until the channel closes; point clouds still pending then are dropped. The first
// tick is due at once; a late tick fires once and keeps the rhythm, never a burst. When a
// message and a tick are both ready the coin picks one, so neither starves the other.
boost::asio::awaitable<void> run(webview_host::Application& app, VisualReceiver receiver,
                                 webview_host::ForwarderOptions options = {});

// Subscribes to the gateway's visual channel now and runs `run` as a task; returns at once.
void start(webview_host::Application& app, webview_host::ForwarderOptions options = {});

}  // namespace vantor::visual_event_forwarder
