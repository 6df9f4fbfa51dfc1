// The kinds that carry no coordinates: the cancels, which name the running action by its
// root action id, and the gimbal goals.
#include <cmath>
#include <utility>
#include <variant>

#include "com/kestrane/vantor/v2/gimbal.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/validation/validation_vantor.hpp"
#include "tessnet_monitor/actions/action_payload.hpp"

namespace tessnet_monitor::actions::special {

namespace {

namespace vantor = com::kestrane::vantor::v2;
namespace ops = model::types::operations;
using C = TessnetMonitorCommand;
using model::ReplyError;

// Pi divided by 180, to the precision of a double; 45 degrees become 0.7853981633974483.
constexpr double kRadiansPerDegree = 0.017453292519943295;

// Turns the start envelope of a goal into its cancel. The type and minor stay, since they tell
// which goal is meant, and the rest is replaced: velocity with root id 4 becomes
// "cancel:ugvVelocity", operation 3, correlation 4, no payload. The id is read without a check, so
// a caller must have passed has_root first; reading an empty optional is undefined.
ActionOr cancel(std::optional<std::uint64_t> correlation_id, ActionEnvelope named) {
    named.payload.clear();
    named.action_id = "cancel:" + named.action_id;
    named.correlation_id = *correlation_id;
    named.action_operation = kCancelGoal;
    return named;
}

// Zero counts as missing, because correlation 0 in an envelope means the start of a new action and
// so can't name a running one.
bool has_root(std::optional<std::uint64_t> correlation_id) { return correlation_id && *correlation_id != 0; }

const ReplyError kNoRoot{"cancel requires the root Action ID"};

// The root id is checked before the kind, so a nav goal without an id is told about the id and not
// that it can't be cancelled.
ActionOr cancel_uav(const C::CancelUavAction& c) {
    if (!has_root(c.correlation_id)) return kNoRoot;
    using K = ops::TessnetUavActionKind;
    switch (c.action_kind) {
        case K::takeoff: return cancel(c.correlation_id, goal("TakeoffGoal", {}, "takeoff"));
        case K::land: return cancel(c.correlation_id, goal("LandGoal", {}, "land"));
        case K::hover: return cancel(c.correlation_id, goal("HoverGoal", {}, "hover"));
        case K::emergency_kill: return cancel(c.correlation_id, goal("EmergencyKillGoal", {}, "emergencyKill"));
        case K::direct_control:
            return cancel(c.correlation_id, goal("UavDirectControlGoal", {}, "directControl"));
        case K::waypoint_mission:
            // Minor 2 is given by hand, since no fixed-minor helper covers the mission; it must
            // match the minor its start goal uses.
            return cancel(c.correlation_id, profile_goal(2, "UavWaypointMissionGoal", {}, "waypointMission"));
        case K::return_home: return cancel(c.correlation_id, planner_goal("UavReturnHomeGoal", {}, "returnHome"));
        // Leaves the switch for the refusal below. The UGV nav goal, in contrast, can be
        // cancelled.
        case K::nav_goal: break;
    }
    return ReplyError{"nav goal cannot be cancelled after publication"};
}

ActionOr cancel_ugv(const C::CancelUgvAction& c) {
    if (!has_root(c.correlation_id)) return kNoRoot;
    if (c.action_kind == ops::TessnetUgvActionKind::velocity) {
        return cancel(c.correlation_id, ugv_goal("UgvVelocityGoal", {}, "ugvVelocity"));
    }
    // Whatever isn't velocity is cancelled as a move point, so a further kind in the enum needs
    // its own branch before this line.
    return cancel(c.correlation_id, ugv_goal("UgvMovePointGoal", {}, "ugvMovePoint"));
}

ActionOr cancel_ugv_planning(const C::CancelUgvPlanning& c) {
    if (!has_root(c.correlation_id)) return kNoRoot;
    using K = ops::ugv_planning::TessnetUgvPlanningActionKind;
    switch (c.action_kind) {
        case K::waypoint_mission:
            return cancel(c.correlation_id, ugv_planner_goal("UgvWaypointMissionGoal", {}, "ugvWaypointMission"));
        case K::return_home:
            return cancel(c.correlation_id, ugv_planner_goal("UgvReturnHomeGoal", {}, "ugvReturnHome"));
        // Shares the return after the switch, which also gives the function a result for a value
        // outside the enum.
        case K::nav_goal: break;
    }
    return cancel(c.correlation_id, ugv_planner_goal("UgvNavGoal", {}, "ugvNavGoal"));
}

ActionOr gimbal_angle(const C::GimbalAngle& c) {
    const double yaw = c.yaw_deg * kRadiansPerDegree;
    const double pitch = c.pitch_deg * kRadiansPerDegree;
    // Checked after the conversion, which is enough: NaN or infinite degrees stay so when
    // multiplied. There is no range limit here, so 720 degrees would be sent as about 12.57
    // radians.
    if (!std::isfinite(yaw) || !std::isfinite(pitch)) {
        return ReplyError{"invalid gimbal angle goal: gimbal angle goal is invalid"};
    }
    vantor::GimbalAngleGoal g;
    g.set_yaw_rad(yaw);
    g.set_pitch_rad(pitch);
    return gimbal_goal("GimbalAngleGoal", tessnet::profiles::encode(g), "gimbalAngle");
}

ActionOr gimbal_rate(const C::GimbalRate& c) {
    vantor::GimbalRateGoal g;
    g.set_yaw_control(c.yaw_control);
    g.set_pitch_control(c.pitch_control);
    // The validator reads the message, so the fields must be set first. A returned value is the
    // reason for a refusal; an empty one means the goal is valid.
    if (auto reason = tessnet::profiles::validate_gimbal_rate_goal(g)) {
        return ReplyError{"invalid gimbal rate goal: " + std::string(*reason)};
    }
    ActionEnvelope e = gimbal_goal("GimbalRateGoal", tessnet::profiles::encode(g), "gimbalRate");
    // The helper leaves the correlation at 0. An id from the command continues that root action, 5
    // in the tests, and a missing id starts a new one.
    e.correlation_id = c.correlation_id.value_or(0);
    return e;
}

ActionOr gimbal_zoom(const C::GimbalZoomAbsolute& c) {
    vantor::GimbalZoomAbsoluteGoal g;
    g.set_zoom(c.zoom);
    if (auto reason = tessnet::profiles::validate_gimbal_zoom_absolute_goal(g)) {
        return ReplyError{"invalid gimbal zoom goal: " + std::string(*reason)};
    }
    return gimbal_goal("GimbalZoomAbsoluteGoal", tessnet::profiles::encode(g), "gimbalZoomAbsolute");
}

}  // namespace

// Picks the builder by the command's type at compile time. A kind without a branch here still
// compiles and ends in the last one, so a new kind without coordinates must be added by hand.
ActionOr action_payload(TessnetMonitorCommand command) {
    return std::visit(
        [](const auto& c) -> ActionOr {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, C::CancelUavAction>) {
                return cancel_uav(c);
            } else if constexpr (std::is_same_v<T, C::CancelUgvAction>) {
                return cancel_ugv(c);
            } else if constexpr (std::is_same_v<T, C::CancelUgvPlanning>) {
                return cancel_ugv_planning(c);
            } else if constexpr (std::is_same_v<T, C::GimbalAngle>) {
                return gimbal_angle(c);
            } else if constexpr (std::is_same_v<T, C::GimbalRate>) {
                return gimbal_rate(c);
            } else if constexpr (std::is_same_v<T, C::GimbalCenter>) {
                return gimbal_goal("GimbalCenterGoal", {}, "gimbalCenter");
            } else if constexpr (std::is_same_v<T, C::GimbalZoomAbsolute>) {
                return gimbal_zoom(c);
            } else if constexpr (std::is_same_v<T, C::CancelGimbalRate>) {
                // The same check as in the other cancels, and needed before the call because
                // cancel reads the id unchecked.
                if (!has_root(c.correlation_id)) return kNoRoot;
                return cancel(c.correlation_id, gimbal_goal("GimbalRateGoal", {}, "gimbalRate"));
            } else {
                // A reply and not an assertion, so a caller that picks the wrong builder gets an
                // error it can pass on.
                return ReplyError{"command has goal coordinates; build it with the controller frame"};
            }
        },
        command.value);
}

}  // namespace tessnet_monitor::actions::special
