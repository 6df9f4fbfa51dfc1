/*
 * Connects the camera routes to the gateway's camera operations. Most handlers move the decoded
 * request into one operation and pass its awaited result through record_answer. Starting and
 * stopping a recording share one helper that differs only in a flag, and closing a live view
 * builds its answer by hand because success carries no record.
 */
#include "vantor_gateway/http/handlers/media/camera_routes.hpp"

#include "vantor_gateway/http/handlers/record_answer.hpp"
#include "vantor_gateway/http/handlers/route_requests.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/types/camera/camera_catalog.hpp"
#include "tessnet_monitor/model/types/camera/camera_requests.hpp"
#include "tessnet_monitor/model/types/camera/live_view.hpp"

namespace vantor_gateway::http::media {

namespace asio = boost::asio;

namespace {

// The flag is captured by value because the handler runs after this function has returned. It
// lives in the lambda object, not in the coroutine's own frame, so that object must still exist
// when the coroutine reads the flag.
RouteHandler recording(bool start) {
  return json_route<CameraRequest>([start](SharedGateway gateway, CameraRequest r) -> asio::awaitable<HttpResponse> {
    auto setting = gateway->camera_set_recording(std::move(r), start);
    co_return record_answer(co_await std::move(setting));
  });
}

}  // namespace

RouteHandler camera_list() {
  return json_route<VehicleRequest>([](SharedGateway gateway, VehicleRequest r) -> asio::awaitable<HttpResponse> {
    auto listing = gateway->camera_list(std::move(r.vehicle_key));
    co_return record_answer(co_await std::move(listing));
  });
}

RouteHandler camera_take_photo() {
  return json_route<CameraRequest>([](SharedGateway gateway, CameraRequest r) -> asio::awaitable<HttpResponse> {
    auto taking = gateway->camera_take_photo(std::move(r));
    co_return record_answer(co_await std::move(taking));
  });
}

RouteHandler camera_start_recording() { return recording(true); }
RouteHandler camera_stop_recording() { return recording(false); }

RouteHandler camera_open_live_view() {
  return json_route<CameraRequest>([](SharedGateway gateway, CameraRequest r) -> asio::awaitable<HttpResponse> {
    auto opening = gateway->camera_open_live_view_for_gateway(std::move(r));
    co_return record_answer(co_await std::move(opening));
  });
}

RouteHandler camera_close_live_view() {
  return json_route<CloseLiveViewRequest>(
      [](SharedGateway gateway, CloseLiveViewRequest r) -> asio::awaitable<HttpResponse> {
        auto closing = gateway->camera_close_live_view(std::move(r.live_session_id));
        // Holds the error text when the close was refused and is empty on success, so a set value
        // means 400 and an empty one 204.
        auto refused = co_await std::move(closing);
        if (refused) co_return api_error(400, *refused);
        HttpResponse response;
        response.status = 204;
        co_return response;
      });
}

}  // namespace vantor_gateway::http::media
