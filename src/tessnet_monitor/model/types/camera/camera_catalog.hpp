#pragma once

// A vehicle's cameras as the console sees them, made from the vehicle's camera catalog
// message once that passed its check. Only written.

#include <cstdint>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace org::tessnet::media::v1 {
class CameraCatalogSnapshot;
class CameraDescriptor;
}  // namespace org::tessnet::media::v1

namespace tessnet_monitor::model::types::media {

struct TessnetCameraDescriptor {
    std::string camera_uid;  // unique within one catalog
    std::uint32_t camera_id = 0;
    std::string name;
    std::string image_topic;
    std::string camera_info_topic;
    bool online = false;
    double frame_rate_hz = 0.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string encoding;
    bool recording = false;
    bool live_view_supported = false;
    bool live_view_active = false;
    std::string error_message;  // empty, never null, when the camera reports none

    bool operator==(const TessnetCameraDescriptor&) const = default;
};

struct TessnetCameraCatalogSnapshot {
    std::uint64_t generated_at_ns = 0;  // the vehicle's stamp, written as decimal text
    std::uint64_t received_at_ms = 0;   // local wall clock at conversion; 0 before the epoch
    std::vector<TessnetCameraDescriptor> cameras;  // at most 32, in the vehicle's order
    bool camera_manager_available = false;

    bool operator==(const TessnetCameraCatalogSnapshot&) const = default;
};

// Milliseconds from the catalog's arrival to `now_ms`; 0 when the wall clock stepped back.
std::uint64_t catalog_age_ms(const TessnetCameraCatalogSnapshot& catalog, std::uint64_t now_ms);

// The record of one camera; the RTSP URL and the live-view control and autostart flags stay
// with the relay and are not carried.
TessnetCameraDescriptor camera_descriptor(const org::tessnet::media::v1::CameraDescriptor& message);

// The catalog as received at `now_ms`, or the text of the catalog check ("camera catalog is
// invalid", "duplicate camera uid", or the first invalid camera's).
vantor::record::Result<TessnetCameraCatalogSnapshot, std::string> camera_catalog_snapshot(
    const org::tessnet::media::v1::CameraCatalogSnapshot& message, std::uint64_t now_ms);

constexpr auto describe(vantor::record::type_tag<TessnetCameraDescriptor>) {
    using R = TessnetCameraDescriptor;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetCameraDescriptor", field("cameraUid", &R::camera_uid),
        field("cameraId", &R::camera_id), field("name", &R::name),
        field("imageTopic", &R::image_topic), field("cameraInfoTopic", &R::camera_info_topic),
        field("online", &R::online), field("frameRateHz", &R::frame_rate_hz),
        field("width", &R::width), field("height", &R::height), field("encoding", &R::encoding),
        field("recording", &R::recording), field("liveViewSupported", &R::live_view_supported),
        field("liveViewActive", &R::live_view_active), field("errorMessage", &R::error_message));
}

constexpr auto describe(vantor::record::type_tag<TessnetCameraCatalogSnapshot>) {
    using R = TessnetCameraCatalogSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetCameraCatalogSnapshot",
        field("generatedAtNs", &R::generated_at_ns).written_as_decimal_text(),
        field("receivedAtMs", &R::received_at_ms), field("cameras", &R::cameras),
        field("cameraManagerAvailable", &R::camera_manager_available));
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetCameraDescriptor);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetCameraCatalogSnapshot);
