/*
 * Copies decoded vehicle messages, field by field, into the records the monitor keeps, taking the
 * receive time from the caller. Small helpers in the unnamed namespace narrow codes, map arrival
 * actions and convert metric values, and the planning builders reuse the waypoint ones. The
 * accepted_ functions run a validator first and then call the plain builder, so the field rules
 * exist once. The functions share no state and can be called in any order.
 */
#include "tessnet_monitor/model/telemetry/telemetry_projection.hpp"

#include <cmath>
#include <initializer_list>
#include <string>

#include "tessnet-profiles/validation/validation_telemetry.hpp"
#include "tessnet-profiles/validation/validation_vantor.hpp"
#include "text/white_space.hpp"

namespace tessnet_monitor::model {
namespace {

// The vehicle sends these codes as 32-bit numbers; the console reads only the low byte.
std::uint8_t low_8_bits(std::int64_t number) noexcept {
    // The cast to unsigned makes the mask well defined for negative input too: 300 gives 44 and -1
    // gives 255. The 64-bit parameter takes both signed and unsigned 32-bit codes unchanged.
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(number) & 0xFFu);
}

// One mapping serves the UAV and UGV enums, which both need these three enumerators. An unknown
// number, say 9, falls back to next, so the vehicle's own number is lost.
template <class Action>
Action arrival_action(int number) noexcept {
    switch (number) {
        case 1: return Action::hold_current_yaw;
        case 2: return Action::hold_set_yaw;
        default: return Action::next;
    }
}

// Catches NaN and both infinities. An empty list counts as finite.
bool all_finite(std::initializer_list<double> numbers) noexcept {
    for (const double number : numbers) {
        if (!std::isfinite(number)) return false;
    }
    return true;
}

// Fills the variant by index, since a string alone would not say whether it is a token or a text.
TessnetSummaryMetricValue metric_value(const telemetry_v1::MetricValue& value) {
    using M = telemetry_v1::MetricValue;
    TessnetSummaryMetricValue out;
    switch (value.value_case()) {
        case M::kBoolValue: out.value.emplace<0>(value.boolvalue()); break;
        case M::kIntValue: out.value.emplace<1>(value.intvalue()); break;
        case M::kDoubleValue: out.value.emplace<2>(value.doublevalue()); break;
        case M::kEnumToken: out.value.emplace<TessnetSummaryMetricValue::kEnumToken>(value.enumtoken()); break;
        case M::kTextValue: out.value.emplace<TessnetSummaryMetricValue::kText>(value.textvalue()); break;
        // Leaves the default bool false in place, so a caller must rule out an unset value first,
        // as status_summary_snapshot does.
        case M::VALUE_NOT_SET: break;
    }
    return out;
}

}  // namespace

TessnetFlightControlStateSnapshot flight_control_state_snapshot(const vantor_v2::FlightControlState& state,
                                                                std::uint64_t received_at_ms) {
    TessnetFlightControlStateSnapshot out;
    out.armed = state.armed();
    out.landed = state.landed();
    out.control_mode = low_8_bits(state.control_mode());
    out.control_state = low_8_bits(state.control_state());
    out.battery_voltage_v = state.battery_voltage_v();
    // Cut like a code, not clamped: 260 turns into a believable 4. Only the validation in
    // accepted_flight_control_state keeps such a percentage out.
    out.battery_percent = low_8_bits(state.battery_percent());
    out.manual_override = state.manual_override();
    out.controller_type = low_8_bits(state.controller_type());
    out.source_stamp_ns = state.source_stamp_ns();
    out.received_at_ms = received_at_ms;
    return out;
}

std::optional<TessnetFlightControlStateSnapshot> accepted_flight_control_state(
    const vantor_v2::FlightControlState& state, std::uint64_t received_at_ms) {
    // The validator's result converts to true when it found a problem, so the test reads the
    // opposite way to what its name may suggest.
    if (tessnet::profiles::validate_flight_control_state(state)) return std::nullopt;
    return flight_control_state_snapshot(state, received_at_ms);
}

// The record's first member, a string, is not set here and stays empty for the caller to fill.
TessnetUavControlStateSnapshot uav_control_state_snapshot(const vantor_v2::UavControlState& state,
                                                          std::uint64_t received_at_ms) {
    TessnetUavControlStateSnapshot out;
    out.fsm_state = low_8_bits(state.fsm_state());
    out.command_valid = state.command_valid();
    // Without an active command the code is 0, the same as for a command whose low byte is 0, so 0
    // alone doesn't prove that none was sent.
    out.active_control_cmd = state.has_active_command() ? low_8_bits(state.active_command().control_cmd()) : 0;
    out.diagnostic = state.diagnostic();
    out.received_at_ms = received_at_ms;
    return out;
}

// Leaves the leading string member empty, as the UAV builder does. Two names change on the way:
// fsm_state goes to control_state and diagnostic_message to detail.
TessnetUgvControlStateSnapshot ugv_control_state_snapshot(const vantor_v2::UgvControlState& state,
                                                          std::uint64_t received_at_ms) {
    TessnetUgvControlStateSnapshot out;
    out.drive_type = low_8_bits(state.drive_type());
    out.odom_ready = state.odom_ready();
    out.control_state = low_8_bits(state.fsm_state());
    out.detail = state.diagnostic_message();
    out.battery_voltage_v = state.battery_voltage_v();
    // Kept whole, unlike the percentage in the flight control state: 260 stays 260.
    out.battery_percent = state.battery_percent();
    out.source_stamp_ns = state.source_stamp_ns();
    out.received_at_ms = received_at_ms;
    return out;
}

TessnetUavWaypoint uav_waypoint(const vantor_v2::UavWaypoint& waypoint) {
    TessnetUavWaypoint out;
    // A waypoint without a position keeps the record's zeros, so it looks the same as one at the
    // origin.
    if (waypoint.has_position_m()) {
        out.x_m = waypoint.position_m().x();
        out.y_m = waypoint.position_m().y();
        out.z_m = waypoint.position_m().z();
    }
    out.yaw_rad = waypoint.yaw_rad();
    out.hold_time_s = waypoint.hold_time_s();
    out.arrival_action =
        arrival_action<types::operations::TessnetUavWaypointArrivalAction>(waypoint.arrival_action());
    return out;
}

// Only x and y are taken, so a height sent with a UGV waypoint is dropped.
TessnetUgvWaypoint ugv_waypoint(const vantor_v2::UgvWaypoint& waypoint) {
    TessnetUgvWaypoint out;
    if (waypoint.has_position_m()) {
        out.x_m = waypoint.position_m().x();
        out.y_m = waypoint.position_m().y();
    }
    out.yaw_rad = waypoint.yaw_rad();
    out.hold_time_s = waypoint.hold_time_s();
    out.arrival_action = arrival_action<types::operations::ugv_planning::TessnetUgvWaypointArrivalAction>(
        waypoint.arrival_action());
    return out;
}

TessnetUavPlanningStateSnapshot uav_planning_state_snapshot(const vantor_v2::UavPlanningState& state,
                                                            std::uint64_t received_at_ms) {
    TessnetUavPlanningStateSnapshot out;
    // Kept with its padding; only a frame that is all white space counts as none.
    if (!::vantor::text::trim_white_space(state.planner_frame_id()).empty()) out.planner_frame_id = state.planner_frame_id();
    out.main_state = low_8_bits(state.main_state());
    out.task_state = low_8_bits(state.task_state());
    out.task_name = state.task_name();
    out.current_waypoint_index = state.current_waypoint_index();
    out.total_waypoints = state.total_waypoints();
    out.distance_to_goal_m = state.distance_to_goal_m();
    // The presence check matters: reading an absent submessage yields a default one, which would
    // show up as a waypoint at the origin.
    if (state.has_current_waypoint()) out.current_waypoint = uav_waypoint(state.current_waypoint());
    out.hold_remaining_s = state.hold_remaining_s();
    out.failure_reason = state.failure_reason();
    out.received_at_ms = received_at_ms;
    return out;
}

TessnetUgvPlanningStateSnapshot ugv_planning_state_snapshot(const vantor_v2::UgvPlanningState& state,
                                                            std::uint64_t received_at_ms) {
    TessnetUgvPlanningStateSnapshot out;
    out.source_stamp_ns = state.source_stamp_ns();
    // Copied even when blank, and the states below are copied without the 8-bit cut; both differ
    // from the UAV builder.
    out.planner_frame_id = state.planner_frame_id();
    out.main_state = state.main_state();
    out.task_state = state.task_state();
    out.task_name = state.task_name();
    out.current_waypoint_index = state.current_waypoint_index();
    out.total_waypoints = state.total_waypoints();
    if (state.has_current_waypoint()) out.current_waypoint = ugv_waypoint(state.current_waypoint());
    out.distance_to_goal_m = state.distance_to_goal_m();
    out.hold_remaining_s = state.hold_remaining_s();
    out.failure_reason = state.failure_reason();
    out.received_at_ms = received_at_ms;
    return out;
}

std::optional<TessnetGimbalStateSnapshot> gimbal_state_snapshot(const vantor_v2::GimbalParams& params,
                                                                std::uint64_t received_at_ms) {
    // All seven numbers are tested before anything is built, so one bad value discards the good
    // ones as well. A sample with connected false is still accepted.
    if (!all_finite({params.yaw_rad(), params.pitch_rad(), params.roll_rad(), params.yaw_rate_rad_s(),
                     params.pitch_rate_rad_s(), params.roll_rate_rad_s(), params.zoom()})) {
        return std::nullopt;
    }
    // Filled by position, so this order must follow the members of the record. Swapping two angles
    // would compile and silently exchange them.
    return TessnetGimbalStateSnapshot{params.connected(),        params.yaw_rad(),
                                      params.pitch_rad(),        params.roll_rad(),
                                      params.yaw_rate_rad_s(),   params.pitch_rate_rad_s(),
                                      params.roll_rate_rad_s(),  params.zoom(),
                                      received_at_ms};
}

// Takes a plain integer so that numbers outside the enum, such as 7 or -1, also get a text. The
// views point at string literals and never dangle.
std::string_view metric_quality_text(std::int32_t quality) noexcept {
    switch (quality) {
        case 1: return "valid";
        case 2: return "stale";
        case 3: return "invalid";
        case 4: return "unavailable";
        default: return "unspecified";
    }
}

TessnetStatusSummarySnapshot status_summary_snapshot(const telemetry_v1::SummarySnapshot& summary,
                                                     std::uint64_t received_at_ms) {
    TessnetStatusSummarySnapshot out;
    out.generated_at_ns = summary.generated_at_ns();
    out.metrics.reserve(static_cast<std::size_t>(summary.metrics_size()));
    for (const auto& metric : summary.metrics()) {
        // The reference is used only until the next emplace_back, which could otherwise move the
        // elements.
        TessnetStatusSummaryMetric& entry = out.metrics.emplace_back();
        entry.key = metric.key();
        // Two cases count as no value: the submessage is absent, or it is present with no kind
        // chosen. Testing only the first would turn the second into a bool false.
        if (metric.has_value() && metric.value().value_case() != telemetry_v1::MetricValue::VALUE_NOT_SET) {
            entry.value = metric_value(metric.value());
        }
        entry.unit = metric.unit();
        entry.quality = std::string(metric_quality_text(metric.quality()));
        entry.source_timestamp_ns = metric.source_timestamp_ns();
    }
    out.received_at_ms = received_at_ms;
    return out;
}

std::optional<TessnetStatusSummarySnapshot> accepted_status_summary(const telemetry_v1::SummarySnapshot& summary,
                                                                    std::uint64_t received_at_ms) {
    // Validation covers the summary as a whole, so a single metric with an unknown quality drops
    // all the others with it.
    if (tessnet::profiles::validate_summary_snapshot(summary)) return std::nullopt;
    return status_summary_snapshot(summary, received_at_ms);
}

}  // namespace tessnet_monitor::model
