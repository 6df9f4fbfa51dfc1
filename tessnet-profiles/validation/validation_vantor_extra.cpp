/*
 * Checks formation, team, swarm and mapping messages and returns kValid or an error text. Optional
 * submessages are turned into pointers by present(), and small predicates test those pointers and
 * treat null as a failure, so a missing shape and a bad one give the same error. The poses
 * examined here all go through pose_valid_with_nonzero_orientation. The functions share no mutable
 * state and only read their message, so calls may come in any order; inside a validator the order
 * of the tests decides which error is reported.
 */
#include "tessnet-profiles/validation/validation_vantor_extra.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "tessnet-profiles/codec/enum_names.hpp"
#include "tessnet-profiles/validation/text_rules.hpp"

namespace tessnet::profiles {
namespace {

namespace vantor = com::kestrane::vantor::v2;
namespace mobility = org::tessnet::mobility::v1;
using rules::finite;
using rules::finite_positive;

// Either sign, but not 0 or -0.
bool finite_non_zero(double value) {
    // The finite test cannot be dropped, because NaN != 0.0 is true.
    return finite(value) && value != 0.0;
}

// A protobuf getter returns a default instance for an absent submessage, so its values alone
// cannot show absence. The result points into the caller's message and must not outlive it.
template <typename Shape>
const Shape* present(bool has, const Shape& shape) {
    return has ? &shape : nullptr;
}

// The angle has no range: -90 passes, and so does any other finite value.
bool valid_line(const vantor::FormationLine* line) {
    return line != nullptr && finite_positive(line->spacing_m()) && finite(line->angle_deg());
}

// The move speed is left unread, so a static polygon with a NaN speed still passes.
bool valid_static_polygon(const vantor::FormationPolygon* polygon) {
    return polygon != nullptr && finite_positive(polygon->side_length_m());
}

bool valid_dynamic_polygon(const vantor::FormationPolygon* polygon) {
    // The static test comes first because it also rejects null, which makes the dereference for
    // the speed valid.
    return valid_static_polygon(polygon) && finite_non_zero(polygon->move_speed_mps());
}

// A negative speed is accepted: radius 3 with speed -1 passes, speed 0 does not.
bool valid_dynamic_ring(const vantor::FormationRing* ring) {
    return ring != nullptr && finite_positive(ring->radius_m()) &&
           finite_non_zero(ring->move_speed_mps());
}

bool valid_dynamic_lemniscate(const vantor::FormationLemniscate* lemniscate) {
    return lemniscate != nullptr && finite_positive(lemniscate->x_scale_m()) &&
           finite_positive(lemniscate->y_scale_m()) &&
           finite_non_zero(lemniscate->move_speed_mps());
}

// Both lists must have exactly kFormationLeaderSlots entries, with unused places sent as 0 or
// false instead of being left out.
bool valid_leader_layout(const vantor::FormationLeader* leader) {
    return leader != nullptr && leader->agent_slots_size() == kFormationLeaderSlots &&
           leader->virtual_leader_slots_size() == kFormationLeaderSlots &&
           finite_positive(leader->spacing_m());
}

// Empty slots (0) may repeat; every placed agent appears once.
bool valid_leader_agents(const vantor::FormationLeader& leader) {
    std::set<std::uint32_t> seen;
    for (const std::uint32_t agent : leader.agent_slots()) {
        if (agent == 0) continue;
        // insert().second is false for an id already in the set, so {7, 0, 7} fails at its third
        // slot. Id 255 is the highest accepted.
        if (agent >= kFormationLeaderAgentIdLimit || !seen.insert(agent).second) return false;
    }
    // The set stays empty when all the slots are 0, and a layout without agents is refused.
    return !seen.empty();
}

bool valid_leader_target_slot(const vantor::FormationLeader& leader) {
    const auto& slots = leader.virtual_leader_slots();
    return std::count(slots.begin(), slots.end(), true) == 1;
}

// The layout test must stay first: it rejects null before the other two dereference the pointer.
ValidationError validate_leader(const vantor::FormationSetRequest& request) {
    const auto* leader = present(request.has_leader(), request.leader());
    if (!valid_leader_layout(leader)) return "formation leader layout is invalid";
    if (!valid_leader_agents(*leader)) return "formation leader agent slots are invalid";
    if (!valid_leader_target_slot(*leader)) return "formation leader target slot is invalid";
    return kValid;
}

// For rules with a single error text. Callers here pass string literals, so the text outlives the
// call.
ValidationError shape_check(bool valid, std::string_view error) {
    return valid ? kValid : ValidationError{error};
}

// The double-ring formations once had these numbers.
constexpr bool removed_formation_type(int type) {
    return type == 13 || type == 23;
}

constexpr std::array<std::string_view, 5> kMappingStatuses = {"", "IDLE", "ERROR", "UNAVAILABLE",
                                                              "ACCUMULATING"};
constexpr std::array<std::string_view, 5> kSwarmLayouts = {"", "line", "circle", "triangle",
                                                           "optimized"};

// Compares contents exactly, including case: "Line" does not match "line".
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view text) {
    return std::find(words.begin(), words.end(), text) != words.end();
}

// Infinite and negative readings pass; only NaN makes a lidar entry unusable.
bool lidar_readings_defined(const vantor::MappingLidarState& lidar) {
    return !std::isnan(lidar.lidar_rate_hz()) && !std::isnan(lidar.imu_rate_hz()) &&
           !std::isnan(lidar.lidar_age_sec()) && !std::isnan(lidar.imu_age_sec());
}

}  // namespace

bool pose_valid_with_nonzero_orientation(const mobility::Pose* pose) {
    if (pose == nullptr || !pose->has_position() || !pose->has_orientation()) return false;
    const auto& p = pose->position();
    if (!finite(p.x()) || !finite(p.y()) || !finite(p.z())) return false;
    const auto& q = pose->orientation();
    // One sum covers all four components: a NaN or infinite one makes the sum non-finite. Squaring
    // can also overflow, so w = 1e200 is refused although it is finite itself, while (0, 0, 0, 2)
    // gives 4 and passes.
    const double squared_norm = q.x() * q.x() + q.y() * q.y() + q.z() * q.z() + q.w() * q.w();
    return finite(squared_norm) && squared_norm > kPoseOrientationMinSquaredNorm;
}

// FORMATION_UNKNOWN is found and gives 0, so callers must test whether the optional holds a value,
// not whether the number is non-zero.
std::optional<std::int32_t> formation_type_from_name(std::string_view name) {
    return number_from_protobuf_name(*vantor::FormationType_descriptor(), name);
}

// Only the shape that belongs to the formation type is judged; a broken shape of another kind does
// not matter.
ValidationError validate_formation_set_request(const vantor::FormationSetRequest& request) {
    const auto* line = present(request.has_line(), request.line());
    const auto* polygon = present(request.has_polygon(), request.polygon());
    const auto* ring = present(request.has_ring(), request.ring());
    const auto* lemniscate = present(request.has_lemniscate(), request.lemniscate());
    // Kept as an int because the field can carry numbers without an enumerator, such as 13, which
    // are sorted out after the switch.
    const int type = request.formation_type();
    switch (type) {
        case vantor::FORMATION_TAKEOFF:
        case vantor::FORMATION_LAND:
            return kValid;
        case vantor::FORMATION_STATIC_LINE:
            return shape_check(valid_line(line), "formation line is invalid");
        case vantor::FORMATION_STATIC_POLYGON:
            return shape_check(valid_static_polygon(polygon), "formation polygon is invalid");
        case vantor::FORMATION_LEADER:
            return validate_leader(request);
        case vantor::FORMATION_DYNAMIC_POLYGON:
            return shape_check(valid_dynamic_polygon(polygon),
                               "dynamic formation polygon is invalid");
        case vantor::FORMATION_DYNAMIC_RING:
            return shape_check(valid_dynamic_ring(ring), "dynamic formation ring is invalid");
        case vantor::FORMATION_DYNAMIC_LEMNISCATE:
            return shape_check(valid_dynamic_lemniscate(lemniscate),
                               "dynamic formation lemniscate is invalid");
        default:
            break;
    }
    // Both results refuse the request; the removed numbers only get a more telling text.
    if (removed_formation_type(type)) return "double-ring formations were removed";
    return "formation type is invalid";
}

ValidationError validate_formation_leader_target_request(
    const vantor::FormationLeaderTargetRequest& request) {
    // Only the fields of the chosen mode are read: a fixed pose ignores the topic, and a topic
    // ignores the pose and the frame.
    switch (request.target_mode()) {
        case vantor::FORMATION_LEADER_TARGET_FIXED_POSE:
            return shape_check(!request.frame_id().empty() &&
                                   pose_valid_with_nonzero_orientation(
                                       present(request.has_target_pose(), request.target_pose())),
                               "formation leader fixed pose is invalid");
        case vantor::FORMATION_LEADER_TARGET_ODOM_TOPIC: {
            const std::string& topic = request.odom_topic();
            // The size test guards front(), which is undefined on an empty string, and also
            // refuses a lone "/". Characters after the slash are not checked.
            return shape_check(topic.size() >= 2 && topic.front() == '/',
                               "formation leader odometry topic is invalid");
        }
        default:
            return "formation leader target mode is invalid";
    }
}

ValidationError validate_formation_state(const vantor::FormationState& state) {
    // Unlike a set request, a state may carry any defined formation type, 0 included. The leader
    // target is tested only when the state claims it is valid.
    const bool valid = vantor::FormationType_IsValid(state.formation_type()) &&
                       vantor::FormationPhase_IsValid(state.phase()) &&
                       (!state.virtual_leader_target_valid() ||
                        pose_valid_with_nonzero_orientation(present(
                            state.has_virtual_leader_target(), state.virtual_leader_target())));
    return shape_check(valid, "formation state is invalid");
}

ValidationError validate_team_goal_request(const vantor::TeamGoalRequest& request) {
    if (request.team_id().empty()) return "team goal request team_id must not be empty";
    if (request.frame_id().empty()) return "team goal request frame_id must not be empty";
    if (!pose_valid_with_nonzero_orientation(
            present(request.has_target_pose(), request.target_pose()))) {
        return "team goal target pose is invalid";
    }
    return kValid;
}

ValidationError validate_swarm_team_goal_request(const vantor::SwarmTeamGoalRequest& request) {
    if (request.request_id() == 0) return "swarm team goal request_id must be non-zero";
    // Tested before the frame, since an absent target would otherwise read as an empty frame_id
    // and be reported as a wrong frame.
    if (!request.has_target_pose()) return "swarm team goal target_pose is missing";
    const auto& target = request.target_pose();
    if (target.frame_id() != "world") return "swarm team goal frame_id must be world";
    if (!pose_valid_with_nonzero_orientation(present(target.has_pose(), target.pose()))) {
        return "swarm team goal target pose is invalid (non-zero orientation required)";
    }
    if (!one_of(kSwarmLayouts, request.layout())) return "swarm team goal layout is invalid";
    // -0 compares equal to 0 and so counts as not negative.
    const double spacing_m = request.desired_spacing_m();
    // NaN < 0.0 is false, so the sign test alone would let NaN through. Zero is accepted.
    if (!finite(spacing_m) || spacing_m < 0.0) {
        return "swarm team goal desired_spacing_m must be finite and non-negative";
    }
    return kValid;
}

ValidationError validate_mapping_state(const vantor::MappingState& state) {
    // A state without lidars passes, as all_of is true for an empty range; a single NaN reading in
    // one entry fails the whole state.
    const bool valid =
        one_of(kMappingStatuses, state.status()) &&
        std::all_of(state.lidars().begin(), state.lidars().end(), lidar_readings_defined);
    return shape_check(valid, "mapping state is invalid");
}

}  // namespace tessnet::profiles
