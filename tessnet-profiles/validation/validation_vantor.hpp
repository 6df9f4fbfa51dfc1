#pragma once

// Validation of the vendor profile's vehicle control: the UAV and UGV goals the ground
// station sends, the flight-control state it trusts, the gimbal goals, and the name
// lookup of the UAV planner's task state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "com/kestrane/vantor/v2/gimbal.pb.h"
#include "com/kestrane/vantor/v2/planner.pb.h"
#include "com/kestrane/vantor/v2/uav_control.pb.h"
#include "com/kestrane/vantor/v2/ugv_control.pb.h"
#include "com/kestrane/vantor/v2/vehicle_state.pb.h"
#include "tessnet-profiles/validation/validation.hpp"

namespace tessnet::profiles {

// Leases of the trajectory and velocity targets, both ends included.
inline constexpr std::uint32_t kControlLeaseMinMs = 250;
inline constexpr std::uint32_t kControlLeaseMaxMs = 2000;
inline constexpr int kMissionWaypointsMax = 256;
inline constexpr std::size_t kMissionTaskNameMaxBytes = 96;

ValidationError validate_uav_direct_control_goal(
    const com::kestrane::vantor::v2::UavDirectControlGoal& goal);
ValidationError validate_uav_waypoint_mission_goal(
    const com::kestrane::vantor::v2::UavWaypointMissionGoal& goal);

ValidationError validate_ugv_velocity_goal(const com::kestrane::vantor::v2::UgvVelocityGoal& goal);
ValidationError validate_ugv_waypoint_mission_goal(
    const com::kestrane::vantor::v2::UgvWaypointMissionGoal& goal);

ValidationError validate_flight_control_state(
    const com::kestrane::vantor::v2::FlightControlState& state);

ValidationError validate_gimbal_rate_goal(const com::kestrane::vantor::v2::GimbalRateGoal& goal);
ValidationError validate_gimbal_zoom_absolute_goal(
    const com::kestrane::vantor::v2::GimbalZoomAbsoluteGoal& goal);

// "UAV_PLANNING_TASK_HOLDING" gives 4; any other spelling gives nothing.
std::optional<std::int32_t> uav_planning_task_state_from_name(std::string_view name);

}  // namespace tessnet::profiles
