#pragma once

// The data files a vehicle offers in its storage areas: what to list, one listed entry with
// the state of its local copy, and one page of a listing. An entry is also what a download
// or an upload answers, and what the camera context keeps per vehicle.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace org::tessnet::media::v1 {
class MediaFileEntry;
}

namespace tessnet_monitor::model::types::media {

// Only read; the listing checks the limits before anything is sent.
struct TessnetDataFileListQuery {
    std::string storage_id;
    std::string path_prefix;
    std::uint32_t page_size = 0;
    std::string page_token;  // the previous page's `nextPageToken`; empty for the first

    bool operator==(const TessnetDataFileListQuery&) const = default;
};

struct TessnetDataFileListRequest {
    std::string vehicle_key;
    TessnetDataFileListQuery query;

    bool operator==(const TessnetDataFileListRequest&) const = default;
};

enum class TessnetDataFileEntryType { file, directory, unknown };

// The local copy's state; during an upload the provisional entry's.
enum class TessnetDataFileCacheState { remote, downloading, ready, uploading, failed };

// Only written.
struct TessnetDataFileEntry {
    std::string file_id;
    TessnetDataFileEntryType entry_type = TessnetDataFileEntryType::file;
    std::string storage_id;
    std::string relative_path;
    std::string name;
    std::string mime_type;
    std::uint64_t size_bytes = 0;
    std::string sha256_hex;  // lower case; empty when the vehicle reports no digest
    std::uint64_t modified_at_ns = 0;
    TessnetDataFileCacheState cache_state = TessnetDataFileCacheState::remote;
    std::optional<std::string> cached_url;
    std::uint64_t downloaded_bytes = 0;  // during an upload: the bytes sent so far
    std::optional<std::string> error;
    bool point_cloud_preview = false;
    std::optional<std::uint32_t> point_cloud_target_points;
    // The copy in the data-file cache folder; the monitor's own, never shown.
    std::optional<std::string> local_path;

    bool operator==(const TessnetDataFileEntry&) const = default;
};

// Only written.
struct TessnetDataFilePageSnapshot {
    std::vector<TessnetDataFileEntry> entries;
    std::string next_page_token;
    std::uint64_t catalog_revision = 0;

    bool operator==(const TessnetDataFilePageSnapshot&) const = default;
};

// The written name of a state: "remote", "downloading", ...
std::string_view cache_state_name(TessnetDataFileCacheState state);

// A fresh "remote" entry from the vehicle's message, or "data file entry is missing
// identity" when its file id, storage id or relative path is empty.
vantor::record::Result<TessnetDataFileEntry, std::string> data_file_entry(
    const org::tessnet::media::v1::MediaFileEntry& message);

constexpr auto describe(vantor::record::type_tag<TessnetDataFileListQuery>) {
    using R = TessnetDataFileListQuery;
    using vantor::record::field;
    const auto no_text = [] { return std::string(); };
    return vantor::record::record<R>(
        "TessnetDataFileListQuery", field("storageId", &R::storage_id),
        field("pathPrefix", &R::path_prefix).or_default(no_text), field("pageSize", &R::page_size),
        field("pageToken", &R::page_token).or_default(no_text))
        .counting_values_present();
}

constexpr auto describe(vantor::record::type_tag<TessnetDataFileListRequest>) {
    using R = TessnetDataFileListRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetDataFileListRequest",
                                     field("vehicleKey", &R::vehicle_key),
                                     field("query", &R::query));
}

constexpr auto describe(vantor::record::type_tag<TessnetDataFileEntryType>) {
    return vantor::record::enumeration<TessnetDataFileEntryType>("TessnetDataFileEntryType",
                                                                 "file", "directory", "unknown");
}

constexpr auto describe(vantor::record::type_tag<TessnetDataFileCacheState>) {
    return vantor::record::enumeration<TessnetDataFileCacheState>(
        "TessnetDataFileCacheState", "remote", "downloading", "ready", "uploading", "failed");
}

constexpr auto describe(vantor::record::type_tag<TessnetDataFileEntry>) {
    using R = TessnetDataFileEntry;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetDataFileEntry", field("fileId", &R::file_id), field("entryType", &R::entry_type),
        field("storageId", &R::storage_id), field("relativePath", &R::relative_path),
        field("name", &R::name), field("mimeType", &R::mime_type),
        field("sizeBytes", &R::size_bytes), field("sha256Hex", &R::sha256_hex),
        field("modifiedAtNs", &R::modified_at_ns).written_as_decimal_text(),
        field("cacheState", &R::cache_state), field("cachedUrl", &R::cached_url),
        field("downloadedBytes", &R::downloaded_bytes), field("error", &R::error),
        field("pointCloudPreview", &R::point_cloud_preview),
        field("pointCloudTargetPoints", &R::point_cloud_target_points));
}

constexpr auto describe(vantor::record::type_tag<TessnetDataFilePageSnapshot>) {
    using R = TessnetDataFilePageSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetDataFilePageSnapshot", field("entries", &R::entries),
        field("nextPageToken", &R::next_page_token),
        field("catalogRevision", &R::catalog_revision).written_as_decimal_text());
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::media::TessnetDataFileListQuery);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetDataFileListQuery);
VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::media::TessnetDataFileListRequest);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetDataFileListRequest);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetDataFileEntry);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetDataFilePageSnapshot);
