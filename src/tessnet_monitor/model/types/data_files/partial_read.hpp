#pragma once

// One partial read of a data file's local copy, as the console streams a point cloud while
// it downloads: at most 256 KiB from the copy's current end, base64 in the snapshot.

#include <filesystem>
#include <string>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"
#include "tessnet_monitor/model/types/data_files/data_file_transfer.hpp"

namespace tessnet_monitor::model::types::media {

// The answer for a file the monitor holds no entry for: "unknown", no data, no error.
TessnetDataFilePartialSnapshot partial_without_entry(const TessnetDataFilePartialRequest& request);

// Reads once from the entry's local copy (`entry` as the monitor holds it, copied out under
// its lock; null when it holds none). A failed transfer fails with its error text; no copy
// yet, or a copy gone from disk, gives empty data; any other file fault fails with the
// system's text. The copy is read only when it lies inside `cache_folder`: the entry's
// path is the monitor's, but the file names in it came from a vehicle. It is opened from the
// folder's descriptor, one name at a time, following no link (a link there is refused as
// outside), so a link swapped in after the check leads nowhere.
vantor::record::Result<TessnetDataFilePartialSnapshot, std::string> read_partial(
    const TessnetDataFilePartialRequest& request, const TessnetDataFileEntry* entry,
    const std::filesystem::path& cache_folder);

// True when `path`, resolved, names something below `folder`, resolved (symbolic links
// followed as far as they exist), and not the folder itself.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace tessnet_monitor::model::types::media
