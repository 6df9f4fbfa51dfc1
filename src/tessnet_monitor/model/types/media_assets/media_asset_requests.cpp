/*
 * Turns a console query into the protobuf list request for a vehicle, and instantiates the record
 * readers of the three request types. Kinds and time bounds are translated from text first, and
 * the first one that fails ends the conversion with its own message. The assembled message then
 * goes through the profile validation, so a request is returned only once both stages have passed.
 */
#include "tessnet_monitor/model/types/media_assets/media_asset_requests.hpp"

#include <optional>
#include <string_view>

#include "org/tessnet/media/v1/media_asset.pb.h"
#include "tessnet-profiles/validation/validation_media.hpp"
#include "tessnet_monitor/model/decimal.hpp"

namespace tessnet_monitor::model::types::media {
namespace {

namespace wire = org::tessnet::media::v1;

// An unsigned decimal; empty is 0, no bound.
std::optional<std::uint64_t> nanosecond_bound(std::string_view text) {
    if (text.empty()) return 0;
    return unsigned_decimal<std::uint64_t>(text);
}

}  // namespace

vantor::record::Result<wire::MediaAssetListRequest, std::string> media_asset_list_request(
    const TessnetMediaAssetQuery& query) {
    wire::MediaAssetListRequest request;
    request.set_camera_uid(query.camera_uid);
    for (const std::string& kind : query.kinds) {
        if (kind == "photo") {
            request.add_kinds(wire::MEDIA_PHOTO);
        } else if (kind == "video") {
            request.add_kinds(wire::MEDIA_VIDEO);
        } else {
            return "unsupported media asset kind: " + kind;
        }
    }
    // The optional keeps unreadable text (nullopt) apart from a missing bound (0), so `!after` is
    // true only for a parse failure and a 0 passes on.
    const auto after = nanosecond_bound(query.created_after_ns);
    if (!after) return std::string("createdAfterNs must be an unsigned nanosecond timestamp");
    const auto before = nanosecond_bound(query.created_before_ns);
    if (!before) return std::string("createdBeforeNs must be an unsigned nanosecond timestamp");
    request.set_created_after_ns(*after);
    request.set_created_before_ns(*before);
    request.set_page_size(query.page_size);
    request.set_page_token(query.page_token);
    // Catches what single fields can't show: "10" and "9" both parse, but after 10 with before 9
    // is refused only here, as is a kind given twice.
    if (auto error = tessnet::profiles::validate_media_asset_list_request(request)) {
        return std::string(*error);
    }
    return request;
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::media::TessnetMediaAssetQuery);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::media::TessnetMediaAssetListRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::media::TessnetMediaAssetDownloadRequest);
