// The field rules of the telemetry blocks, from decoded vehicle messages.
#include "tessnet_monitor/model/telemetry/telemetry_projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessnet_monitor::model {
namespace {

using vantor::record::to_text;
using UavAction = types::operations::TessnetUavWaypointArrivalAction;
using UgvAction = types::operations::ugv_planning::TessnetUgvWaypointArrivalAction;

// Uses codes above 255 so that the cut shows: 300 - 256 = 44, 257 - 256 = 1 and 260 - 256 = 4.
TEST(FlightControlProjection, CutsCodesToTheirLowByteAndValidatesFirst) {
    vantor_v2::FlightControlState state;
    state.set_armed(true);
    state.set_control_mode(300);
    state.set_control_state(257);
    state.set_battery_percent(260);
    state.set_battery_voltage_v(15.5f);
    state.set_controller_type(vantor_v2::ACTIVE_CONTROLLER_MPC);
    // The largest 64-bit stamp would be rounded to 18446744073709551616 as a double, so the text
    // below proves that no digit is lost.
    state.set_source_stamp_ns(std::numeric_limits<std::uint64_t>::max());
    const auto snapshot = flight_control_state_snapshot(state, 1000);
    EXPECT_EQ(snapshot.control_mode, 44);
    EXPECT_EQ(snapshot.control_state, 1);
    EXPECT_EQ(snapshot.battery_percent, 4);
    EXPECT_EQ(snapshot.controller_type, 3);
    EXPECT_EQ(snapshot.received_at_ms, 1000u);
    EXPECT_NE(to_text(snapshot).find(R"("sourceStampNs":"18446744073709551615")"), std::string::npos);

    // A percentage above 100 fails validation, so the received state is dropped.
    EXPECT_FALSE(accepted_flight_control_state(state, 1000));
    // Only the percentage changes, so the control mode of 300 and the control state of 257 pass
    // validation as they are, and the accepted path still cuts them.
    state.set_battery_percent(100);
    const auto accepted = accepted_flight_control_state(state, 1000);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->battery_percent, 100);
}

// The empty string that leads both expected records is the member the builders leave unset.
TEST(ControllerStateProjection, LeavesTheEntityToTheProjection) {
    vantor_v2::UavControlState uav;
    // 513 is 2 * 256 + 1, hence the expected state 1.
    uav.set_fsm_state(513);
    uav.set_command_valid(true);
    uav.set_diagnostic("hold");
    auto snapshot = uav_control_state_snapshot(uav, 5);
    // The fourth value is 0 because no active command has been set yet.
    EXPECT_EQ(snapshot, (TessnetUavControlStateSnapshot{"", 1, true, 0, "hold", 5}));
    // The mutable_ accessor creates the submessage, so its code is now read, and 0x1FF loses its
    // ninth bit.
    uav.mutable_active_command()->set_control_cmd(0x1FF);
    EXPECT_EQ(uav_control_state_snapshot(uav, 5).active_control_cmd, 0xFF);

    vantor_v2::UgvControlState ugv;
    // Must come back as 260, while the drive type of 258 is cut to 2.
    ugv.set_battery_percent(260);
    ugv.set_drive_type(258);
    ugv.set_fsm_state(4);
    ugv.set_odom_ready(true);
    ugv.set_diagnostic_message("drive");
    ugv.set_battery_voltage_v(24.0f);
    ugv.set_source_stamp_ns(77);
    EXPECT_EQ(ugv_control_state_snapshot(ugv, 6),
              (TessnetUgvControlStateSnapshot{"", 2, true, 4, "drive", 24.0f, 260, 77, 6}));
}

TEST(PlanningProjection, FramesWaypointsAndArrivalActions) {
    vantor_v2::UavPlanningState uav;
    uav.set_planner_frame_id("  ");
    // The cast puts a number outside the named values into the enum, as a newer sender might; its
    // low byte is 2.
    uav.set_main_state(static_cast<vantor_v2::UavPlanningMainState>(258));
    uav.set_task_state(vantor_v2::UAV_PLANNING_TASK_HOLDING);
    auto snapshot = uav_planning_state_snapshot(uav, 1);
    EXPECT_FALSE(snapshot.planner_frame_id);
    EXPECT_EQ(snapshot.main_state, 2);
    EXPECT_EQ(snapshot.task_state, 4);
    EXPECT_FALSE(snapshot.current_waypoint);
    // A missing waypoint must appear as null, not vanish from the text.
    EXPECT_NE(to_text(snapshot).find(R"("currentWaypoint":null)"), std::string::npos);

    uav.set_planner_frame_id(" map ");
    // Sets a yaw but no position, which is why the expected waypoint has zeros for x, y and z.
    uav.mutable_current_waypoint()->set_yaw_rad(0.5);
    // 9 matches no known action, so the result must be next.
    uav.mutable_current_waypoint()->set_arrival_action(static_cast<vantor_v2::UavWaypointArrivalAction>(9));
    snapshot = uav_planning_state_snapshot(uav, 1);
    // The padding stays: trimming only decides whether the frame is blank.
    EXPECT_EQ(snapshot.planner_frame_id, " map ");
    EXPECT_EQ(snapshot.current_waypoint, (TessnetUavWaypoint{0, 0, 0, 0.5, 0, UavAction::next}));

    // Full-width white space is blank too.
    uav.set_planner_frame_id("\xe3\x80\x80");
    // These three bytes are one UTF-8 character, so a trim that knew only ASCII spaces would keep
    // the frame and fail here.
    EXPECT_FALSE(uav_planning_state_snapshot(uav, 1).planner_frame_id);

    vantor_v2::UgvPlanningState ugv;
    // The same kind of oversized state and blank frame as in the UAV case, but here both must
    // survive unchanged.
    ugv.set_main_state(300);
    ugv.set_planner_frame_id("  ");
    auto* waypoint = ugv.mutable_current_waypoint();
    waypoint->mutable_position_m()->set_x(1.5);
    waypoint->mutable_position_m()->set_y(-2);
    waypoint->set_hold_time_s(3);
    waypoint->set_arrival_action(static_cast<vantor_v2::UgvWaypointArrivalAction>(1));
    const auto ugv_snapshot = ugv_planning_state_snapshot(ugv, 2);
    EXPECT_EQ(ugv_snapshot.main_state, 300u);
    EXPECT_EQ(ugv_snapshot.planner_frame_id, "  ");
    EXPECT_EQ(ugv_snapshot.current_waypoint, (TessnetUgvWaypoint{1.5, -2, 0, 3, UgvAction::hold_current_yaw}));

    vantor_v2::UavWaypoint set_yaw;
    set_yaw.set_arrival_action(static_cast<vantor_v2::UavWaypointArrivalAction>(2));
    EXPECT_EQ(uav_waypoint(set_yaw).arrival_action, UavAction::hold_set_yaw);
}

TEST(GimbalProjection, AnyNonFiniteNumberDropsTheSample) {
    vantor_v2::GimbalParams params;
    params.set_connected(true);
    params.set_yaw_rad(0.5);
    params.set_zoom(2);
    // The good sample must pass first, or the failures below would prove nothing.
    EXPECT_EQ(gimbal_state_snapshot(params, 4), (TessnetGimbalStateSnapshot{true, 0.5, 0, 0, 0, 0, 0, 2, 4}));
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    // Runs 3 bad numbers through 7 fields, 21 cases, each on a fresh copy with a single broken
    // field, so no check can hide behind another.
    for (const double number : bad) {
        for (int field = 0; field < 7; ++field) {
            vantor_v2::GimbalParams broken = params;
            switch (field) {
                case 0: broken.set_yaw_rad(number); break;
                case 1: broken.set_pitch_rad(number); break;
                case 2: broken.set_roll_rad(number); break;
                case 3: broken.set_yaw_rate_rad_s(number); break;
                case 4: broken.set_pitch_rate_rad_s(number); break;
                case 5: broken.set_roll_rate_rad_s(number); break;
                default: broken.set_zoom(number); break;
            }
            // The field number is printed on failure and tells which setter was used.
            EXPECT_FALSE(gimbal_state_snapshot(broken, 4)) << field;
        }
    }
}

TEST(StatusSummaryProjection, QualitiesValuesAndValidation) {
    EXPECT_EQ(metric_quality_text(0), "unspecified");
    EXPECT_EQ(metric_quality_text(1), "valid");
    EXPECT_EQ(metric_quality_text(2), "stale");
    EXPECT_EQ(metric_quality_text(3), "invalid");
    EXPECT_EQ(metric_quality_text(4), "unavailable");
    EXPECT_EQ(metric_quality_text(7), "unspecified");
    // Negative and too large numbers share the fallback with 0.
    EXPECT_EQ(metric_quality_text(-1), "unspecified");

    telemetry_v1::SummarySnapshot summary;
    summary.set_generated_at_ns(99);
    auto* voltage = summary.add_metrics();
    voltage->set_key("power.battery.voltage");
    voltage->mutable_value()->set_doublevalue(12.5);
    voltage->set_unit("V");
    voltage->set_quality(telemetry_v1::METRIC_VALID);
    voltage->set_source_timestamp_ns(5);
    auto* mode = summary.add_metrics();
    mode->set_key("flight.mode.name");
    mode->mutable_value()->set_enumtoken("hover");
    mode->set_quality(telemetry_v1::METRIC_STALE);
    // Has no value, unit or stamp, to show how the defaults are written: null, an empty string and
    // "0".
    auto* missing = summary.add_metrics();
    missing->set_key("link.radio.rssi");
    missing->set_quality(telemetry_v1::METRIC_UNAVAILABLE);

    const auto accepted = accepted_status_summary(summary, 8);
    ASSERT_TRUE(accepted);
    // Compares the whole text, so it also fixes the order of the keys, the kind tags and which
    // stamps are strings.
    EXPECT_EQ(to_text(*accepted),
              R"({"generatedAtNs":"99","metrics":[)"
              R"({"key":"power.battery.voltage","value":{"kind":"double","value":12.5},"unit":"V",)"
              R"("quality":"valid","sourceTimestampNs":"5"},)"
              R"({"key":"flight.mode.name","value":{"kind":"enum","value":"hover"},"unit":"",)"
              R"("quality":"stale","sourceTimestampNs":"0"},)"
              R"({"key":"link.radio.rssi","value":null,"unit":"","quality":"unavailable",)"
              R"("sourceTimestampNs":"0"}],"receivedAtMs":8})");

    // Quality 7 fails validation, so such a summary is dropped; the rule alone names it.
    missing->set_quality(static_cast<telemetry_v1::MetricQuality>(7));
    // The first two metrics are still valid, yet the whole summary is refused.
    EXPECT_FALSE(accepted_status_summary(summary, 8));
    EXPECT_EQ(status_summary_snapshot(summary, 8).metrics[2].quality, "unspecified");
}

}  // namespace
}  // namespace tessnet_monitor::model
