#pragma once

// A vehicle's media caches, kept for the media and data-file transfers.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "org/tessnet/media/v1/media_file.pb.h"
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"

namespace tessnet_monitor::model {

// Shared with a transfer task, which polls it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct CameraContext {
    std::optional<std::vector<org::tessnet::media::v1::MediaFileEntry>> media_files;
    std::map<std::string, types::media::TessnetMediaAssetSnapshot> media_assets;  // by asset id
    std::string media_directory;
    std::string media_cursor;
    std::map<std::string, CancelFlag> cancel_flags;
    std::map<std::string, types::media::TessnetDataFileEntry> data_files;
};

}  // namespace tessnet_monitor::model
