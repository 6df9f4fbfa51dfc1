/*
 * Serves the media catalog, caching, cancel and export routes over the gateway's asset operations.
 * List and export pass the awaited result straight to record_answer, while download first rewrites
 * the cached URL and cancel answers with a bare status. Download, cancel and export share one
 * request type, which names the asset by vehicle key and asset id.
 */
#include "vantor_gateway/http/handlers/media/media_assets.hpp"

#include "vantor_gateway/http/handlers/record_answer.hpp"
#include "vantor_gateway/operations/gateway.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_requests.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

namespace vantor_gateway::http::media {

namespace {

namespace asio = boost::asio;
using media_records::TessnetMediaAssetDownloadRequest;
using media_records::TessnetMediaAssetListRequest;

}  // namespace

RouteHandler media_asset_list() {
  return json_route<TessnetMediaAssetListRequest>(
      [](SharedGateway gateway, TessnetMediaAssetListRequest request) -> asio::awaitable<HttpResponse> {
        auto listing = gateway->media_asset_list(std::move(request));
        co_return record_answer(co_await std::move(listing));
      });
}

RouteHandler media_download() {
  return json_route<TessnetMediaAssetDownloadRequest>(
      [](SharedGateway gateway, TessnetMediaAssetDownloadRequest request) -> asio::awaitable<HttpResponse> {
        auto caching = gateway->cache_media_asset(std::move(request.vehicle_key), std::move(request.asset_id));
        auto cached = co_await std::move(caching);
        // Both checks are needed: a failed result has no value to read, and a successful one may
        // carry no URL. In either case the result goes to record_answer unchanged.
        if (cached && cached.value().cached_url) {
          cached.value().cached_url = operations_media::relative_to_origin(*cached.value().cached_url);
        }
        co_return record_answer(cached);
      });
}

RouteHandler media_cancel() {
  return json_route<TessnetMediaAssetDownloadRequest>(
      [](SharedGateway gateway, TessnetMediaAssetDownloadRequest request) -> asio::awaitable<HttpResponse> {
        // Cancelling is a plain call with nothing to await. A returned value is the error text,
        // and no value means the cancel was accepted and is answered with 204.
        if (auto error = gateway->cancel_media_asset_transfer(request.vehicle_key, request.asset_id)) {
          co_return api_error(400, *error);
        }
        HttpResponse done;
        done.status = 204;
        co_return done;
      });
}

RouteHandler media_export() {
  return json_route<TessnetMediaAssetDownloadRequest>(
      [](SharedGateway gateway, TessnetMediaAssetDownloadRequest request) -> asio::awaitable<HttpResponse> {
        auto exporting = gateway->export_media_asset_for_gateway(std::move(request));
        co_return record_answer(co_await std::move(exporting));
      });
}

}  // namespace vantor_gateway::http::media
