// One vehicle's cameras and live views: thin over the monitor's camera and live-view
// actions, so a desktop command and its route run the same steps and give the same records
// and texts. The two live-view opens differ only in the stream URL they hand out.

#include <utility>

#include "tessnet_monitor/actions/media/camera.hpp"
#include "tessnet_monitor/actions/media/live.hpp"
#include "tessnet_monitor/actions/media/live_helpers.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "vantor_gateway/operations/reply_answer.hpp"

namespace vantor_gateway {

namespace asio = boost::asio;
namespace media = tessnet_monitor::actions::media;
using tessnet_monitor::model::ReplyError;
using tessnet_monitor::model::ReplyOr;
using LocalHandle = camera_records::TessnetLocalLiveViewHandle;

asio::awaitable<OrError<CameraCatalog>> VantorGateway::camera_list(std::string vehicle_key) {
  auto listing = media::list_cameras(monitor_, std::move(vehicle_key));
  co_return answer(co_await std::move(listing));
}

asio::awaitable<OrError<CameraResult>> VantorGateway::camera_take_photo(CameraRequest request) {
  auto taking = media::take_photo(monitor_, std::move(request));
  co_return answer(co_await std::move(taking));
}

asio::awaitable<OrError<CameraResult>> VantorGateway::camera_set_recording(CameraRequest request, bool start) {
  if (start) {
    auto starting = media::start_recording(monitor_, std::move(request));
    co_return answer(co_await std::move(starting));
  }
  auto stopping = media::stop_recording(monitor_, std::move(request));
  co_return answer(co_await std::move(stopping));
}

asio::awaitable<OrError<LiveViewHandle>> VantorGateway::camera_open_live_view_for_gateway(CameraRequest request) {
  auto opening = media::open_live_view(monitor_, std::move(request.vehicle_key), std::move(request.camera_uid));
  auto opened = answer(co_await std::move(opening));
  if (!opened.ok()) co_return OrError<LiveViewHandle>::failure(opened.error());
  LocalHandle local = std::move(opened).value();
  std::string path = local.stream_path;
  co_return camera_records::resolve(std::move(local), std::move(path));
}

asio::awaitable<OrError<LiveViewHandle>> VantorGateway::camera_open_live_view(CameraRequest request) {
  auto opening = media::open_live_view(monitor_, std::move(request.vehicle_key), std::move(request.camera_uid));
  auto opened = answer(co_await std::move(opening));
  if (!opened.ok()) co_return OrError<LiveViewHandle>::failure(opened.error());
  // The port the server is bound to now (the configured one while it is not running).
  auto reading = status();
  const GatewayStatus current = co_await std::move(reading);
  LocalHandle local = std::move(opened).value();
  std::string url = camera_records::loopback_stream_url(current.port, local.stream_path);
  co_return camera_records::resolve(std::move(local), std::move(url));
}

asio::awaitable<std::optional<std::string>> VantorGateway::camera_close_live_view(std::string live_session_id) {
  auto closing = media::close_live_session(monitor_, std::move(live_session_id), true);
  co_return co_await std::move(closing);
}

LiveStream VantorGateway::subscribe_live_stream(const std::string& token) {
  return media::subscribe_live_stream(*monitor_, token);
}

}  // namespace vantor_gateway
