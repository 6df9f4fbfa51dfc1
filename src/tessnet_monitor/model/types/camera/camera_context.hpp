#pragma once

// The camera block of every vehicle snapshot: the latest catalog and its freshness, the
// live-view sessions, the remembered media assets and local data-file copies, and the
// camera operation in progress. Only written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/camera/camera_catalog.hpp"
#include "tessnet_monitor/model/types/camera/live_view.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

namespace tessnet_monitor::model::types::media {

struct TessnetCameraContextSnapshot {
    std::optional<TessnetCameraCatalogSnapshot> catalog;
    bool catalog_fresh = false;
    std::optional<std::uint64_t> catalog_age_ms;
    bool local_live_available = false;            // the monitor holds a started runtime
    std::optional<std::string> local_live_error;  // never set
    std::vector<TessnetLiveSessionDiagnostics> live_sessions;  // by live session id
    std::vector<TessnetMediaAssetSnapshot> assets;             // by asset id
    std::vector<TessnetDataFileEntry> data_files;  // by file id; local copies and uploads only
    std::optional<std::string> operation;          // "take_photo", "start_recording", ...
    std::optional<std::string> operation_error;

    bool operator==(const TessnetCameraContextSnapshot&) const = default;
};

// What the monitor remembers of one vehicle's cameras, as the snapshot reads it.
struct CameraContextParts {
    const std::optional<TessnetCameraCatalogSnapshot>& catalog;
    const std::map<std::string, TessnetMediaAssetSnapshot>& assets;  // by asset id
    const std::map<std::string, TessnetDataFileEntry>& data_files;   // by file id
    const std::optional<std::string>& operation;
    const std::optional<std::string>& operation_error;
};

// The camera block at wall-clock `now_ms`. `live_sessions` are the vehicle's sessions that
// still have a relay source, in any order.
TessnetCameraContextSnapshot camera_context_snapshot(
    const CameraContextParts& parts, std::vector<TessnetLiveSessionDiagnostics> live_sessions,
    bool local_live_available, std::uint64_t now_ms);

constexpr auto describe(vantor::record::type_tag<TessnetCameraContextSnapshot>) {
    using R = TessnetCameraContextSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetCameraContextSnapshot", field("catalog", &R::catalog),
        field("catalogFresh", &R::catalog_fresh), field("catalogAgeMs", &R::catalog_age_ms),
        field("localLiveAvailable", &R::local_live_available),
        field("localLiveError", &R::local_live_error), field("liveSessions", &R::live_sessions),
        field("assets", &R::assets), field("dataFiles", &R::data_files),
        field("operation", &R::operation), field("operationError", &R::operation_error));
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetCameraContextSnapshot);
