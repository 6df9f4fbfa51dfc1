/*
 * Checks media asset references, list items, list requests, list responses and chunks against
 * fixed limits. The reference rules sit in one helper that serves a lone reference, an item's
 * asset and its thumbnail alike, and a list response runs the item check on each entry. Callers
 * get a text for the group of rules that failed, not for the single field. Chunks are handed to
 * the rules shared with data files.
 */
#include <set>

#include "tessnet-profiles/validation/media_chunk_rules.hpp"
#include "tessnet-profiles/validation/text_rules.hpp"
#include "tessnet-profiles/validation/validation_media.hpp"

namespace tessnet::profiles {
namespace {

namespace media = org::tessnet::media::v1;

constexpr std::size_t kMaxListedAssets = 100;
constexpr std::uint32_t kMaxImageSide = 32768;

// The kind range takes in thumbnails as well, so callers that allow only some kinds must test that
// themselves. The digest is 32 raw bytes, not hex text, and the display name may be empty.
bool asset_ref_rules_pass(const media::MediaAssetRef& a) {
    return rules::identifier(a.asset_id(), 128) && a.kind() >= media::MEDIA_PHOTO &&
           a.kind() <= media::MEDIA_VIDEO && rules::length_within(a.mime_type(), 1, 96) &&
           a.size_bytes() != 0 && a.sha256().size() == 32 &&
           rules::identifier(a.camera_uid(), 96) && rules::at_most(a.display_name(), 160);
}

bool list_request_valid(const media::MediaAssetListRequest& r) {
    if (!r.camera_uid().empty() && !rules::identifier(r.camera_uid(), 96)) return false;
    if (r.page_size() < 1 || r.page_size() > 100) return false;
    if (!rules::at_most(r.page_token(), 512) || !rules::token_text(r.page_token())) return false;
    // A bound of 0 means no bound, so the order is tested only when both are set. Equal bounds
    // pass: 5 and 5 is fine, 6 and 5 is not.
    if (r.created_after_ns() != 0 && r.created_before_ns() != 0 &&
        r.created_after_ns() > r.created_before_ns()) {
        return false;
    }
    return true;
}

// Accepts photo and video in either order, each at most once; an empty list passes.
bool list_kinds_valid(const media::MediaAssetListRequest& r) {
    std::set<int> seen;
    for (const int kind : r.kinds()) {
        if (kind != media::MEDIA_PHOTO && kind != media::MEDIA_VIDEO) return false;
        if (!seen.insert(kind).second) return false;
    }
    return true;
}

bool list_response_shape_valid(const media::MediaAssetListResponse& r) {
    return media_error_known(r.error()) && rules::at_most(r.message(), 256) &&
           static_cast<std::size_t>(r.items_size()) <= kMaxListedAssets &&
           rules::at_most(r.next_page_token(), 512) && rules::token_text(r.next_page_token());
}

}  // namespace

ValidationError validate_media_asset_ref(const media::MediaAssetRef& asset) {
    if (!asset_ref_rules_pass(asset)) return "media asset reference is invalid";
    return kValid;
}

ValidationError validate_media_asset_item(const media::MediaAssetItem& item) {
    // has_asset comes first, because reading an absent submessage gives an empty default instead
    // of an error.
    if (!item.has_asset() || !asset_ref_rules_pass(item.asset()) ||
        item.asset().kind() == media::MEDIA_THUMBNAIL || item.width() > kMaxImageSide ||
        item.height() > kMaxImageSide) {
        return "media asset item is invalid";
    }
    if (!item.has_thumbnail()) return kValid;
    const media::MediaAssetRef& thumbnail = item.thumbnail();
    // A thumbnail must come from the same camera as its asset but carry an id of its own.
    if (!asset_ref_rules_pass(thumbnail) || thumbnail.kind() != media::MEDIA_THUMBNAIL ||
        thumbnail.camera_uid() != item.asset().camera_uid() ||
        thumbnail.asset_id() == item.asset().asset_id()) {
        return "media asset thumbnail relation is invalid";
    }
    return kValid;
}

ValidationError validate_media_asset_list_request(const media::MediaAssetListRequest& request) {
    if (!list_request_valid(request)) return "media asset list request is invalid";
    if (!list_kinds_valid(request)) return "media asset list kind is invalid";
    return kValid;
}

ValidationError validate_media_asset_list_response(const media::MediaAssetListResponse& response) {
    if (!list_response_shape_valid(response)) return "media asset list response is invalid";
    // A response with an error may carry neither items nor a token to continue with.
    if (response.error() != media::MEDIA_OK &&
        (response.items_size() != 0 || !response.next_page_token().empty())) {
        return "failed media asset list response contains data";
    }
    // The views point into the response's own strings, which stay unchanged while this function
    // runs.
    std::set<std::string_view> seen_ids;
    for (const media::MediaAssetItem& item : response.items()) {
        // The item check runs first, so an id is read and recorded only for a valid item.
        // Thumbnail ids are not compared across items.
        if (validate_media_asset_item(item) || !seen_ids.insert(item.asset().asset_id()).second) {
            return "media asset list response contains duplicate or invalid asset";
        }
    }
    return kValid;
}

ValidationError validate_media_asset_chunk(const media::MediaAssetChunkResponse& chunk) {
    return validate_media_chunk_response(chunk);
}

}  // namespace tessnet::profiles
