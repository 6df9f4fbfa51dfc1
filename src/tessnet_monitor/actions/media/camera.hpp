#pragma once

// The camera operations of a vehicle's media profile: its camera list (3 s), a photo (15 s)
// and the start and stop of a recording (8 s each). Photo and recording need the media
// control authority and show as the vehicle's current operation while they run.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "org/tessnet/media/v1/camera.pb.h"
#include "tessnet_monitor/actions/media/replies.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/types/camera/camera_catalog.hpp"
#include "tessnet_monitor/model/types/camera/camera_requests.hpp"

namespace tessnet_monitor::actions::media {

using model::types::media::TessnetCameraOperationResult;
using model::types::media::TessnetCameraRequest;

// The vehicle's catalog, also kept as the vehicle's `catalog`.
boost::asio::awaitable<model::ReplyOr<TessnetCameraCatalogSnapshot>> list_cameras(model::SharedMonitorState state,
                                                                                  std::string vehicle_key);

boost::asio::awaitable<model::ReplyOr<TessnetCameraOperationResult>> take_photo(model::SharedMonitorState state,
                                                                                TessnetCameraRequest request);
boost::asio::awaitable<model::ReplyOr<TessnetCameraOperationResult>> start_recording(model::SharedMonitorState state,
                                                                                     TessnetCameraRequest request);
boost::asio::awaitable<model::ReplyOr<TessnetCameraOperationResult>> stop_recording(model::SharedMonitorState state,
                                                                                    TessnetCameraRequest request);

}  // namespace tessnet_monitor::actions::media
