/*
 * Moves a data file entry between cache states by rewriting, in place, the fields that go with
 * each state. A download passes through `start_download` and then `finish_download` or
 * `fail_transfer`; none of them checks the state it comes from, so the caller keeps that order.
 */
#include "tessnet_monitor/model/types/data_files/data_file_lifecycle.hpp"

#include <optional>
#include <utility>

namespace tessnet_monitor::model::types::media {

void start_download(TessnetDataFileEntry& entry, std::string local_path) {
    entry.cache_state = TessnetDataFileCacheState::downloading;
    entry.downloaded_bytes = 0;
    // The path is set here and not by `finish_download`, which relies on this call having come
    // first.
    entry.local_path = std::move(local_path);
    entry.cached_url.reset();
    entry.error.reset();
    entry.point_cloud_preview = false;
    entry.point_cloud_target_points.reset();
}

void finish_download(TessnetDataFileEntry& entry, bool point_cloud_preview,
                     std::uint32_t point_cloud_target_points) {
    entry.cache_state = TessnetDataFileCacheState::ready;
    // Overwrites the last progress figure with the listed size, so 400 of 1000 becomes 1000.
    entry.downloaded_bytes = entry.size_bytes;
    entry.error.reset();
    entry.point_cloud_preview = point_cloud_preview;
    entry.point_cloud_target_points =
        point_cloud_target_points == 0 ? std::nullopt : std::optional(point_cloud_target_points);
}

// Bytes received, path and URL stay as they were.
void fail_transfer(TessnetDataFileEntry& entry, std::string error) {
    entry.cache_state = TessnetDataFileCacheState::failed;
    entry.error = std::move(error);
}

TessnetDataFileEntry provisional_upload_entry(std::string file_id, std::string_view file_name,
                                              std::uint64_t size_bytes) {
    TessnetDataFileEntry entry;
    entry.file_id = std::move(file_id);
    entry.entry_type = TessnetDataFileEntryType::file;
    entry.storage_id = "vantor-data";
    entry.relative_path = "uploads/" + std::string(file_name);
    entry.name = std::string(file_name);
    entry.size_bytes = size_bytes;
    entry.cache_state = TessnetDataFileCacheState::uploading;
    return entry;
}

}  // namespace tessnet_monitor::model::types::media
