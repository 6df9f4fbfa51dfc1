/*
 * Turns one vehicle command into the envelope that carries it. action_payload_with_frame visits
 * the command's variant and picks a builder by type; the builder fills a protobuf goal, has its
 * values checked, encodes it and hands the bytes to the helper for its goal family, which adds the
 * type reference. Goals tied to a navigation frame pass through framed first, so a missing frame
 * is reported before a bad number. Failures travel back as a ReplyError inside the result, and
 * cancels and gimbal commands are passed on whole to special::action_payload.
 */
#include "tessnet_monitor/actions/action_payload.hpp"

#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

#include "com/kestrane/vantor/v2/gimbal.pb.h"
#include "com/kestrane/vantor/v2/ugv_control.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/validation/validation_vantor.hpp"

namespace tessnet_monitor::actions {

namespace {

namespace vantor = com::kestrane::vantor::v2;
namespace ops = model::types::operations;
using C = TessnetMonitorCommand;
using model::ReplyError;

bool finite(double v) { return std::isfinite(v); }
// The finite test is needed beside the comparison: NaN < 0.0 is false, so NaN would otherwise
// pass. Zero is accepted.
bool finite_not_negative(double v) { return std::isfinite(v) && !(v < 0.0); }

// The prefix brings its own colon and space, giving for example "invalid land goal: land goal is
// invalid".
ReplyError failed(const char* prefix, std::string_view reason) { return ReplyError{prefix + std::string(reason)}; }

std::vector<std::uint8_t> encoded(const google::protobuf::Message& m) { return tessnet::profiles::encode(m); }

// Callers pass the result of a mutable_ accessor, which marks the nested message as set even when
// all its coordinates are zero.
template <class V>
void set3(V* v, double x, double y, double z) {
    v->set_x(x);
    v->set_y(y);
    v->set_z(z);
}
template <class V>
void set2(V* v, double x, double y) {
    v->set_x(x);
    v->set_y(y);
}

// An absent id becomes 0, so a command that carries 0 cannot be told apart from one without an id.
ActionOr with_correlation(ActionEnvelope e, std::optional<std::uint64_t> correlation_id) {
    e.correlation_id = correlation_id.value_or(0);
    return e;
}

// Runs build only when the frame name is usable and otherwise returns the frame error untouched.
// The string given to build lives only for that call, so a builder must copy it into its goal, as
// set_frame_id does.
ActionOr framed(const std::string& frame_id, auto build) {
    auto frame = required_navigation_frame(frame_id);
    if (auto* error = std::get_if<ReplyError>(&frame)) return std::move(*error);
    return build(std::get<std::string>(frame));
}

ActionOr uav(C::Takeoff c) {
    // Both values may be 0; a negative, infinite or NaN value in either refuses the whole goal. A
    // height of 10 with a velocity of -1 fails, for instance.
    if (!finite_not_negative(c.takeoff_relative_height_m) || !finite_not_negative(c.takeoff_max_velocity_mps)) {
        return failed("invalid takeoff goal: ", "takeoff goal is invalid");
    }
    vantor::TakeoffGoal g;
    g.set_takeoff_relative_height_m(c.takeoff_relative_height_m);
    g.set_takeoff_max_velocity_mps(c.takeoff_max_velocity_mps);
    return goal("TakeoffGoal", encoded(g), "takeoff");
}

ActionOr uav(C::Land c) {
    if (!finite_not_negative(c.land_max_velocity_mps)) return failed("invalid land goal: ", "land goal is invalid");
    vantor::LandGoal g;
    g.set_land_max_velocity_mps(c.land_max_velocity_mps);
    return goal("LandGoal", encoded(g), "land");
}

ActionOr uav(C::EmergencyKill c) {
    // An unconfirmed command stops here, so the goal below can only ever be sent with confirmed
    // set to true.
    if (!c.confirmed) {
        return failed("invalid emergency kill goal: ", "emergency kill requires explicit confirmation");
    }
    vantor::EmergencyKillGoal g;
    g.set_confirmed(true);
    return goal("EmergencyKillGoal", encoded(g), "emergencyKill");
}

ActionOr direct_control(C::UavDirectControl c, const std::string& frame_id) {
    // The target comes first, so a missing frame is reported ahead of anything the validator finds
    // in yaw, lease or target.
    auto target = encode_direct_target(c.target, frame_id);
    if (auto* error = std::get_if<ReplyError>(&target)) return std::move(*error);
    vantor::UavDirectControlGoal g = std::move(std::get<vantor::UavDirectControlGoal>(target));
    // The cast goes through the plain number, so the command's enum and the protobuf enum must
    // keep equal values; renumbering one alone would silently change the mode sent. The same holds
    // for the other enum casts in these builders.
    g.mutable_yaw()->set_mode(static_cast<vantor::UavYawMode>(static_cast<int>(c.yaw.mode)));
    g.mutable_yaw()->set_value(c.yaw.value_rad);
    g.set_controller(vantor::UAV_CONTROLLER_DEFAULT);
    g.set_lease_ms(c.lease_ms);
    // encode_direct_target copies numbers unchecked, so validation waits until target, yaw,
    // controller and lease are all in the message.
    if (auto reason = tessnet::profiles::validate_uav_direct_control_goal(g)) {
        return failed("invalid direct control goal: ", *reason);
    }
    return with_correlation(goal("UavDirectControlGoal", encoded(g), "directControl"), c.correlation_id);
}

ActionOr waypoint_mission(C::UavWaypointMission c, const std::string& frame_id) {
    return framed(frame_id, [&](const std::string& frame) -> ActionOr {
        vantor::UavWaypointMissionGoal g;
        g.set_frame_id(frame);
        // Waypoints keep the command's order and are not checked one by one; the validator below
        // judges the complete mission, including an empty list.
        for (const ops::TessnetUavWaypoint& w : c.waypoints) {
            vantor::UavWaypoint* out = g.add_waypoints();
            set3(out->mutable_position_m(), w.x_m, w.y_m, w.z_m);
            out->set_yaw_rad(w.yaw_rad);
            out->set_hold_time_s(w.hold_time_s);
            out->set_arrival_action(static_cast<vantor::UavWaypointArrivalAction>(static_cast<int>(w.arrival_action)));
        }
        g.set_task_name(c.task_name);
        g.set_completion_action(
            static_cast<vantor::UavMissionCompletionAction>(static_cast<int>(c.completion_action)));
        if (auto reason = tessnet::profiles::validate_uav_waypoint_mission_goal(g)) {
            return failed("invalid waypoint mission: ", *reason);
        }
        // Minor 2 has no named helper, so it is passed to profile_goal directly, as is 3 for the
        // UAV navigation goal.
        ActionEnvelope e = profile_goal(2, "UavWaypointMissionGoal", encoded(g), "waypointMission");
        return with_correlation(std::move(e), c.correlation_id);
    });
}

ActionOr uav_nav_goal(C::UavNavGoal c, const std::string& frame_id) {
    return framed(frame_id, [&](const std::string& frame) -> ActionOr {
        // Only finiteness is required, so negative coordinates and yaw are fine. This goal takes
        // no correlation id, and the envelope keeps 0.
        if (!finite(c.x_m) || !finite(c.y_m) || !finite(c.z_m) || !finite(c.yaw_rad)) {
            return failed("invalid UAV navigation goal: ", "UAV navigation goal is invalid");
        }
        vantor::UavNavGoal g;
        set3(g.mutable_position_m(), c.x_m, c.y_m, c.z_m);
        g.set_frame_id(frame);
        g.set_yaw_rad(c.yaw_rad);
        return profile_goal(3, "UavNavGoal", encoded(g), "navGoal");
    });
}

// A body target is relative to the vehicle and is built without looking at the frame name, so it
// works even when that name is blank. A local target has to pass framed first. Both share one
// builder, which keeps their checks and error text the same.
ActionOr ugv_move_point(C::UgvMovePoint c, const std::string& frame_id) {
    auto build = [&](const std::string& frame, bool body, double x, double y) -> ActionOr {
        // The yaw value must be finite in every yaw mode.
        if (!finite(x) || !finite(y) || !finite(c.yaw.value_rad)) {
            return failed("invalid UGV move point goal: ", "UGV move point goal is invalid");
        }
        vantor::UgvMovePointGoal g;
        g.set_frame(body ? vantor::UGV_MOVE_BODY : vantor::UGV_MOVE_LOCAL);
        // The target has only x and y, so z is always sent as 0.
        set3(g.mutable_point_m(), x, y, 0.0);
        g.set_yaw_mode(static_cast<vantor::UgvYawMode>(static_cast<int>(c.yaw.mode)));
        g.set_desired_yaw_rad(c.yaw.value_rad);
        g.set_local_frame_id(frame);
        return ugv_goal("UgvMovePointGoal", encoded(g), "ugvMovePoint");
    };
    if (const auto* body = std::get_if<ops::TessnetUgvMovePointTarget::Body>(&c.target.value)) {
        return build("", true, body->x_m, body->y_m);
    }
    // std::get throws if the variant holds another kind, so a new kind of target needs its own
    // branch before this line.
    const auto& local = std::get<ops::TessnetUgvMovePointTarget::Local>(c.target.value);
    return framed(frame_id, [&](const std::string& frame) { return build(frame, false, local.x_m, local.y_m); });
}

ActionOr ugv_velocity(C::UgvVelocity c, const std::string& frame_id) {
    // Shared ending for both targets. It must run after the target is filled in, because it
    // validates and encodes the goal as it stands.
    auto finish = [&](vantor::UgvVelocityGoal& g) -> ActionOr {
        g.set_lease_ms(c.lease_ms);
        if (auto reason = tessnet::profiles::validate_ugv_velocity_goal(g)) {
            return failed("invalid UGV velocity goal: ", *reason);
        }
        return with_correlation(ugv_goal("UgvVelocityGoal", encoded(g), "ugvVelocity"), c.correlation_id);
    };
    // A body target carries a yaw rate, while a local target carries a desired heading and a frame
    // name. Only the local one can fail for lack of a frame.
    if (const auto* body = std::get_if<ops::TessnetUgvVelocityTarget::Body>(&c.target.value)) {
        vantor::UgvVelocityGoal g;
        set2(g.mutable_body()->mutable_linear_mps(), body->x_mps, body->y_mps);
        g.mutable_body()->set_yaw_rate_radps(body->yaw_rate_radps);
        return finish(g);
    }
    const auto& local = std::get<ops::TessnetUgvVelocityTarget::Local>(c.target.value);
    return framed(frame_id, [&](const std::string& frame) {
        vantor::UgvVelocityGoal g;
        set2(g.mutable_local()->mutable_linear_mps(), local.x_mps, local.y_mps);
        g.mutable_local()->set_frame_id(frame);
        g.mutable_local()->set_desired_yaw_rad(local.desired_yaw_rad);
        return finish(g);
    });
}

ActionOr ugv_nav_goal(C::UgvNavGoal c, const std::string& frame_id) {
    return framed(frame_id, [&](const std::string& frame) -> ActionOr {
        if (!finite(c.x_m) || !finite(c.y_m) || !finite(c.yaw_rad)) {
            return failed("invalid UGV navigation goal: ", "UGV navigation goal is invalid");
        }
        vantor::UgvNavGoal g;
        set2(g.mutable_position_m(), c.x_m, c.y_m);
        g.set_frame_id(frame);
        g.set_yaw_rad(c.yaw_rad);
        // Navigation goes out in the planner family with minor 6, unlike the move point and
        // velocity goals, which use 5.
        return ugv_planner_goal("UgvNavGoal", encoded(g), "ugvNavGoal");
    });
}

// Follows the same path as the UAV mission: frame first, then all waypoints, then one validation
// of the whole goal. Positions here have no height.
ActionOr ugv_waypoint_mission(C::UgvWaypointMission c, const std::string& frame_id) {
    return framed(frame_id, [&](const std::string& frame) -> ActionOr {
        vantor::UgvWaypointMissionGoal g;
        g.set_task_name(c.task_name);
        g.set_frame_id(frame);
        for (const ops::ugv_planning::TessnetUgvWaypoint& w : c.waypoints) {
            vantor::UgvWaypoint* out = g.add_waypoints();
            set2(out->mutable_position_m(), w.x_m, w.y_m);
            out->set_yaw_rad(w.yaw_rad);
            out->set_hold_time_s(w.hold_time_s);
            out->set_arrival_action(static_cast<vantor::UgvWaypointArrivalAction>(static_cast<int>(w.arrival_action)));
        }
        g.set_completion_action(
            static_cast<vantor::UgvMissionCompletionAction>(static_cast<int>(c.completion_action)));
        if (auto reason = tessnet::profiles::validate_ugv_waypoint_mission_goal(g)) {
            return failed("invalid UGV waypoint mission: ", *reason);
        }
        return with_correlation(ugv_planner_goal("UgvWaypointMissionGoal", encoded(g), "ugvWaypointMission"),
                                c.correlation_id);
    });
}

// Kinds listed here bypass the builders above. The list has to agree with what
// special::action_payload accepts, since that function refuses other kinds.
template <class T>
constexpr bool is_special_v =
    std::is_same_v<T, C::CancelUavAction> || std::is_same_v<T, C::CancelUgvAction> ||
    std::is_same_v<T, C::CancelUgvPlanning> || std::is_same_v<T, C::GimbalAngle> ||
    std::is_same_v<T, C::GimbalRate> || std::is_same_v<T, C::GimbalCenter> ||
    std::is_same_v<T, C::GimbalZoomAbsolute> || std::is_same_v<T, C::CancelGimbalRate>;

}  // namespace

model::ReplyOr<vantor::UavDirectControlGoal> encode_direct_target(const ops::TessnetUavDirectTarget& target,
                                                                  const std::string& frame_id) {
    using T = ops::TessnetUavDirectTarget;
    vantor::UavDirectControlGoal g;
    auto frame = [&]() { return required_navigation_frame(frame_id); };
    // Both body targets return before the frame is looked up, so a blank frame name does not stop
    // them.
    if (const auto* bp = std::get_if<T::BodyPosition>(&target.value)) {
        set2(g.mutable_body_position()->mutable_body_xy_position_m(), bp->x_m, bp->y_m);
        g.mutable_body_position()->set_fixed_height_m(bp->fixed_height_m);
        return g;
    }
    if (const auto* bv = std::get_if<T::BodyVelocity>(&target.value)) {
        set2(g.mutable_body_velocity()->mutable_body_xy_velocity_mps(), bv->vx_mps, bv->vy_mps);
        g.mutable_body_velocity()->set_fixed_height_m(bv->fixed_height_m);
        return g;
    }
    // The remaining targets are stated in the world frame and fail here when the name is blank.
    // The reference taken below points into this result, which therefore has to outlive the
    // branches.
    auto named = frame();
    if (auto* error = std::get_if<ReplyError>(&named)) return std::move(*error);
    const std::string& f = std::get<std::string>(named);
    if (const auto* p = std::get_if<T::WorldPosition>(&target.value)) {
        set3(g.mutable_world_position()->mutable_position_m(), p->x_m, p->y_m, p->z_m);
        g.mutable_world_position()->set_frame_id(f);
    } else if (const auto* s = std::get_if<T::TrajectorySetpoint>(&target.value)) {
        auto* out = g.mutable_trajectory_setpoint();
        set3(out->mutable_position_m(), s->x_m, s->y_m, s->z_m);
        set3(out->mutable_velocity_mps(), s->vx_mps, s->vy_mps, s->vz_mps);
        set3(out->mutable_acceleration_mps2(), s->ax_mps2, s->ay_mps2, s->az_mps2);
        out->set_frame_id(f);
    } else if (const auto* v = std::get_if<T::WorldVelocity>(&target.value)) {
        auto* out = g.mutable_world_velocity();
        set3(out->mutable_velocity_mps(), v->vx_mps, v->vy_mps, v->vz_mps);
        // The height lock is set only when the command gives a height. Leaving it unset keeps "no
        // lock" distinct from a lock at height 0.
        if (v->fixed_height_m) out->mutable_height_lock()->set_height_m(*v->fixed_height_m);
        out->set_frame_id(f);
    }
    return g;
}

ActionOr action_payload_with_frame(TessnetMonitorCommand command, const std::string& controller_frame_id) {
    return std::visit(
        [&](auto& c) -> ActionOr {
            using T = std::decay_t<decltype(c)>;
            // Moves the whole command although c refers into it, so c must not be used after this
            // call.
            if constexpr (is_special_v<T>) {
                return special::action_payload(std::move(command));
            } else if constexpr (std::is_same_v<T, C::Takeoff> || std::is_same_v<T, C::Land> ||
                                 std::is_same_v<T, C::EmergencyKill>) {
                // Overload resolution on the concrete type selects the takeoff, land or emergency
                // kill builder.
                return uav(std::move(c));
            } else if constexpr (std::is_same_v<T, C::Hover>) {
                // An empty payload is the protobuf encoding of a message with no fields set, so no
                // goal object is needed. The UGV hold and both return-home goals do the same.
                return goal("HoverGoal", {}, "hover");
            } else if constexpr (std::is_same_v<T, C::UavDirectControl>) {
                return direct_control(std::move(c), controller_frame_id);
            } else if constexpr (std::is_same_v<T, C::UavWaypointMission>) {
                return waypoint_mission(std::move(c), controller_frame_id);
            } else if constexpr (std::is_same_v<T, C::UavNavGoal>) {
                return uav_nav_goal(std::move(c), controller_frame_id);
            } else if constexpr (std::is_same_v<T, C::UgvMovePoint>) {
                return ugv_move_point(std::move(c), controller_frame_id);
            } else if constexpr (std::is_same_v<T, C::UgvVelocity>) {
                return ugv_velocity(std::move(c), controller_frame_id);
            } else if constexpr (std::is_same_v<T, C::UgvHold>) {
                return ugv_goal("UgvHoldGoal", {}, "ugvHold");
            } else if constexpr (std::is_same_v<T, C::UgvNavGoal>) {
                return ugv_nav_goal(std::move(c), controller_frame_id);
            } else if constexpr (std::is_same_v<T, C::UgvWaypointMission>) {
                return ugv_waypoint_mission(std::move(c), controller_frame_id);
            } else if constexpr (std::is_same_v<T, C::UgvReturnHome>) {
                return ugv_planner_goal("UgvReturnHomeGoal", {}, "ugvReturnHome");
            } else {
                // A command kind added to the variant without a branch above stops the build here
                // instead of being sent as a return-home goal.
                static_assert(std::is_same_v<T, C::UavReturnHome>);
                return planner_goal("UavReturnHomeGoal", {}, "returnHome");
            }
        },
        command.value);
}

}  // namespace tessnet_monitor::actions
