#include "lib/commands.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_requests.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

namespace vantor::desktop {

namespace media = tessnet_monitor::model::types::media;
using vantor_gateway::SharedGateway;

// Media assets: each row awaits the gateway operation its route runs. The desktop keeps the
// absolute loopback `cachedUrl` (the window reaches the embedded gateway there), and its
// export saves through the native dialog instead of handing out a link.
void register_media_commands(CommandTable& table) {
  const auto gateway = shared<SharedGateway>("gateway");
  table.add(spawned_command(
      "tessnet_media_list_assets",
      [](SharedGateway& g, media::TessnetMediaAssetListRequest r) { return g->media_asset_list(std::move(r)); },
      gateway, arg<media::TessnetMediaAssetListRequest>("request")));
  table.add(spawned_command(
      "tessnet_media_download_asset",
      [](SharedGateway& g, media::TessnetMediaAssetDownloadRequest r) {
        return g->cache_media_asset(std::move(r.vehicle_key), std::move(r.asset_id));
      },
      gateway, arg<media::TessnetMediaAssetDownloadRequest>("request")));
  table.add(inline_command(
      "tessnet_media_cancel_transfer",
      [](SharedGateway& g, media::TessnetMediaAssetDownloadRequest r) {
        return g->cancel_media_asset_transfer(r.vehicle_key, r.asset_id);
      },
      gateway, arg<media::TessnetMediaAssetDownloadRequest>("request")));
  table.add(spawned_command(
      "tessnet_media_export_asset",
      [](SharedGateway& g, media::TessnetMediaAssetDownloadRequest r) {
        return g->export_media_asset_native(std::move(r));
      },
      gateway, arg<media::TessnetMediaAssetDownloadRequest>("request")));
}

}  // namespace vantor::desktop
