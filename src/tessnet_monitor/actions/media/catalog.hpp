#pragma once

// One page of a vehicle's media-asset catalog (8 s). The listed assets and thumbnails are
// remembered for the vehicle as fresh "remote" records, replacing older ones of the same id.

#include <boost/asio/awaitable.hpp>

#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_requests.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

namespace tessnet_monitor::actions::media {

using model::types::media::TessnetMediaAssetListRequest;
using model::types::media::TessnetMediaAssetPageSnapshot;

// The query's own refusal, the request's failure, the reply check's text, media_ok's text,
// or the first item that does not convert.
boost::asio::awaitable<model::ReplyOr<TessnetMediaAssetPageSnapshot>> list_assets(model::SharedMonitorState state,
                                                                                  TessnetMediaAssetListRequest request);

}  // namespace tessnet_monitor::actions::media
