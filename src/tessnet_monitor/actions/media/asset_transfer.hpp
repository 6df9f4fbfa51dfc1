#pragma once

// Copying one media asset of a vehicle into the local cache: open the vehicle's transfer
// (family 9, operation 1, 15 s), ask for the bytes in chunks of at most 262144 (operation 2,
// 15 s each), close it (operation 3, 8 s), check the size and the SHA-256 the catalog
// declared, and put the file under its final name. The chunks go to "<final>.part"; the file
// takes its final name only once verified, and the transfer counts as active until then.
//
// What the caller adds for serving (a token, the served URL) is recorded by the caller.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "tessnet_monitor/actions/media/replies.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

namespace tessnet_monitor::actions::media {

// The asset "ready", with its local file; or the failure, also recorded as the asset's
// "failed" state unless the transfer never started ("unknown media asset", "unknown
// vehicle", "media asset transfer is already active"). A failed transfer leaves no file
// behind and tells the vehicle to cancel its side.
boost::asio::awaitable<model::ReplyOr<model::types::media::TessnetMediaAssetSnapshot>> cache_asset(
    model::SharedMonitorState state, std::string vehicle_key, std::string asset_id);

}  // namespace tessnet_monitor::actions::media
