#pragma once

// Visual samples (camera images, point clouds, scene markers) of an attached vehicle's
// bound visual streams: checked against their media type and frame format, given the
// pose of their frame, kept as the stream's newest preview in the connection and sent to
// the console whole. Whatever cannot be used is dropped silently.

#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/runtime/outward_senders.hpp"

namespace tessnet_monitor::runtime::projection_visual {

using VisualSender = vantor::async::BroadcastSender<model::TessnetVisualSampleEvent>;

// The lock is held only to look the stream up and to store the preview; the checks, the
// pose and the event are made outside it, so the stored sample is checked again before it
// is replaced.
void apply_visual_sample(model::MonitorState& state, const tessnet::v2::Message& message,
                         protocol::StreamSample sample, VisualSender visual);

// The second step under the lock: stores the preview when the connection still holds the
// session the sample was looked up in (a reconnect reuses the connection id) and no newer
// sample of the stream was stored meanwhile; whether it was stored.
bool store_preview_locked(model::TessnetMonitorInner& inner, const std::string& connection_id,
                          std::uint64_t session_id, model::TessnetVisualSampleSnapshot preview);

}  // namespace tessnet_monitor::runtime::projection_visual
