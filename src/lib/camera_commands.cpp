#include "lib/commands.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/types/camera/camera_catalog.hpp"
#include "tessnet_monitor/model/types/camera/camera_requests.hpp"
#include "tessnet_monitor/model/types/camera/live_view.hpp"

namespace vantor::desktop {

using vantor_gateway::CameraRequest;
using vantor_gateway::SharedGateway;

// Cameras and live views: each row awaits the gateway operation its route runs. The live
// view's desktop form hands out the stream's absolute loopback URL, which the window (not
// of the gateway's origin) fetches from the embedded gateway.
void register_camera_commands(CommandTable& table) {
  const auto gateway = shared<SharedGateway>("gateway");
  const auto request = arg<CameraRequest>("request");
  table.add(spawned_command(
      "tessnet_camera_list", [](SharedGateway& g, std::string key) { return g->camera_list(std::move(key)); },
      gateway, arg<std::string>("vehicleKey")));
  table.add(spawned_command(
      "tessnet_camera_take_photo", [](SharedGateway& g, CameraRequest r) { return g->camera_take_photo(std::move(r)); },
      gateway, request));
  table.add(spawned_command(
      "tessnet_camera_start_recording",
      [](SharedGateway& g, CameraRequest r) { return g->camera_set_recording(std::move(r), true); }, gateway, request));
  table.add(spawned_command(
      "tessnet_camera_stop_recording",
      [](SharedGateway& g, CameraRequest r) { return g->camera_set_recording(std::move(r), false); }, gateway,
      request));
  table.add(spawned_command(
      "tessnet_camera_open_live_view",
      [](SharedGateway& g, CameraRequest r) { return g->camera_open_live_view(std::move(r)); }, gateway, request));
  table.add(spawned_command(
      "tessnet_camera_close_live_view",
      [](SharedGateway& g, std::string id) { return g->camera_close_live_view(std::move(id)); }, gateway,
      arg<std::string>("liveSessionId")));
}

}  // namespace vantor::desktop
