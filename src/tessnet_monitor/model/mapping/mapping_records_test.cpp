/*
 * Builds mapping messages by hand, converts them and compares the complete JSON text. The values
 * sit at the edges: the largest integers, infinite and negative ages, infinite rates and fields
 * that were never set. Replies to start and stop are checked the same way.
 */
#include "tessnet_monitor/model/mapping/mapping_records.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "com/kestrane/vantor/v2/mapping.pb.h"
#include "record/testing/read_paths.hpp"
#include "tessnet-profiles/validation/validation_vantor_extra.hpp"

namespace tessnet_monitor::model {
namespace {

namespace vantor_v2 = com::kestrane::vantor::v2;
using ::vantor::record::testing::expect_written;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The front lidar has every field set, several at their limits. The rear one has just a name and
// infinite ages, so its other fields show the protobuf defaults: empty text, zero and false.
vantor_v2::MappingState accumulating_state() {
    vantor_v2::MappingState state;
    state.set_source_stamp_ns(std::numeric_limits<std::uint64_t>::max());
    state.set_status("ACCUMULATING");
    state.set_error("");
    auto* front = state.add_lidars();
    front->set_lidar_name("front");
    front->set_lidar_topic("/lidar/front/points");
    front->set_imu_topic("/imu/front");
    front->set_lidar_rate_hz(10.0);
    front->set_imu_rate_hz(200.5);
    front->set_pointcloud_accumulating(true);
    // 2^64 - 1 is far beyond 2^53, up to which a double holds every integer, so this count is
    // expected as quoted text.
    front->set_pointcloud_frame_count(std::numeric_limits<std::uint64_t>::max());
    front->set_lidar_running(true);
    // A negative age must pass validation and be written as it is, not cut to 0 or turned into
    // null.
    front->set_lidar_age_sec(-2.5);
    front->set_imu_age_sec(0.1);
    // 2^32 - 1 fits a double exactly, so this count is written as a plain number.
    front->set_lidar_point_num(4294967295u);
    front->set_lidar_actual_count(24000);
    auto* rear = state.add_lidars();
    rear->set_lidar_name("rear");
    rear->set_lidar_age_sec(kInfinity);
    rear->set_imu_age_sec(kInfinity);
    return state;
}

TEST(MappingStateSnapshot, WritesStampsAndCountsAsDecimalTextAndInfiniteAgesAsNull) {
    const auto state = accumulating_state();
    // No value means validation found nothing to refuse. The conversion expects a validated state,
    // so the test first proves that its input is one.
    ASSERT_FALSE(tessnet::profiles::validate_mapping_state(state).has_value());
    expect_written(mapping_state_snapshot(state, 1700000000042u),
                   R"({"sourceStampNs":"18446744073709551615","status":"ACCUMULATING","error":"","lidars":[)"
                   R"({"lidarName":"front","lidarTopic":"/lidar/front/points","imuTopic":"/imu/front",)"
                   R"("lidarRateHz":10.0,"imuRateHz":200.5,"pointcloudAccumulating":true,)"
                   R"("pointcloudFrameCount":"18446744073709551615","lidarRunning":true,"lidarAgeSec":-2.5,)"
                   R"("imuAgeSec":0.1,"lidarPointNum":4294967295,"lidarActualCount":24000},)"
                   R"({"lidarName":"rear","lidarTopic":"","imuTopic":"","lidarRateHz":0.0,"imuRateHz":0.0,)"
                   R"("pointcloudAccumulating":false,"pointcloudFrameCount":"0","lidarRunning":false,)"
                   R"("lidarAgeSec":null,"imuAgeSec":null,"lidarPointNum":0,"lidarActualCount":0}],)"
                   R"("receivedAtMs":1700000000042})");
}

TEST(MappingStateSnapshot, EmptyStateAndInfiniteRates) {
    expect_written(mapping_state_snapshot(vantor_v2::MappingState{}, 0),
                   R"({"sourceStampNs":"0","status":"","error":"","lidars":[],"receivedAtMs":0})");

    // Converted directly, without validation, to reach infinite rates and a negative infinite age.
    // The age is already empty in the record, while the rates become null in the text.
    vantor_v2::MappingLidarState lidar;
    lidar.set_lidar_rate_hz(kInfinity);
    lidar.set_imu_rate_hz(-kInfinity);
    lidar.set_lidar_age_sec(-kInfinity);
    const auto converted = mapping_lidar_state(lidar);
    // The IMU age was never set, so it reads as 0 and is written as 0.0. An absent age is
    // therefore not the same as an infinite one.
    EXPECT_EQ(converted.lidar_age_sec, std::nullopt);
    expect_written(converted,
                   R"({"lidarName":"","lidarTopic":"","imuTopic":"","lidarRateHz":null,"imuRateHz":null,)"
                   R"("pointcloudAccumulating":false,"pointcloudFrameCount":"0","lidarRunning":false,)"
                   R"("lidarAgeSec":null,"imuAgeSec":0.0,"lidarPointNum":0,"lidarActualCount":0})");
}

// A refused stop still yields a full record with success false and an empty message. The accepted
// start has quotes in its message, which must come out escaped.
TEST(MappingOperationResult, ARefusalIsStillAResult) {
    vantor_v2::MappingStopResponse stop;
    stop.set_success(false);
    expect_written(mapping_operation_result(stop), R"({"success":false,"message":""})");
    vantor_v2::MappingStartResponse start;
    start.set_success(true);
    start.set_message("mapping \"front\" started");
    expect_written(mapping_operation_result(start), R"({"success":true,"message":"mapping \"front\" started"})");
}

}  // namespace
}  // namespace tessnet_monitor::model
