#pragma once

// What a media-asset cache transfer keeps in the monitor state and on disk: the cache
// folder and file names, the one-transfer-per-asset rule with its cancel flag, progress, and
// the final "ready" record. Each state operation takes the monitor lock once, never across
// file or network work.
//
// Layout: <cache root>/<cache_key(vehicle key)>/<cache_key(asset id)>.<mp4|png>, written as
// "<final>.part" first. Names are digests, so no vehicle-supplied text reaches a path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessnet_monitor/model/state/camera_context.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/types/media_assets/media_asset_snapshots.hpp"

namespace tessnet_monitor::actions::media_bulk {

using model::CancelFlag;
using model::types::media::TessnetMediaAssetSnapshot;

// The per-user data folder (XDG_DATA_HOME, ~/.local/share; the system temporary folder without
// either) joined with "com.kestrane.vantorgcs" and `name`: where the station keeps its
// copies, the media assets' and the data files' alike.
std::filesystem::path station_cache_folder(std::string_view name);

// station_cache_folder("media").
std::filesystem::path cache_root();

// SHA-256 of the text's bytes as 64 lower-case hex digits.
std::string cache_key(const std::string& text);

std::filesystem::path vehicle_folder(const std::filesystem::path& root, const std::string& vehicle_key);
// "mp4" only for exactly "video/mp4"; every other type "png".
std::filesystem::path final_path(const std::filesystem::path& vehicle_folder, const TessnetMediaAssetSnapshot& asset);
std::filesystem::path part_path(const std::filesystem::path& final_path);

// The transfer's new cancel flag, the record "downloading" from 0; "unknown vehicle" or
// "media asset transfer is already active" change nothing.
model::ReplyOr<CancelFlag> begin_download(model::MonitorState& state, const std::string& vehicle_key,
                                          const TessnetMediaAssetSnapshot& asset);

void update_progress(model::MonitorState& state, const std::string& vehicle_key, const std::string& asset_id,
                     std::uint64_t downloaded_bytes);

// Ends the transfer (its flag goes); with an error the record becomes the given snapshot
// "failed" with that error, or the given snapshot as it is when the vehicle never opened
// the transfer (`opened` false).
void finish_download(model::MonitorState& state, const std::string& vehicle_key, const TessnetMediaAssetSnapshot& asset,
                     const std::optional<std::string>& error, bool opened = true);

// The snapshot "ready" with every byte and its local file, recorded; "vehicle disappeared
// while caching media" when the vehicle went meanwhile.
model::ReplyOr<TessnetMediaAssetSnapshot> remember_cached_asset(model::MonitorState& state,
                                                                const std::string& vehicle_key,
                                                                TessnetMediaAssetSnapshot asset,
                                                                const std::filesystem::path& final_path);

// Raises the transfer's flag; "media asset has no active transfer" otherwise.
model::ReplyOr<model::Acknowledged> cancel_download(model::MonitorState& state, const std::string& vehicle_key,
                                                    const std::string& asset_id);

}  // namespace tessnet_monitor::actions::media_bulk
