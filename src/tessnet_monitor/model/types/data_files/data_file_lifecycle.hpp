#pragma once

// How a remembered entry's local copy changes state. The transfers make the moves; these
// keep the fields that go with each state consistent.

#include <cstdint>
#include <string>
#include <string_view>

#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"

namespace tessnet_monitor::model::types::media {

// "downloading" from nothing received, into the copy at `local_path`; what a previous copy
// showed (its URL, error and preview) no longer holds.
void start_download(TessnetDataFileEntry& entry, std::string local_path);

// "ready": the copy is complete and verified. A target count of 0 means none was stated.
void finish_download(TessnetDataFileEntry& entry, bool point_cloud_preview,
                     std::uint32_t point_cloud_target_points);

// "failed", a cancellation included, with the text the console shows.
void fail_transfer(TessnetDataFileEntry& entry, std::string error);

// The entry a desktop upload shows while it runs: the local file under "uploads/" of the
// storage area "vantor-data", nothing sent yet.
TessnetDataFileEntry provisional_upload_entry(std::string file_id, std::string_view file_name,
                                              std::uint64_t size_bytes);

}  // namespace tessnet_monitor::model::types::media
