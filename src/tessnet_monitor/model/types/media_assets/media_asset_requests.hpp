#pragma once

// What the console asks of a vehicle's media assets: a filtered page of the listing, and one
// asset to download, cancel or export. Only read. The readers take any texts; kinds, time
// bounds and limits are checked when the query becomes the vehicle's list request.

#include <cstdint>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace org::tessnet::media::v1 {
class MediaAssetListRequest;
}

namespace tessnet_monitor::model::types::media {

struct TessnetMediaAssetQuery {
    std::string camera_uid;          // empty: every camera
    std::vector<std::string> kinds;  // "photo" or "video"; empty: every kind
    // Unsigned nanoseconds as decimal text, parsed by the listing (which also takes a
    // leading "+"); empty means no bound.
    std::string created_after_ns;
    std::string created_before_ns;
    std::uint32_t page_size = 0;
    std::string page_token;  // empty: the first page

    bool operator==(const TessnetMediaAssetQuery&) const = default;
};

struct TessnetMediaAssetListRequest {
    std::string vehicle_key;
    TessnetMediaAssetQuery query;

    bool operator==(const TessnetMediaAssetListRequest&) const = default;
};

// Names an asset the monitor already remembers for the vehicle (listed, photographed or
// recorded); used by download, cancel and export alike.
struct TessnetMediaAssetDownloadRequest {
    std::string vehicle_key;
    std::string asset_id;

    bool operator==(const TessnetMediaAssetDownloadRequest&) const = default;
};

// The vehicle's list request for a query that passed its check, or why not: "unsupported
// media asset kind: <kind>", "<key> must be an unsigned nanosecond timestamp", "media asset
// list kind is invalid" (a kind twice) or "media asset list request is invalid".
vantor::record::Result<org::tessnet::media::v1::MediaAssetListRequest, std::string>
media_asset_list_request(const TessnetMediaAssetQuery& query);

constexpr auto describe(vantor::record::type_tag<TessnetMediaAssetQuery>) {
    using R = TessnetMediaAssetQuery;
    using vantor::record::field;
    const auto no_text = [] { return std::string(); };
    return vantor::record::record<R>(
        "TessnetMediaAssetQuery", field("cameraUid", &R::camera_uid).or_default(no_text),
        field("kinds", &R::kinds).or_default([] { return std::vector<std::string>(); }),
        field("createdAfterNs", &R::created_after_ns).or_default(no_text),
        field("createdBeforeNs", &R::created_before_ns).or_default(no_text),
        field("pageSize", &R::page_size), field("pageToken", &R::page_token).or_default(no_text))
        .counting_values_present();
}

constexpr auto describe(vantor::record::type_tag<TessnetMediaAssetListRequest>) {
    using R = TessnetMediaAssetListRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetMediaAssetListRequest",
                                     field("vehicleKey", &R::vehicle_key),
                                     field("query", &R::query));
}

constexpr auto describe(vantor::record::type_tag<TessnetMediaAssetDownloadRequest>) {
    using R = TessnetMediaAssetDownloadRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetMediaAssetDownloadRequest",
                                     field("vehicleKey", &R::vehicle_key),
                                     field("assetId", &R::asset_id));
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::media::TessnetMediaAssetQuery);
VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::media::TessnetMediaAssetListRequest);
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::media::TessnetMediaAssetDownloadRequest);
