#pragma once

// The camera routes: list (200, the catalog), photo and recording start and stop (200, the
// operation's result), live view open (200, the handle with its stream path relative to
// the gateway's origin) and close (204), each over the gateway operation its desktop
// command runs; an operation's text answers 400 {"error": text}.

#include "vantor_gateway/http/handlers/media/camera_requests.hpp"
#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::media {

RouteHandler camera_list();
RouteHandler camera_take_photo();
RouteHandler camera_start_recording();
RouteHandler camera_stop_recording();
RouteHandler camera_open_live_view();
RouteHandler camera_close_live_view();

}  // namespace vantor_gateway::http::media
