/*
 * Fetches one page of a vehicle's media assets in two stages: the reply is decoded, checked and
 * converted into a local page, and the monitor state is written once the whole page has converted.
 * A reply that fails on the way therefore leaves the remembered assets as they were. The lock is
 * not held while the reply is awaited, so the vehicle is looked up again by its key before
 * storing.
 */
#include "tessnet_monitor/actions/media/catalog.hpp"

#include "org/tessnet/media/v1/media_asset.pb.h"
#include "tessnet-profiles/validation/validation_media.hpp"
#include "tessnet_monitor/actions/media/request.hpp"

namespace tessnet_monitor::actions::media {

namespace {

namespace wire = org::tessnet::media::v1;
using namespace std::chrono_literals;
using model::ReplyError;

constexpr auto kListWait = 8000ms;

}  // namespace

boost::asio::awaitable<model::ReplyOr<TessnetMediaAssetPageSnapshot>> list_assets(model::SharedMonitorState state,
                                                                                  TessnetMediaAssetListRequest request) {
    auto message = model::types::media::media_asset_list_request(request.query);
    if (!message) co_return ReplyError{message.error()};
    auto sent = media::request(state, request.vehicle_key, media_request(message.value(), "MediaAssetListResponse", kListWait));
    auto reply = co_await std::move(sent);
    if (auto* error = std::get_if<ReplyError>(&reply)) co_return *error;
    auto decoded = decode_reply<wire::MediaAssetListResponse>(std::get<model::PayloadBytes>(reply));
    if (auto* error = std::get_if<ReplyError>(&decoded)) co_return *error;
    const auto& response = std::get<wire::MediaAssetListResponse>(decoded);
    // Runs before media_ok, so a malformed reply gives the checker's text even when it also
    // carries an error code.
    if (auto invalid = tessnet::profiles::validate_media_asset_list_response(response)) {
        co_return ReplyError{std::string(*invalid)};
    }
    if (auto ok = media_ok(static_cast<std::uint32_t>(response.error()), response.message());
        auto* refused = std::get_if<ReplyError>(&ok)) {
        co_return *refused;
    }
    TessnetMediaAssetPageSnapshot page;
    for (const wire::MediaAssetItem& item : response.items()) {
        auto mapped = model::types::media::media_asset_item(item);
        // One item that does not convert refuses the page; the items already converted sit in the
        // local `page` and are dropped with it.
        if (!mapped) co_return ReplyError{mapped.error()};
        page.items.push_back(std::move(mapped).value());
    }
    page.next_page_token = response.next_page_token();
    page.catalog_revision = response.catalog_revision();
    // The whole page in one lock, so a vehicle removed meanwhile is told, not silently skipped.
    const bool stored = model::with_monitor_state(*state, [&](model::TessnetMonitorInner& inner) {
        const auto vehicle = inner.vehicles.find(request.vehicle_key);
        if (vehicle == inner.vehicles.end()) return false;
        auto& assets = vehicle->second.camera.assets;
        for (const auto& item : page.items) {
            assets.insert_or_assign(item.asset.asset_id, item.asset);
            // Thumbnails share the map with the assets, under their own ids; when two records
            // carry the same id, the later one stands.
            if (item.thumbnail) assets.insert_or_assign(item.thumbnail->asset_id, *item.thumbnail);
        }
        return true;
    });
    if (!stored) co_return ReplyError{"vehicle disappeared while applying media catalog"};
    co_return page;
}

}  // namespace tessnet_monitor::actions::media
