#pragma once

// What a data-file download keeps in the monitor state and on disk: the cache folder and
// file names, the one-transfer-per-file rule with its cancel flag, progress, and the final
// "ready" record. Each state operation takes the monitor lock once, never across file or
// network work.
//
// Layout: <cache root>/<cache_key(vehicle key)>/<cache_key(file id)>-<sanitize(name)>, written
// as "<final>.part" first. The vehicle's name reaches the path only sanitised, behind a digest
// that no name can change, so no name climbs out of its vehicle folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tessnet_monitor/actions/media/bulk.hpp"
#include "tessnet_monitor/model/state/camera_context.hpp"
#include "tessnet_monitor/model/state/monitor_state.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"

namespace tessnet_monitor::actions::media_data_files::transfer {

using model::CancelFlag;
using model::types::media::TessnetDataFileEntry;
// The media cache's names and folders: SHA-256 keys, a folder per vehicle, "<final>.part".
using media_bulk::cache_key;
using media_bulk::part_path;
using media_bulk::vehicle_folder;

// media_bulk::station_cache_folder("data-files").
std::filesystem::path cache_root();

// ASCII letters, digits, "-", "." and "_" stay; every other character, each multi-byte one
// whole, becomes one "_". Nothing trimmed, no length limit.
std::string sanitize(const std::string& name);

std::filesystem::path final_path(const std::filesystem::path& vehicle_folder, const std::string& file_id,
                                 const std::string& name);

// The transfer's new cancel flag; the entry "downloading" from 0 into the ".part" file.
// "unknown vehicle" or "data file transfer is already active" change nothing.
model::ReplyOr<CancelFlag> begin_transfer(model::MonitorState& state, const std::string& vehicle_key,
                                          const TessnetDataFileEntry& entry, const std::filesystem::path& part);

void mark_download_progress(model::MonitorState& state, const std::string& vehicle_key, const std::string& file_id,
                            std::uint64_t downloaded_bytes);

// Ends the transfer (its flag goes); with an error the entry becomes the given one "failed"
// with that error.
void finish_transfer(model::MonitorState& state, const std::string& vehicle_key, const TessnetDataFileEntry& entry,
                     const std::optional<std::string>& error);

// Stores the ready entry; "vehicle disappeared while caching data file" when it went.
model::ReplyOr<model::Acknowledged> remember_ready(model::MonitorState& state, const std::string& vehicle_key,
                                                   const std::string& file_id, const TessnetDataFileEntry& entry);

// Every declared byte, and the digest declared: else "downloaded data file digest mismatch".
model::ReplyOr<model::Acknowledged> verify_download(std::uint64_t bytes_written, const TessnetDataFileEntry& entry,
                                                    const std::string& sha256_hex);

}  // namespace tessnet_monitor::actions::media_data_files::transfer
