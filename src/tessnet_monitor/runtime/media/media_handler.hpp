#pragma once

// Inbound media-profile messages: replies to the pending media requests (RPC replies and
// family-9 transfer messages), and camera catalog samples of the stream projection.

#include <cstdint>

#include "org/tessnet/media/v1/camera.pb.h"
#include "tessnet/v2/message.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"

namespace tessnet_monitor::runtime::media_handler {

// Completes the waiter the reply answers, with its payload bytes or the mismatch text;
// anything else (another profile, no record, an unknown connection) is dropped silently.
void process_response(model::MonitorState& state, const tessnet::v2::Message& message, std::uint8_t family);

// Replaces the catalog of the vehicle the sample came from and clears its operation error;
// an invalid catalog, or a sample of no known vehicle, is dropped.
void apply_camera_catalog(model::MonitorState& state, const tessnet::v2::Message& message,
                          const org::tessnet::media::v1::CameraCatalogSnapshot& catalog);

}  // namespace tessnet_monitor::runtime::media_handler
