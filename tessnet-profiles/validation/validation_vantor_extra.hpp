#pragma once

// Validation of the vendor profile's multi-vehicle families: formations, team and swarm
// goals, and the mapping state. The formation and team rules share one test of a pose
// that a vehicle can steer to.

#include <cstdint>
#include <optional>
#include <string_view>

#include "com/kestrane/vantor/v2/formation.pb.h"
#include "com/kestrane/vantor/v2/mapping.pb.h"
#include "com/kestrane/vantor/v2/team.pb.h"
#include "org/tessnet/mobility/v1/mobility.pb.h"
#include "tessnet-profiles/validation/validation.hpp"

namespace tessnet::profiles {

// Agent slots of a leader-follower layout.
inline constexpr int kFormationLeaderSlots = 25;
// Agent ids of a leader layout lie below this.
inline constexpr std::uint32_t kFormationLeaderAgentIdLimit = 256;
// Below this squared norm an orientation gives no direction.
inline constexpr double kPoseOrientationMinSquaredNorm = 1e-12;

// The target-pose rule: present (`pose` not null), with a present, finite position and a
// present orientation whose squared norm is finite and above the minimum. The orientation
// need not be a unit quaternion (see pose_valid_with_unit_quaternion for that rule).
bool pose_valid_with_nonzero_orientation(const org::tessnet::mobility::v1::Pose* pose);

// Exact, case-sensitive lookup by protobuf name ("FORMATION_LEADER" is 12).
std::optional<std::int32_t> formation_type_from_name(std::string_view name);

ValidationError validate_formation_set_request(
    const com::kestrane::vantor::v2::FormationSetRequest& request);
ValidationError validate_formation_leader_target_request(
    const com::kestrane::vantor::v2::FormationLeaderTargetRequest& request);
ValidationError validate_formation_state(const com::kestrane::vantor::v2::FormationState& state);

ValidationError validate_team_goal_request(const com::kestrane::vantor::v2::TeamGoalRequest& request);
ValidationError validate_swarm_team_goal_request(
    const com::kestrane::vantor::v2::SwarmTeamGoalRequest& request);

ValidationError validate_mapping_state(const com::kestrane::vantor::v2::MappingState& state);

}  // namespace tessnet::profiles
