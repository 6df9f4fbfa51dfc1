#pragma once

// A vehicle's mapping function as the console sees it: the latest mapping state with its
// lidars, and the vehicle's answer to a mapping start or stop. Only written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"

namespace com::kestrane::vantor::v2 {
class MappingLidarState;
class MappingState;
class MappingStartResponse;
class MappingStopResponse;
}  // namespace com::kestrane::vantor::v2

namespace tessnet_monitor::model {

struct TessnetMappingLidarState {
    std::string lidar_name;
    std::string lidar_topic;
    std::string imu_topic;
    double lidar_rate_hz = 0;
    double imu_rate_hz = 0;
    bool pointcloud_accumulating = false;
    std::uint64_t pointcloud_frame_count = 0;  // decimal text: browsers keep every bit
    bool lidar_running = false;
    std::optional<double> lidar_age_sec;  // none while the sensor has never been heard
    std::optional<double> imu_age_sec;
    std::uint32_t lidar_point_num = 0;
    std::uint32_t lidar_actual_count = 0;

    bool operator==(const TessnetMappingLidarState&) const = default;
};

struct TessnetMappingStateSnapshot {
    std::uint64_t source_stamp_ns = 0;
    std::string status;  // "", "IDLE", "ERROR", "UNAVAILABLE" or "ACCUMULATING", as sent
    std::string error;
    std::vector<TessnetMappingLidarState> lidars;
    std::uint64_t received_at_ms = 0;

    bool operator==(const TessnetMappingStateSnapshot&) const = default;
};

// A reply with `success` false is still a result, not an error of the operation.
struct TessnetMappingOperationResult {
    bool success = false;
    std::string message;

    bool operator==(const TessnetMappingOperationResult&) const = default;
};

// From a state that decoded and passed validation, projected at `now_ms`.
TessnetMappingStateSnapshot mapping_state_snapshot(const com::kestrane::vantor::v2::MappingState& state,
                                                   std::uint64_t now_ms);
TessnetMappingLidarState mapping_lidar_state(const com::kestrane::vantor::v2::MappingLidarState& lidar);
TessnetMappingOperationResult mapping_operation_result(const com::kestrane::vantor::v2::MappingStartResponse& reply);
TessnetMappingOperationResult mapping_operation_result(const com::kestrane::vantor::v2::MappingStopResponse& reply);

constexpr auto describe(vantor::record::type_tag<TessnetMappingLidarState>) {
    using R = TessnetMappingLidarState;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetMappingLidarState", field("lidarName", &R::lidar_name), field("lidarTopic", &R::lidar_topic),
        field("imuTopic", &R::imu_topic), field("lidarRateHz", &R::lidar_rate_hz),
        field("imuRateHz", &R::imu_rate_hz), field("pointcloudAccumulating", &R::pointcloud_accumulating),
        field("pointcloudFrameCount", &R::pointcloud_frame_count).written_as_decimal_text(),
        field("lidarRunning", &R::lidar_running), field("lidarAgeSec", &R::lidar_age_sec),
        field("imuAgeSec", &R::imu_age_sec), field("lidarPointNum", &R::lidar_point_num),
        field("lidarActualCount", &R::lidar_actual_count));
}

constexpr auto describe(vantor::record::type_tag<TessnetMappingStateSnapshot>) {
    using R = TessnetMappingStateSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetMappingStateSnapshot", field("sourceStampNs", &R::source_stamp_ns).written_as_decimal_text(),
        field("status", &R::status), field("error", &R::error), field("lidars", &R::lidars),
        field("receivedAtMs", &R::received_at_ms));
}

constexpr auto describe(vantor::record::type_tag<TessnetMappingOperationResult>) {
    using R = TessnetMappingOperationResult;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetMappingOperationResult", field("success", &R::success),
                                     field("message", &R::message));
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetMappingStateSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetMappingOperationResult);
