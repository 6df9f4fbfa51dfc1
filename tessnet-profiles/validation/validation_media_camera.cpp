/*
 * Checks camera descriptors, camera catalogs and RTSP start responses, and looks up a media error
 * number by its name. Boolean helpers hold the field rules; the public validators turn a false
 * result into a fixed message and otherwise return kValid, which tests as no error. The catalog
 * check runs its cameras through the descriptor check and adds a count limit and unique uids.
 */
#include <set>

#include "tessnet-profiles/codec/enum_names.hpp"
#include "tessnet-profiles/validation/text_rules.hpp"
#include "tessnet-profiles/validation/validation_media.hpp"

namespace tessnet::profiles {
namespace {

namespace media = org::tessnet::media::v1;

constexpr std::size_t kMaxCatalogCameras = 32;

bool camera_descriptor_valid(const media::CameraDescriptor& c) {
    if (!rules::identifier(c.camera_uid(), 96)) return false;
    if (!rules::at_most(c.name(), 128) || !rules::at_most(c.image_topic(), 256) ||
        !rules::at_most(c.camera_info_topic(), 256) || !rules::at_most(c.encoding(), 64) ||
        !rules::at_most(c.error_message(), 256)) {
        return false;
    }
    if (!rules::at_most(c.rtsp_url(), 2048) || !rules::printable_text(c.rtsp_url())) return false;
    // A supported but inactive camera may lack a URL; an active one may not.
    if (c.live_view_active()) {
        if (!c.live_view_supported() || c.rtsp_url().empty()) return false;
    } else if (!c.live_view_supported()) {
        // Without support, control, URL and autostart must all be unset.
        if (c.live_view_control_supported() || !c.rtsp_url().empty() || c.live_view_autostart()) {
            return false;
        }
    }
    // Negative zero passes: it is not below zero.
    return rules::finite(c.frame_rate_hz()) && !(c.frame_rate_hz() < 0.0);
}

bool start_rtsp_response_valid(const media::CameraStartRtspResponse& r) {
    if (!media_error_known(r.error()) || !rules::at_most(r.message(), 256)) return false;
    if (!rules::at_most(r.rtsp_url(), 2048) || !rules::printable_text(r.rtsp_url())) return false;
    // Exactly one side may hold: OK needs a URL, and an error must have none. OK with an empty URL
    // gives true != true, so it fails.
    return (r.error() == media::MEDIA_OK) != r.rtsp_url().empty();
}

}  // namespace

std::optional<std::int32_t> media_error_from_name(std::string_view name) {
    return number_from_protobuf_name(*media::MediaError_descriptor(), name);
}

ValidationError validate_camera_descriptor(const media::CameraDescriptor& camera) {
    if (!camera_descriptor_valid(camera)) return "camera descriptor is invalid";
    return kValid;
}

ValidationError validate_camera_catalog_snapshot(const media::CameraCatalogSnapshot& catalog) {
    if (static_cast<std::size_t>(catalog.cameras_size()) > kMaxCatalogCameras) {
        return "camera catalog is invalid";
    }
    // The views point into the catalog's own strings, which outlive the set.
    std::set<std::string_view> seen_uids;
    for (const media::CameraDescriptor& camera : catalog.cameras()) {
        if (const auto error = validate_camera_descriptor(camera)) return error;
        if (!seen_uids.insert(camera.camera_uid()).second) return "duplicate camera uid";
    }
    return kValid;
}

ValidationError validate_camera_start_rtsp_response(
    const media::CameraStartRtspResponse& response) {
    if (!start_rtsp_response_valid(response)) return "camera start RTSP response is invalid";
    return kValid;
}

}  // namespace tessnet::profiles
