#pragma once

// Moving one data file: the request that names it (download, cancel, export), a partial
// read of its local copy while or after it downloads, the request of a desktop upload, and
// the answers of a partial read and an export.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::media {

// The optional last member of a request may also be left out of its array form.
inline constexpr auto none_given = [] { return std::optional<std::uint32_t>(); };

// Only read.
struct TessnetDataFileDownloadRequest {
    std::string vehicle_key;
    std::string file_id;
    // The point budget of a point-cloud file; the file-open request carries 0 without one.
    std::optional<std::uint32_t> point_cloud_target_points;

    bool operator==(const TessnetDataFileDownloadRequest&) const = default;
};

// The most one partial read returns, whatever the request asks for.
inline constexpr std::uint32_t data_file_partial_ceiling_bytes = 262144;

// Only read.
struct TessnetDataFilePartialRequest {
    std::string vehicle_key;
    std::string file_id;
    std::uint64_t offset = 0;
    std::optional<std::uint32_t> max_bytes;  // none: the ceiling

    bool operator==(const TessnetDataFilePartialRequest&) const = default;
};

// The bytes one read may return: `max_bytes`, never more than the ceiling.
std::uint32_t partial_read_limit_bytes(const TessnetDataFilePartialRequest& request);

// Only read, on the desktop path; the operator picks the local file.
struct TessnetDataFileUploadRequest {
    std::string vehicle_key;

    bool operator==(const TessnetDataFileUploadRequest&) const = default;
};

// Only written.
struct TessnetDataFilePartialSnapshot {
    std::string file_id;
    std::string name;
    std::string mime_type;
    std::uint64_t offset = 0;
    std::string data_base64;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    bool eof = false;
    std::string cache_state;  // the entry's, or "unknown" without one
    std::optional<std::string> error;

    bool operator==(const TessnetDataFilePartialSnapshot&) const = default;
};

// Only written.
struct TessnetDataFileExportResult {
    std::string state;  // "ready" or "cancelled"
    std::string file_name;
    std::optional<std::string> path;          // desktop export, saved
    std::optional<std::string> download_url;  // HTTP export

    bool operator==(const TessnetDataFileExportResult&) const = default;
};

// The three ways an export ends.
TessnetDataFileExportResult export_saved(std::string file_name, std::string path);
TessnetDataFileExportResult export_cancelled(std::string file_name);
TessnetDataFileExportResult export_served(std::string file_name, std::string_view cache_token);

constexpr auto describe(vantor::record::type_tag<TessnetDataFileDownloadRequest>) {
    using R = TessnetDataFileDownloadRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetDataFileDownloadRequest",
                                     field("vehicleKey", &R::vehicle_key),
                                     field("fileId", &R::file_id),
                                     field("pointCloudTargetPoints", &R::point_cloud_target_points)
                                         .or_default(none_given));
}

constexpr auto describe(vantor::record::type_tag<TessnetDataFilePartialRequest>) {
    using R = TessnetDataFilePartialRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetDataFilePartialRequest",
                                     field("vehicleKey", &R::vehicle_key),
                                     field("fileId", &R::file_id), field("offset", &R::offset),
                                     field("maxBytes", &R::max_bytes).or_default(none_given));
}

constexpr auto describe(vantor::record::type_tag<TessnetDataFileUploadRequest>) {
    using R = TessnetDataFileUploadRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetDataFileUploadRequest",
                                     field("vehicleKey", &R::vehicle_key));
}

constexpr auto describe(vantor::record::type_tag<TessnetDataFilePartialSnapshot>) {
    using R = TessnetDataFilePartialSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetDataFilePartialSnapshot", field("fileId", &R::file_id), field("name", &R::name),
        field("mimeType", &R::mime_type), field("offset", &R::offset),
        field("dataBase64", &R::data_base64), field("downloadedBytes", &R::downloaded_bytes),
        field("totalBytes", &R::total_bytes), field("eof", &R::eof),
        field("cacheState", &R::cache_state), field("error", &R::error));
}

constexpr auto describe(vantor::record::type_tag<TessnetDataFileExportResult>) {
    using R = TessnetDataFileExportResult;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetDataFileExportResult", field("state", &R::state),
                                     field("fileName", &R::file_name), field("path", &R::path),
                                     field("downloadUrl", &R::download_url));
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::media::TessnetDataFileDownloadRequest);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetDataFileDownloadRequest);
VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::media::TessnetDataFilePartialRequest);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetDataFilePartialRequest);
VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::media::TessnetDataFileUploadRequest);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetDataFileUploadRequest);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetDataFilePartialSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetDataFileExportResult);
