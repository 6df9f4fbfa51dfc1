// The written forms of the telemetry blocks; expected texts copied from the record tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "record/testing/read_paths.hpp"
#include "tessnet_monitor/model/telemetry/odometry_records.hpp"
#include "tessnet_monitor/model/telemetry/planning_state_records.hpp"
#include "tessnet_monitor/model/telemetry/status_summary_records.hpp"
#include "tessnet_monitor/model/telemetry/vehicle_state_records.hpp"

namespace tessnet_monitor::model {
namespace {

using vantor::record::testing::expect_written;
using vantor::record::to_text;
using vantor::record::to_value;
using vantor::record::value_text;

// Neither value has a JSON number form, so the tests below expect null wherever one of them was
// stored.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Singles are shortest in text and widened in the value tree; both read back to the same
// single. Non-finite numbers are null in both.
TEST(TelemetryNumberForms, TextIsShortestAndTheValueTreeWidens) {
    // One component for each case: 0.1f has no exact binary form, 2.0f is whole and must keep its
    // ".0", and the last two are non-finite.
    const TessnetQuaternion q{0.1f, 2.0f, kNan, -kInf};
    EXPECT_EQ(to_text(q), R"({"x":0.1,"y":2.0,"z":null,"w":null})");
    // Widening 0.1f to a double keeps the single's exact value, whose shortest double form is
    // 0.10000000149011612. The text writer works from the single itself and stops at 0.1.
    EXPECT_EQ(value_text(to_value(q)), R"({"x":0.10000000149011612,"y":2.0,"z":null,"w":null})");
    // A double holds any finite single exactly, so narrowing the widened value gives 0.1f back
    // without a rounding error.
    EXPECT_EQ(static_cast<float>(to_value(q)["x"].get<double>()), 0.1f);

    TessnetFlightControlStateSnapshot state;
    state.battery_voltage_v = kInf;
    // The largest 64-bit value is far above 2^53, beyond which a reader that keeps numbers as
    // doubles would round it. The stamp is therefore expected as quoted decimal text, while
    // receivedAtMs stays a bare number.
    state.source_stamp_ns = std::numeric_limits<std::uint64_t>::max();
    expect_written(state, R"({"armed":false,"landed":false,"controlMode":0,"controlState":0,)"
                          R"("batteryVoltageV":null,"batteryPercent":0,"manualOverride":false,"controllerType":0,)"
                          R"("sourceStampNs":"18446744073709551615","receivedAtMs":0})");
}

TEST(LocalOdomSnapshot, WritesEveryKeyInOrder) {
    // Filled by position, so the values must follow the member order: ids, frames, position,
    // orientation, three linear and three angular rates, receipt time. Reordering members of the
    // same type would still compile and shift the values to other keys.
    TessnetLocalOdomSnapshot odom{7,      1234,   "map", "base_link", 1.5f,  -2.0f, 0.25f, {0, 0, 0.5f, 1.0f},
                                  0.5f,   0,      0,     0,           0,     -1.0f, 1700000000000u};
    expect_written(odom, R"({"sourceId":7,"sourceStampMs":1234,"frameId":"map","childFrameId":"base_link",)"
                         R"("xM":1.5,"yM":-2.0,"zM":0.25,"orientation":{"x":0.0,"y":0.0,"z":0.5,"w":1.0},)"
                         R"("vxMps":0.5,"vyMps":0.0,"vzMps":0.0,"angularXRadps":0.0,"angularYRadps":0.0,)"
                         R"("angularZRadps":-1.0,"receivedAtMs":1700000000000})");
}

TEST(VehicleTelemetry, LeavesOutOnlyAnAbsentNavigationFrame) {
    // Members not set here show the written defaults. Absence takes two forms: localOrientation
    // and batteryVoltageV are written as null, while navigationFrameId has no key at all.
    TessnetVehicleTelemetry telemetry;
    telemetry.source_id = 3;
    telemetry.pose_source = "fcu";
    telemetry.flight_mode = "OFFBOARD";
    telemetry.battery_percent = 50.5f;
    telemetry.battery_current_a = 1.25f;
    telemetry.received_at_ms = 9;
    expect_written(telemetry,
                   R"({"sourceId":3,"poseSource":"fcu","connected":false,"armed":false,"flightMode":"OFFBOARD",)"
                   R"("systemStatus":0,"landedState":0,"xM":0.0,"yM":0.0,"zM":0.0,"vxMps":0.0,"vyMps":0.0,)"
                   R"("vzMps":0.0,"yawRad":0.0,"localOrientation":null,"targetXM":0.0,"targetYM":0.0,)"
                   R"("targetZM":0.0,"targetYawRad":0.0,"targetValid":false,"batteryPercent":50.5,)"
                   R"("batteryVoltageV":null,"batteryCurrentA":1.25,"receivedAtMs":9})");
    // The text above has 24 keys; counting them in the value tree shows that the frame is left out
    // there too, not just in the text.
    EXPECT_EQ(to_value(telemetry).size(), 24u);

    // An empty frame id still counts as present, so the key appears and the count goes from 24 to
    // 25.
    telemetry.navigation_frame_id = "";
    const auto value = to_value(telemetry);
    EXPECT_EQ(value.size(), 25u);
    // Position 2 is right after sourceId and poseSource. This holds only while the value tree
    // keeps the described order; sorted by key, batteryPercent would stand there.
    EXPECT_EQ(std::next(value.begin(), 2).key(), "navigationFrameId");
}

TEST(ControllerStates, WriteEveryKeyInOrder) {
    expect_written(TessnetUavControlStateSnapshot{"uav-1", 3, true, 0, "ok", 5},
                   R"({"entityUid":"uav-1","fsmState":3,"commandValid":true,"activeControlCmd":0,)"
                   R"("diagnostic":"ok","receivedAtMs":5})");
    // 260 does not fit in 8 bits, where it would become 4, so this value proves that the UGV
    // percentage is kept whole. The stamp 77 is quoted although it is small: the form depends on
    // the field, not on the size of the number.
    expect_written(TessnetUgvControlStateSnapshot{"ugv-1", 2, true, 4, "drive", 24.0f, 260, 77, 6},
                   R"({"entityUid":"ugv-1","driveType":2,"odomReady":true,"controlState":4,"detail":"drive",)"
                   R"("batteryVoltageV":24.0,"batteryPercent":260,"sourceStampNs":"77","receivedAtMs":6})");
    // The integer zeros fill double members, so they are expected as 0.0 and not as 0.
    expect_written(TessnetGimbalStateSnapshot{true, 0.5, -0.25, 0, 0, 0, 0, 2.0, 8},
                   R"({"connected":true,"yawRad":0.5,"pitchRad":-0.25,"rollRad":0.0,"yawRateRadS":0.0,)"
                   R"("pitchRateRadS":0.0,"rollRateRadS":0.0,"zoom":2.0,"receivedAtMs":8})");
}

// The two planning records place the waypoint differently.
TEST(PlanningStates, KeyOrderDiffersBetweenUavAndUgv) {
    TessnetUavPlanningStateSnapshot uav;
    uav.main_state = 2;
    uav.task_state = 3;
    uav.task_name = "survey";
    uav.current_waypoint_index = 1;
    uav.total_waypoints = 4;
    uav.distance_to_goal_m = 12.5;
    // By position: x, y, z, yaw, hold time and arrival action. The action is written by name,
    // hold_set_yaw becoming "holdSetYaw", and not as a number.
    uav.current_waypoint = TessnetUavWaypoint{1, 2, 3, 0.5, 2, types::operations::TessnetUavWaypointArrivalAction::hold_set_yaw};
    uav.received_at_ms = 10;
    expect_written(uav, R"({"mainState":2,"taskState":3,"taskName":"survey","currentWaypointIndex":1,)"
                        R"("totalWaypoints":4,"distanceToGoalM":12.5,"currentWaypoint":{"xM":1.0,"yM":2.0,)"
                        R"("zM":3.0,"yawRad":0.5,"holdTimeS":2.0,"arrivalAction":"holdSetYaw"},)"
                        R"("holdRemainingS":0.0,"failureReason":"","receivedAtMs":10})");
    // Until now the frame was unset and its key left out, giving 10 keys. Once set it adds an
    // eleventh, at the front of the record.
    uav.planner_frame_id = " map ";
    EXPECT_EQ(to_value(uav).size(), 11u);
    EXPECT_EQ(to_value(uav).begin().key(), "plannerFrameId");

    // Unlike the UAV record, this one writes plannerFrameId even when empty, puts it after the
    // stamp, and places currentWaypoint before distanceToGoalM. An unset waypoint is null here.
    TessnetUgvPlanningStateSnapshot ugv;
    ugv.source_stamp_ns = 18446744073709551615u;
    // 300 is beyond 8 bits and would be cut to 44, so the expected text shows that the UGV state
    // keeps its full value.
    ugv.main_state = 300;
    ugv.distance_to_goal_m = 1.5;
    expect_written(ugv, R"({"sourceStampNs":"18446744073709551615","plannerFrameId":"","mainState":300,)"
                        R"("taskState":0,"taskName":"","currentWaypointIndex":0,"totalWaypoints":0,)"
                        R"("currentWaypoint":null,"distanceToGoalM":1.5,"holdRemainingS":0.0,)"
                        R"("failureReason":"","receivedAtMs":0})");
}

TEST(StatusSummary, MetricValuesAreTaggedBesideTheirValue) {
    TessnetStatusSummarySnapshot summary;
    summary.generated_at_ns = 42;
    // Unit, quality and source timestamp are the same for each metric, so the expected entries
    // differ only in key and value.
    auto metric = [](std::string key, std::optional<TessnetSummaryMetricValue> value) {
        return TessnetStatusSummaryMetric{std::move(key), std::move(value), "V", "valid", 7};
    };
    TessnetSummaryMetricValue flag, count, ratio, token, text;
    // The alternative is chosen by index and not by the argument's type. The written kind follows
    // that index, which is how two string literals, "armed" and "ok", come out as "enum" and
    // "text".
    flag.value.emplace<0>(true);
    count.value.emplace<1>(-5);
    ratio.value.emplace<2>(12.5);
    token.value.emplace<TessnetSummaryMetricValue::kEnumToken>("armed");
    text.value.emplace<TessnetSummaryMetricValue::kText>("ok");
    // The last metric has no value at all: it is written as a plain null, without the kind and
    // value object around it.
    summary.metrics = {metric("a.b.c", flag), metric("a.b.d", count), metric("a.b.e", ratio),
                       metric("a.b.f", token), metric("a.b.g", text), metric("a.b.h", std::nullopt)};
    summary.received_at_ms = 3;
    // Starts at the comma after a metric's value and closes the metric's object, so each entry
    // above it must leave that object open.
    const std::string tail = R"(,"unit":"V","quality":"valid","sourceTimestampNs":"7"})";
    expect_written(summary, R"({"generatedAtNs":"42","metrics":[)"
                            R"({"key":"a.b.c","value":{"kind":"bool","value":true})" + tail +
                                R"(,{"key":"a.b.d","value":{"kind":"int","value":-5})" + tail +
                                R"(,{"key":"a.b.e","value":{"kind":"double","value":12.5})" + tail +
                                R"(,{"key":"a.b.f","value":{"kind":"enum","value":"armed"})" + tail +
                                R"(,{"key":"a.b.g","value":{"kind":"text","value":"ok"})" + tail +
                                R"(,{"key":"a.b.h","value":null)" + tail + R"(],"receivedAtMs":3})");
}

}  // namespace
}  // namespace tessnet_monitor::model
