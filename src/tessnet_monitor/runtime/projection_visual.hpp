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

}  // namespace tessnet_monitor::runtime::projection_visual
