/*
 * Turns the vehicle's protobuf answers about flight controller logs into the records the desktop
 * reads, and checks a pull before and after it is sent. pull_request_fault judges the request
 * first; pulled_log_file_name then reduces the reported path to a local name, and saved_pull joins
 * that name to the request's folder. A refused pull goes through refused_pull instead.
 */
#include "tessnet_monitor/model/types/fc_logs/fc_log_records.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "com/kestrane/vantor/v2/fc_log.pb.h"

namespace tessnet_monitor::model::types::media {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

TessnetFcLogListResult fc_log_list_result(const com::kestrane::vantor::v2::FcLogListResponse& response) {
    TessnetFcLogListResult result;
    result.success = response.success();
    result.message = response.message();
    // Entries are copied in the vehicle's order, without sorting or filtering, whether or not it
    // reports success.
    result.logs.reserve(static_cast<std::size_t>(response.logs_size()));
    for (const auto& log : response.logs()) {
        result.logs.push_back({log.id(), log.size_bytes(), log.time_utc_s()});
    }
    return result;
}

std::optional<std::string> pull_request_fault(const TessnetFcLogPullRequest& request) {
    std::error_code error;
    // With the error code overload a failed lookup does not throw; it returns false and counts as
    // a missing folder. An empty directory ends here too.
    if (!std::filesystem::is_directory(request.directory, error)) {
        return std::string("保存目录不存在");
    }
    if (request.id < 0) return std::string("飞控日志编号无效");
    return std::nullopt;
}

std::optional<std::string> pulled_log_file_name(std::string_view reported_path) {
    // Backslashes are cut on every platform, where a POSIX filesystem path would keep them as part
    // of the name: "fc_logs\..\log_12.ulg" gives "log_12.ulg". A path ending in a separator leaves
    // an empty name, which fails the suffix test.
    const auto last_separator = reported_path.find_last_of("/\\");
    const std::string_view name =
        last_separator == std::string_view::npos ? reported_path : reported_path.substr(last_separator + 1);
    // A NUL would cut the name short wherever it meets the operating system.
    if (!ends_with(name, ".ulg") || name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(name);
}

TessnetFcLogPullResult refused_pull(const TessnetFcLogPullRequest& request,
                                    const com::kestrane::vantor::v2::FcLogPullResponse& response) {
    // The id is the one asked for, whatever id the response carries.
    return {false, response.message(), request.id, "", std::nullopt, 0};
}

TessnetFcLogPullResult saved_pull(const TessnetFcLogPullRequest& request,
                                  const com::kestrane::vantor::v2::FcLogPullResponse& response,
                                  std::string file_name, std::uint64_t size_bytes) {
    // Must run before file_name is moved from below. Joining with an absolute name would drop the
    // folder, so the name must be a bare component.
    std::string path = (std::filesystem::path(request.directory) / file_name).string();
    return {true, response.message(), request.id, std::move(file_name), std::move(path), size_bytes};
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetFcLogEntry);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetFcLogListResult);
VANTOR_RECORD_INSTANTIATE_READERS(tessnet_monitor::model::types::media::TessnetFcLogPullRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetFcLogPullRequest);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::media::TessnetFcLogPullResult);
