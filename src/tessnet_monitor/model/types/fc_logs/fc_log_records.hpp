#pragma once

// The flight controller's numbered logs: the list a vehicle answers, the request to pull
// one into a local folder, and the pull's answer. Desktop commands only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.hpp"

namespace com::kestrane::vantor::v2 {
class FcLogEntry;
class FcLogListResponse;
class FcLogPullResponse;
}  // namespace com::kestrane::vantor::v2

namespace tessnet_monitor::model::types::media {

// Only written.
struct TessnetFcLogEntry {
    std::int32_t id = 0;
    std::uint64_t size_bytes = 0;
    std::uint64_t time_utc_s = 0;  // 0: the vehicle knows no time

    bool operator==(const TessnetFcLogEntry&) const = default;
};

// Only written. A list the vehicle refuses is still a result; the console shows `message`.
struct TessnetFcLogListResult {
    bool success = false;
    std::string message;
    std::vector<TessnetFcLogEntry> logs;

    bool operator==(const TessnetFcLogListResult&) const = default;
};

// Only read. The reader takes a negative id; the pull refuses it before sending.
struct TessnetFcLogPullRequest {
    std::string vehicle_key;
    std::int32_t id = 0;
    std::string directory;  // an existing local folder

    bool operator==(const TessnetFcLogPullRequest&) const = default;
};

// Only written. A pull the vehicle refuses is a result with no file.
struct TessnetFcLogPullResult {
    bool success = false;
    std::string message;
    std::int32_t id = 0;
    std::string file_name;
    std::optional<std::string> path;  // written as null when there is no file
    std::uint64_t size_bytes = 0;

    bool operator==(const TessnetFcLogPullResult&) const = default;
};

TessnetFcLogListResult fc_log_list_result(const com::kestrane::vantor::v2::FcLogListResponse& response);

// What may be sent: "保存目录不存在" unless `directory` is an existing folder (tested
// first), "飞控日志编号无效" for a negative id; nothing when the pull may go ahead.
std::optional<std::string> pull_request_fault(const TessnetFcLogPullRequest& request);

// The local name of a pulled log: the last component of the path the vehicle reports,
// which must end in ".ulg" (case counts). Both separators end a component, so a reported
// path can never name a file outside the pull's folder. None when there is no such name:
// the pull then fails with `invalid_log_path_text`.
std::optional<std::string> pulled_log_file_name(std::string_view reported_path);
inline constexpr std::string_view invalid_log_path_text = "飞控日志路径无效";

// The answer to a pull the vehicle refused: its message, the requested id, no file.
TessnetFcLogPullResult refused_pull(const TessnetFcLogPullRequest& request,
                                    const com::kestrane::vantor::v2::FcLogPullResponse& response);

// The answer to a pull whose log was saved as `file_name` (from `pulled_log_file_name`) in
// the request's folder; `size_bytes` is the data-file catalog's size of the log.
TessnetFcLogPullResult saved_pull(const TessnetFcLogPullRequest& request,
                                  const com::kestrane::vantor::v2::FcLogPullResponse& response,
                                  std::string file_name, std::uint64_t size_bytes);

constexpr auto describe(vantor::record::type_tag<TessnetFcLogEntry>) {
    using R = TessnetFcLogEntry;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetFcLogEntry", field("id", &R::id),
                                     field("sizeBytes", &R::size_bytes),
                                     field("timeUtcS", &R::time_utc_s));
}

constexpr auto describe(vantor::record::type_tag<TessnetFcLogListResult>) {
    using R = TessnetFcLogListResult;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetFcLogListResult", field("success", &R::success),
                                     field("message", &R::message), field("logs", &R::logs));
}

constexpr auto describe(vantor::record::type_tag<TessnetFcLogPullRequest>) {
    using R = TessnetFcLogPullRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetFcLogPullRequest",
                                     field("vehicleKey", &R::vehicle_key), field("id", &R::id),
                                     field("directory", &R::directory));
}

constexpr auto describe(vantor::record::type_tag<TessnetFcLogPullResult>) {
    using R = TessnetFcLogPullResult;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetFcLogPullResult", field("success", &R::success), field("message", &R::message),
        field("id", &R::id), field("fileName", &R::file_name), field("path", &R::path),
        field("sizeBytes", &R::size_bytes));
}

}  // namespace tessnet_monitor::model::types::media

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetFcLogEntry);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetFcLogListResult);
VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::media::TessnetFcLogPullRequest);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetFcLogPullRequest);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::media::TessnetFcLogPullResult);
