/*
 * Converts the vehicle's protobuf asset references and listed items into the console's snapshots,
 * and instantiates the writers for all four written record types. A reference is validated before
 * any field is copied, and an item passes its asset and its thumbnail through that same
 * conversion. The first failure is returned as text, so no partly filled snapshot gets out.
 */
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

#include <utility>

#include "org/tessnet/media/v1/media_asset.pb.h"
#include "tessnet-profiles/validation/validation_media.hpp"
#include "text/hex.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

namespace wire = org::tessnet::media::v1;

// Only called on a checked reference, whose kind is one of the three.
TessnetMediaAssetKind kind_of(int number) {
    // Photo is the default arm, so an unchecked number such as 0 would silently become a photo;
    // validation has to come first.
    switch (number) {
        case wire::MEDIA_THUMBNAIL:
            return TessnetMediaAssetKind::thumbnail;
        case wire::MEDIA_VIDEO:
            return TessnetMediaAssetKind::video;
        default:
            return TessnetMediaAssetKind::photo;
    }
}

}  // namespace

vantor::record::Result<TessnetMediaAssetSnapshot, std::string> media_asset_snapshot(
    const wire::MediaAssetRef& reference) {
    if (auto error = tessnet::profiles::validate_media_asset_ref(reference)) {
        return std::string(*error);
    }
    // The reference says nothing about a local copy, so the cache fields keep their defaults:
    // remote, 0 bytes downloaded, and no URL, error or path.
    TessnetMediaAssetSnapshot asset;
    asset.asset_id = reference.asset_id();
    asset.kind = kind_of(reference.kind());
    asset.mime_type = reference.mime_type();
    asset.size_bytes = reference.size_bytes();
    asset.sha256_hex = vantor::text::lower_hex(reference.sha256());
    asset.created_at_ns = reference.created_at_ns();
    asset.camera_uid = reference.camera_uid();
    asset.display_name = reference.display_name();
    return asset;
}

vantor::record::Result<TessnetMediaAssetItemSnapshot, std::string> media_asset_item(
    const wire::MediaAssetItem& item) {
    // Protobuf returns an empty default message for an unset field, so without this test a missing
    // asset would go on to validation as an empty reference.
    if (!item.has_asset()) return std::string("media asset item has no asset");
    auto asset = media_asset_snapshot(item.asset());
    if (!asset) return asset.error();
    TessnetMediaAssetItemSnapshot out;
    out.asset = std::move(asset).value();
    // A missing thumbnail is fine and stays nullopt, but one that is present and invalid fails the
    // whole item.
    if (item.has_thumbnail()) {
        auto thumbnail = media_asset_snapshot(item.thumbnail());
        if (!thumbnail) return thumbnail.error();
        out.thumbnail = std::move(thumbnail).value();
    }
    out.width = item.width();
    out.height = item.height();
    out.duration_ms = item.duration_ms();
    return out;
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetMediaAssetSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::media::TessnetMediaAssetItemSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::media::TessnetMediaAssetPageSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetMediaExportResult);
