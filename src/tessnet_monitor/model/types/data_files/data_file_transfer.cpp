/*
 * Caps partial reads, builds the three export results, and holds the reader and writer
 * instantiations for the transfer records declared in the header.
 */
#include "tessnet_monitor/model/types/data_files/data_file_transfer.hpp"

#include <algorithm>
#include <utility>

namespace tessnet_monitor::model::types::media {

// No limit becomes the ceiling, and a larger one is cut to it: 100 stays 100, 1000000 becomes
// 262144, and 0 stays 0.
std::uint32_t partial_read_limit_bytes(const TessnetDataFilePartialRequest& request) {
    return std::min(request.max_bytes.value_or(data_file_partial_ceiling_bytes),
                    data_file_partial_ceiling_bytes);
}

TessnetDataFileExportResult export_saved(std::string file_name, std::string path) {
    return {"ready", std::move(file_name), std::move(path), std::nullopt};
}

TessnetDataFileExportResult export_cancelled(std::string file_name) {
    return {"cancelled", std::move(file_name), std::nullopt, std::nullopt};
}

// Shares the state "ready" with a saved export; which of path and URL is set tells them apart. The
// URL is relative, without a host.
TessnetDataFileExportResult export_served(std::string file_name, std::string_view cache_token) {
    return {"ready", std::move(file_name), std::nullopt,
            "/api/v1/data-files/" + std::string(cache_token)};
}

}  // namespace tessnet_monitor::model::types::media

// These pair one for one with the extern declarations ending the header, so a record added there
// needs its line here or linking fails. The two answers have writers only.
VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::media::TessnetDataFileDownloadRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetDataFileDownloadRequest);
VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::media::TessnetDataFilePartialRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetDataFilePartialRequest);
VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::media::TessnetDataFileUploadRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetDataFileUploadRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetDataFilePartialSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetDataFileExportResult);
