#pragma once

// The flight controller's logs as the desktop's commands run them (VantorGateway::fc_log_list,
// fc_log_read, fc_log_pull, pick_fc_log_directory, in operations_fc_log.cpp), and the rule
// by which a pull finds its finished log in the vehicle's data-file listing.

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "tessnet_monitor/model/types/data_files/data_file_catalog.hpp"

namespace vantor_gateway::operations_fc_log {

using tessnet_monitor::model::types::media::TessnetDataFileEntry;

// Where a pulled log shows up, and how long the pull looks for it there.
inline constexpr const char* kPulledLogStorage = "vantor-data";
inline constexpr const char* kPulledLogPrefix = "fc_logs";
inline constexpr std::uint32_t kPulledLogPageSize = 200;
inline constexpr int kPulledLogListings = 8;
inline constexpr std::chrono::milliseconds kPulledLogPause{250};

inline constexpr const char* kReadFailed = "飞控日志读取失败";
inline constexpr const char* kNotYetListed = "飞控日志已拉取，但文件目录尚未看到完整文件";
inline constexpr const char* kCacheGone = "已下载的飞控日志缓存消失";

// The first entry whose relative path (leading "/" removed) is `wanted_path` byte for byte,
// that is a file, whose name does not end in ".partial", and whose size is `expected_size`
// (any size when that is 0); none without one.
std::optional<TessnetDataFileEntry> find_ready_log(const std::vector<TessnetDataFileEntry>& entries,
                                                   std::string_view wanted_path, std::uint64_t expected_size);

}  // namespace vantor_gateway::operations_fc_log
