#pragma once

// POST /tessnet/media/list, /download, /cancel and /export: a vehicle's asset catalog, the
// cached copy (its `cachedUrl` relative to the gateway's origin, since a LAN browser cannot
// reach the loopback address), the cancel (204) and the 60-second attachment link.

#include "vantor_gateway/http/router.hpp"

namespace vantor_gateway::http::media {

RouteHandler media_asset_list();
RouteHandler media_download();
RouteHandler media_cancel();
RouteHandler media_export();

}  // namespace vantor_gateway::http::media
