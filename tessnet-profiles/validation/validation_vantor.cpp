/*
 * Checks UAV and UGV control goals, waypoint missions, flight state and gimbal goals, returning
 * kValid or the text of the first broken rule. Small predicates cover presence, finiteness, ranges
 * and leases, and the public functions combine them. Where a goal holds a choice of targets, the
 * case that is set picks the branch and with it the rules for that target.
 */
#include "tessnet-profiles/validation/validation_vantor.hpp"

#include <cmath>

#include "tessnet-profiles/codec/enum_names.hpp"
#include "tessnet-profiles/validation/text_rules.hpp"

namespace tessnet::profiles {
namespace {

namespace vantor = com::kestrane::vantor::v2;
namespace mobility = org::tessnet::mobility::v1;
using rules::finite;
using rules::finite_positive;

// A sub-message field reads as its default instance when absent, so presence is asked
// separately from the components.
bool finite_xy(bool present, const mobility::Vector2& v) {
    // Without the presence flag an absent vector would read as (0, 0) and pass as a real target.
    return present && finite(v.x()) && finite(v.y());
}
bool finite_xyz(bool present, const mobility::Vector3& v) {
    return present && finite(v.x()) && finite(v.y()) && finite(v.z());
}

bool within_lease(std::uint32_t lease_ms) {
    return lease_ms >= kControlLeaseMinMs && lease_ms <= kControlLeaseMaxMs;
}

// Both ends included.
bool in_range(int value, int first, int last) {
    // Callers also pass protobuf enums, which convert to int and may hold a number that has no
    // name. The bounds are the first and last accepted values, so a value added to an enum after
    // the last one is refused until the caller's bound is moved.
    return value >= first && value <= last;
}

// -0 compares equal to 0 and so counts as not negative.
bool valid_hold_time(double hold_time_s) {
    // Infinity would pass the >= test alone, so the finite test is needed as well.
    return finite(hold_time_s) && hold_time_s >= 0.0;
}

bool valid_mission_task_name(const std::string& task_name) {
    return rules::length_within(task_name, 1, kMissionTaskNameMaxBytes);
}

bool valid_waypoint_count(int count) {
    return count >= 1 && count <= kMissionWaypointsMax;
}

bool valid_world_position(const vantor::UavDirectControlGoal& goal) {
    const auto& t = goal.world_position();
    // A position target must carry a lease of exactly 0, while trajectory and velocity targets
    // need one within the control lease limits.
    return goal.lease_ms() == 0 && !t.frame_id().empty() &&
           finite_xyz(t.has_position_m(), t.position_m());
}

bool valid_body_position(const vantor::UavDirectControlGoal& goal) {
    const auto& t = goal.body_position();
    return goal.lease_ms() == 0 && finite_xy(t.has_body_xy_position_m(), t.body_xy_position_m()) &&
           finite_positive(t.fixed_height_m());
}

bool valid_trajectory_setpoint(const vantor::UavDirectControlGoal& goal) {
    const auto& t = goal.trajectory_setpoint();
    // All three vectors must be present, even where one is zero: a setpoint without acceleration
    // still needs the acceleration message, which may read as (0, 0, 0).
    return within_lease(goal.lease_ms()) && !t.frame_id().empty() &&
           finite_xyz(t.has_position_m(), t.position_m()) &&
           finite_xyz(t.has_velocity_mps(), t.velocity_mps()) &&
           finite_xyz(t.has_acceleration_mps2(), t.acceleration_mps2());
}

bool valid_world_velocity(const vantor::UavDirectControlGoal& goal) {
    const auto& t = goal.world_velocity();
    // The height lock is optional, so its height is tested only when the lock is present. A lock
    // that is present with a bad height fails the whole target.
    return within_lease(goal.lease_ms()) && !t.frame_id().empty() &&
           finite_xyz(t.has_velocity_mps(), t.velocity_mps()) &&
           (!t.has_height_lock() || finite_positive(t.height_lock().height_m()));
}

bool valid_body_velocity(const vantor::UavDirectControlGoal& goal) {
    const auto& t = goal.body_velocity();
    // A body velocity names no frame, and its height is a required field rather than an optional
    // lock.
    return within_lease(goal.lease_ms()) &&
           finite_xy(t.has_body_xy_velocity_mps(), t.body_xy_velocity_mps()) &&
           finite_positive(t.fixed_height_m());
}

bool valid_uav_waypoint(const vantor::UavWaypoint& waypoint) {
    return finite_xyz(waypoint.has_position_m(), waypoint.position_m()) &&
           finite(waypoint.yaw_rad()) && valid_hold_time(waypoint.hold_time_s()) &&
           in_range(waypoint.arrival_action(), vantor::UAV_WAYPOINT_NEXT,
                    vantor::UAV_WAYPOINT_HOLD_SET_YAW);
}

bool valid_ugv_waypoint(const vantor::UgvWaypoint& waypoint) {
    return finite_xy(waypoint.has_position_m(), waypoint.position_m()) &&
           finite(waypoint.yaw_rad()) && valid_hold_time(waypoint.hold_time_s()) &&
           in_range(waypoint.arrival_action(), vantor::UGV_WAYPOINT_NEXT,
                    vantor::UGV_WAYPOINT_HOLD_SET_YAW);
}

}  // namespace

ValidationError validate_uav_direct_control_goal(const vantor::UavDirectControlGoal& goal) {
    // Yaw and controller are checked before the target, so a goal that breaks several rules
    // reports the yaw first. The value must be finite in each mode, including UAV_YAW_KEEP.
    if (!goal.has_yaw() ||
        !in_range(goal.yaw().mode(), vantor::UAV_YAW_KEEP, vantor::UAV_YAW_SET_RATE) ||
        !finite(goal.yaw().value())) {
        return "yaw target is missing or invalid";
    }
    if (!in_range(goal.controller(), vantor::UAV_CONTROLLER_DEFAULT,
                  vantor::UAV_CONTROLLER_ATTITUDE)) {
        return "controller is invalid";
    }
    switch (goal.target_case()) {
        case vantor::UavDirectControlGoal::TARGET_NOT_SET:
            return "direct control target is missing";
        case vantor::UavDirectControlGoal::kWorldPosition:
            if (!valid_world_position(goal)) return "world position target is invalid";
            return kValid;
        case vantor::UavDirectControlGoal::kBodyPosition:
            if (!valid_body_position(goal)) return "body position target is invalid";
            return kValid;
        case vantor::UavDirectControlGoal::kTrajectorySetpoint:
            if (!valid_trajectory_setpoint(goal)) return "trajectory setpoint target is invalid";
            return kValid;
        case vantor::UavDirectControlGoal::kWorldVelocity:
            if (!valid_world_velocity(goal)) return "world velocity target is invalid";
            return kValid;
        case vantor::UavDirectControlGoal::kBodyVelocity:
            if (!valid_body_velocity(goal)) return "body velocity target is invalid";
            return kValid;
    }
    // Reached only when target_case() gives a case not listed above, such as one added to the
    // oneof later; that goal is refused rather than accepted unchecked.
    return "direct control target is missing";
}

ValidationError validate_uav_waypoint_mission_goal(const vantor::UavWaypointMissionGoal& goal) {
    if (goal.frame_id().empty()) return "waypoint frame is missing";
    if (!valid_mission_task_name(goal.task_name())) return "waypoint task name is invalid";
    if (!in_range(goal.completion_action(), vantor::UAV_MISSION_FINISH_HOVER,
                  vantor::UAV_MISSION_FINISH_LAND_NOW)) {
        return "waypoint completion action is invalid";
    }
    // The loop below finds nothing wrong in an empty list, so this count is what refuses a mission
    // without waypoints.
    if (!valid_waypoint_count(goal.waypoints_size())) return "waypoint count is invalid";
    for (const vantor::UavWaypoint& waypoint : goal.waypoints()) {
        if (!valid_uav_waypoint(waypoint)) return "waypoint is invalid";
    }
    return kValid;
}

ValidationError validate_ugv_velocity_goal(const vantor::UgvVelocityGoal& goal) {
    // Both kinds of target need a lease, so it is checked once before the switch and is reported
    // ahead of a missing target.
    if (!within_lease(goal.lease_ms())) return "UGV velocity lease is invalid";
    switch (goal.target_case()) {
        case vantor::UgvVelocityGoal::TARGET_NOT_SET:
            return "UGV velocity target is missing";
        case vantor::UgvVelocityGoal::kBody: {
            const auto& t = goal.body();
            if (!finite_xy(t.has_linear_mps(), t.linear_mps()) || !finite(t.yaw_rate_radps())) {
                return "UGV body velocity target is invalid";
            }
            return kValid;
        }
        case vantor::UgvVelocityGoal::kLocal: {
            const auto& t = goal.local();
            // Unlike the body target, the local one needs a frame, and its yaw is an angle rather
            // than a rate.
            if (t.frame_id().empty() || !finite_xy(t.has_linear_mps(), t.linear_mps()) ||
                !finite(t.desired_yaw_rad())) {
                return "UGV local velocity target is invalid";
            }
            return kValid;
        }
    }
    return "UGV velocity target is missing";
}

ValidationError validate_ugv_waypoint_mission_goal(const vantor::UgvWaypointMissionGoal& goal) {
    if (goal.frame_id().empty()) return "UGV waypoint frame is missing";
    if (!valid_mission_task_name(goal.task_name())) return "UGV waypoint task name is invalid";
    if (!in_range(goal.completion_action(), vantor::UGV_MISSION_HOLD,
                  vantor::UGV_MISSION_RETURN_HOME_AND_HOLD)) {
        return "UGV waypoint completion action is invalid";
    }
    if (!valid_waypoint_count(goal.waypoints_size())) return "UGV waypoint count is invalid";
    for (const vantor::UgvWaypoint& waypoint : goal.waypoints()) {
        // The first bad waypoint ends the check, and the text does not say which one it was.
        if (!valid_ugv_waypoint(waypoint)) return "UGV waypoint is invalid";
    }
    return kValid;
}

ValidationError validate_flight_control_state(const vantor::FlightControlState& state) {
    const float voltage_v = state.battery_voltage_v();
    // ACTIVE_CONTROLLER_UNKNOWN is the low end of the range, so a state that reports an unknown
    // controller still passes. The voltage, percentage and controller rules share one error text.
    if (!std::isfinite(voltage_v) || voltage_v < 0.0F || state.battery_percent() > 100 ||
        !in_range(state.controller_type(), vantor::ACTIVE_CONTROLLER_UNKNOWN,
                  vantor::ACTIVE_CONTROLLER_NMPC)) {
        return "flight control state is invalid";
    }
    return kValid;
}

ValidationError validate_gimbal_rate_goal(const vantor::GimbalRateGoal& goal) {
    // The ends are included, so -100 passes and -101 fails. An unset control reads as 0 and is
    // legal.
    if (!in_range(goal.yaw_control(), -100, 100) || !in_range(goal.pitch_control(), -100, 100)) {
        return "gimbal rate control must be between -100 and 100";
    }
    return kValid;
}

ValidationError validate_gimbal_zoom_absolute_goal(const vantor::GimbalZoomAbsoluteGoal& goal) {
    // NaN makes both comparisons false and would pass without the finite test. An unset zoom reads
    // as 0 and fails the lower bound.
    if (!finite(goal.zoom()) || goal.zoom() < 1.0 || goal.zoom() > 30.9) {
        return "gimbal zoom must be between 1.0 and 30.9";
    }
    return kValid;
}

std::optional<std::int32_t> uav_planning_task_state_from_name(std::string_view name) {
    // The names come from the enum descriptor, so there is no separate table to keep in step with
    // the schema.
    return number_from_protobuf_name(*vantor::UavPlanningTaskState_descriptor(), name);
}

}  // namespace tessnet::profiles
