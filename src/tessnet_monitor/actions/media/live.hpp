#pragma once

// Live views of a vehicle camera: the vehicle starts an RTSP source, the station's relay
// pulls it and serves it as a "VTH1" stream at "/api/v1/media/live/<token>" to one HTTP
// consumer. Closing is live_helpers.hpp.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet_monitor/actions/media/live_helpers.hpp"
#include "tessnet_monitor/model/types/camera/live_view.hpp"
#include "tessnet_monitor/runtime/media/supervisor.hpp"

namespace tessnet_monitor::actions::media {

using model::types::media::TessnetLocalLiveViewHandle;

inline constexpr const char* kLiveStreamPathPrefix = "/api/v1/media/live/";
inline constexpr const char* kLiveViewChangedText = "live-view session changed while starting";

// Opens a live view of `camera_uid`, replacing an older view of the same camera, and
// returns once the relay has the first key frame. The RTSP address the vehicle reports
// must be on the vehicle's own address ("RTSP source is not on the vehicle's own
// address"). Every failure after the vehicle started its source stops that source again.
boost::asio::awaitable<model::ReplyOr<TessnetLocalLiveViewHandle>> open_live_view(model::SharedMonitorState state,
                                                                                  std::string vehicle_key,
                                                                                  std::string camera_uid);

// Asks the vehicle to stop the session's RTSP source on the session's own route (8 s):
// nothing, the request's failure, "invalid live-view close response", or the reply's
// media error.
boost::asio::awaitable<std::optional<std::string>> close_remote_view_session(model::SharedMonitorState state,
                                                                             LiveViewSession session);

// The consumer stream of the live view whose stream token is `token`, or the relay's
// refusal ("unknown or expired live stream token", "live stream has ended", "live stream
// already has an active consumer").
runtime::media_supervisor::Outcome<runtime::media_supervisor::ConsumerStream> subscribe_live_stream(
    model::MonitorState& state, const std::string& token);

// What the relay calls once it lets the source go (an abandoned consumer's grace time ran
// out): a lenient close of the live view on a task of `executor`, while the state exists.
runtime::media_supervisor::ReleaseCallback live_release_callback(std::weak_ptr<model::MonitorState> state,
                                                                 std::string live_session_id,
                                                                 boost::asio::any_io_executor executor);

}  // namespace tessnet_monitor::actions::media
