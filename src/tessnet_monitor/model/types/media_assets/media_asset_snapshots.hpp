#pragma once

// A vehicle's media assets as the console sees them: one asset with the state of its local
// copy, one listed item, a page of the listing and the outcome of an export. Only written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace org::tessnet::media::v1 {
class MediaAssetItem;
class MediaAssetRef;
}  // namespace org::tessnet::media::v1

namespace tessnet_monitor::model::types::media {

// The vehicle's asset kinds 1, 2 and 3.
enum class TessnetMediaAssetKind { photo, thumbnail, video };

// Where the local copy of an asset stands; a download moves it from remote through
// downloading to ready, or to failed (a cancellation included).
enum class TessnetMediaCacheState { remote, downloading, ready, failed };

struct TessnetMediaAssetSnapshot {
    std::string asset_id;
    TessnetMediaAssetKind kind = TessnetMediaAssetKind::photo;
    std::string mime_type;
    std::uint64_t size_bytes = 0;
    std::string sha256_hex;           // as the vehicle reports it; lower-case, two digits a byte
    std::uint64_t created_at_ns = 0;  // written as decimal text
    std::string camera_uid;
    std::string display_name;
    TessnetMediaCacheState cache_state = TessnetMediaCacheState::remote;
    std::optional<std::string> cached_url;  // only when the gateway made the copy
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::string> error;  // the last download's failure, while failed
    // The verified local copy, inside the media cache folder; never shown to the console.
    std::optional<std::string> local_path;

    bool operator==(const TessnetMediaAssetSnapshot&) const = default;
};

struct TessnetMediaAssetItemSnapshot {
    TessnetMediaAssetSnapshot asset;
    std::optional<TessnetMediaAssetSnapshot> thumbnail;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t duration_ms = 0;

    bool operator==(const TessnetMediaAssetItemSnapshot&) const = default;
};

struct TessnetMediaAssetPageSnapshot {
    std::vector<TessnetMediaAssetItemSnapshot> items;  // in the vehicle's order
    std::string next_page_token;                       // sent back as the next pageToken
    std::uint64_t catalog_revision = 0;                // written as decimal text

    bool operator==(const TessnetMediaAssetPageSnapshot&) const = default;
};

// saved and cancelled come from the desktop's save dialog, ready from the HTTP export.
enum class TessnetMediaExportState { saved, cancelled, ready };

struct TessnetMediaExportResult {
    TessnetMediaExportState state = TessnetMediaExportState::ready;
    std::string file_name;
    std::optional<std::string> path;          // desktop export, when saved
    std::optional<std::string> download_url;  // HTTP export

    bool operator==(const TessnetMediaExportResult&) const = default;
};

// A fresh "remote" snapshot of the vehicle's reference, or "media asset reference is invalid"
// when the reference fails its check.
vantor::record::Result<TessnetMediaAssetSnapshot, std::string> media_asset_snapshot(
    const org::tessnet::media::v1::MediaAssetRef& reference);

// One listed item with its asset and thumbnail converted as above, or the first failure;
// "media asset item has no asset" when the vehicle left the asset out.
vantor::record::Result<TessnetMediaAssetItemSnapshot, std::string> media_asset_item(
    const org::tessnet::media::v1::MediaAssetItem& item);

constexpr auto describe(vantor::record::type_tag<TessnetMediaAssetKind>) {
    return vantor::record::enumeration<TessnetMediaAssetKind>("TessnetMediaAssetKind", "photo",
                                                              "thumbnail", "video");
}

constexpr auto describe(vantor::record::type_tag<TessnetMediaCacheState>) {
    return vantor::record::enumeration<TessnetMediaCacheState>("TessnetMediaCacheState", "remote",
                                                               "downloading", "ready", "failed");
}

constexpr auto describe(vantor::record::type_tag<TessnetMediaExportState>) {
    return vantor::record::enumeration<TessnetMediaExportState>("TessnetMediaExportState", "saved",
                                                                "cancelled", "ready");
}

constexpr auto describe(vantor::record::type_tag<TessnetMediaAssetSnapshot>) {
    using R = TessnetMediaAssetSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetMediaAssetSnapshot", field("assetId", &R::asset_id), field("kind", &R::kind),
        field("mimeType", &R::mime_type), field("sizeBytes", &R::size_bytes),
        field("sha256Hex", &R::sha256_hex),
        field("createdAtNs", &R::created_at_ns).written_as_decimal_text(),
        field("cameraUid", &R::camera_uid), field("displayName", &R::display_name),
        field("cacheState", &R::cache_state), field("cachedUrl", &R::cached_url),
        field("downloadedBytes", &R::downloaded_bytes), field("error", &R::error));
}

constexpr auto describe(vantor::record::type_tag<TessnetMediaAssetItemSnapshot>) {
    using R = TessnetMediaAssetItemSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetMediaAssetItemSnapshot", field("asset", &R::asset),
                                     field("thumbnail", &R::thumbnail), field("width", &R::width),
                                     field("height", &R::height),
                                     field("durationMs", &R::duration_ms));
}

constexpr auto describe(vantor::record::type_tag<TessnetMediaAssetPageSnapshot>) {
    using R = TessnetMediaAssetPageSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetMediaAssetPageSnapshot", field("items", &R::items),
        field("nextPageToken", &R::next_page_token),
        field("catalogRevision", &R::catalog_revision).written_as_decimal_text());
}

constexpr auto describe(vantor::record::type_tag<TessnetMediaExportResult>) {
    using R = TessnetMediaExportResult;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetMediaExportResult", field("state", &R::state),
                                     field("fileName", &R::file_name), field("path", &R::path),
                                     field("downloadUrl", &R::download_url));
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetMediaAssetSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetMediaAssetItemSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetMediaAssetPageSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetMediaExportResult);
