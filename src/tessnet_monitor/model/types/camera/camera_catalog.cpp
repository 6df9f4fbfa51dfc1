/*
 * Turns a vehicle's camera catalog message into the record the console is sent. The message is
 * checked as a whole first, so a refused catalog gives an error text and no partial record. A
 * passing one is copied camera by camera and stamped with the local arrival time, from which its
 * age is later counted.
 */
#include "tessnet_monitor/model/types/camera/camera_catalog.hpp"

#include "org/tessnet/media/v1/camera.pb.h"
#include "tessnet_monitor/model/freshness.hpp"
#include "tessnet-profiles/validation/validation_media.hpp"

namespace tessnet_monitor::model::types::media {

std::uint64_t catalog_age_ms(const TessnetCameraCatalogSnapshot& catalog, std::uint64_t now_ms) {
    return age_at(catalog.received_at_ms, now_ms);
}

TessnetCameraDescriptor camera_descriptor(
    const org::tessnet::media::v1::CameraDescriptor& message) {
    TessnetCameraDescriptor camera;
    camera.camera_uid = message.camera_uid();
    camera.camera_id = message.camera_id();
    camera.name = message.name();
    camera.image_topic = message.image_topic();
    camera.camera_info_topic = message.camera_info_topic();
    camera.online = message.online();
    camera.frame_rate_hz = message.frame_rate_hz();
    camera.width = message.width();
    camera.height = message.height();
    camera.encoding = message.encoding();
    camera.recording = message.recording();
    camera.live_view_supported = message.live_view_supported();
    camera.live_view_active = message.live_view_active();
    // An unset protobuf string reads as empty, so a camera without an error gets "" here.
    camera.error_message = message.error_message();
    return camera;
}

vantor::record::Result<TessnetCameraCatalogSnapshot, std::string> camera_catalog_snapshot(
    const org::tessnet::media::v1::CameraCatalogSnapshot& message, std::uint64_t now_ms) {
    // Runs before the copying because camera_descriptor checks nothing itself.
    if (auto error = tessnet::profiles::validate_camera_catalog_snapshot(message)) {
        return std::string(*error);
    }
    TessnetCameraCatalogSnapshot catalog;
    catalog.generated_at_ns = message.generated_at_ns();
    // The local clock, not the vehicle's stamp, so the age never mixes two clocks.
    catalog.received_at_ms = now_ms;
    catalog.cameras.reserve(static_cast<std::size_t>(message.cameras_size()));
    for (const auto& camera : message.cameras())
        catalog.cameras.push_back(camera_descriptor(camera));
    catalog.camera_manager_available = message.camera_manager_available();
    return catalog;
}

}  // namespace tessnet_monitor::model::types::media

// Counterpart of the VANTOR_RECORD_EXTERN_WRITERS lines in the header; both records named there
// are listed here.
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetCameraDescriptor);
VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::media::TessnetCameraCatalogSnapshot);
