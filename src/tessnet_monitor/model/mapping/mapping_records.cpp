/*
 * Turns decoded protobuf mapping messages into the plain records that are written for the console.
 * A state is converted lidar by lidar, and start and stop replies become the same result type.
 * Values are copied as sent, except that a sensor age which is not finite becomes an empty
 * optional.
 */
#include "tessnet_monitor/model/mapping/mapping_records.hpp"

#include <cmath>

#include "com/kestrane/vantor/v2/mapping.pb.h"

namespace tessnet_monitor::model {
namespace {

// Validation has already refused NaN; an age is infinite while the sensor was never heard.
std::optional<double> finite_age(double age_sec) {
    // Infinity of either sign gives no value. Negative ages are finite and pass through, so -2.5
    // stays -2.5.
    if (!std::isfinite(age_sec)) return std::nullopt;
    return age_sec;
}

}  // namespace

TessnetMappingLidarState mapping_lidar_state(const com::kestrane::vantor::v2::MappingLidarState& lidar) {
    TessnetMappingLidarState state;
    state.lidar_name = lidar.lidar_name();
    state.lidar_topic = lidar.lidar_topic();
    state.imu_topic = lidar.imu_topic();
    // Rates are not filtered as the ages are: an infinite rate stays infinite in the record and
    // turns into null when it is written.
    state.lidar_rate_hz = lidar.lidar_rate_hz();
    state.imu_rate_hz = lidar.imu_rate_hz();
    state.pointcloud_accumulating = lidar.pointcloud_accumulating();
    state.pointcloud_frame_count = lidar.pointcloud_frame_count();
    state.lidar_running = lidar.lidar_running();
    state.lidar_age_sec = finite_age(lidar.lidar_age_sec());
    state.imu_age_sec = finite_age(lidar.imu_age_sec());
    state.lidar_point_num = lidar.lidar_point_num();
    state.lidar_actual_count = lidar.lidar_actual_count();
    return state;
}

TessnetMappingStateSnapshot mapping_state_snapshot(const com::kestrane::vantor::v2::MappingState& state,
                                                   std::uint64_t now_ms) {
    TessnetMappingStateSnapshot snapshot;
    snapshot.source_stamp_ns = state.source_stamp_ns();
    snapshot.status = state.status();
    snapshot.error = state.error();
    snapshot.lidars.reserve(static_cast<std::size_t>(state.lidars_size()));
    // Keeps the order of the message and does not merge lidars that share a name.
    for (const auto& lidar : state.lidars()) snapshot.lidars.push_back(mapping_lidar_state(lidar));
    snapshot.received_at_ms = now_ms;
    return snapshot;
}

TessnetMappingOperationResult mapping_operation_result(const com::kestrane::vantor::v2::MappingStartResponse& reply) {
    return {reply.success(), reply.message()};
}

TessnetMappingOperationResult mapping_operation_result(const com::kestrane::vantor::v2::MappingStopResponse& reply) {
    return {reply.success(), reply.message()};
}

}  // namespace tessnet_monitor::model

// The header declares these writers as extern, so they have to be instantiated here once.
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetMappingStateSnapshot);
VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::TessnetMappingOperationResult);
