#pragma once

// Naming one camera of a vehicle (photo, recording, live view) and the outcome of a photo
// or recording command.

#include <optional>
#include <string>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

namespace tessnet_monitor::model::types::media {

// Only read.
struct TessnetCameraRequest {
    std::string vehicle_key;
    std::string camera_uid;  // a camera of the vehicle's catalog

    bool operator==(const TessnetCameraRequest&) const = default;
};

// Only written. A command that fails returns its error text instead, so a written result
// always has success true. The assets are the vehicle's references, still "remote".
struct TessnetCameraOperationResult {
    bool success = true;
    std::string message;                                 // the vehicle's reply text
    std::optional<TessnetMediaAssetSnapshot> photo;      // take photo
    std::optional<TessnetMediaAssetSnapshot> thumbnail;  // take photo, stop recording
    std::optional<TessnetMediaAssetSnapshot> video;      // stop recording

    bool operator==(const TessnetCameraOperationResult&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetCameraRequest>) {
    using R = TessnetCameraRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetCameraRequest", field("vehicleKey", &R::vehicle_key),
                                     field("cameraUid", &R::camera_uid));
}

constexpr auto describe(vantor::record::type_tag<TessnetCameraOperationResult>) {
    using R = TessnetCameraOperationResult;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetCameraOperationResult", field("success", &R::success),
                                     field("message", &R::message), field("photo", &R::photo),
                                     field("thumbnail", &R::thumbnail), field("video", &R::video));
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::media::TessnetCameraRequest);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetCameraOperationResult);
