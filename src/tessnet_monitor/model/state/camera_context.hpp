#pragma once

// A vehicle's camera and media caches, kept for the media and data-file transfers and
// shown as the vehicle snapshot's camera block.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "org/tessnet/media/v1/media_file.pb.h"
#include "tessnet_monitor/model/types/camera/camera_catalog.hpp"
#include "tessnet_monitor/model/types/camera/camera_context.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

namespace tessnet_monitor::model {

// Shared with a transfer task, which polls it. A key in a flag map means one transfer for
// it is under way.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct CameraContext {
    std::optional<types::media::TessnetCameraCatalogSnapshot> catalog;
    std::optional<std::vector<org::tessnet::media::v1::MediaFileEntry>> media_files;
    std::optional<std::string> operation;  // "take_photo", "start_recording", "stop_recording"
    std::optional<std::string> operation_error;
    std::map<std::string, types::media::TessnetMediaAssetSnapshot> assets;  // by asset id
    std::map<std::string, CancelFlag> asset_cancel_flags;
    std::map<std::string, types::media::TessnetDataFileEntry> data_files;  // by file id
    std::map<std::string, CancelFlag> data_file_cancel_flags;              // by file or upload id

    // What the camera block of a snapshot is built from.
    types::media::CameraContextParts parts() const {
        return {catalog, assets, data_files, operation, operation_error};
    }
};

}  // namespace tessnet_monitor::model
