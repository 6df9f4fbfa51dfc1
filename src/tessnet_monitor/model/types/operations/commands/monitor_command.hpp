/*
 * Holds the command's data types and the description from which the record engine reads them. Each
 * variant is a plain struct; three functions pair its members with their wire keys, and describe()
 * joins their results into one tagged union. The text selects a variant by its tag, and the result
 * lands in TessnetMonitorCommand::value. A new variant therefore needs a struct, an alias, a place
 * in the std::variant and an entry in one of the three functions.
 */
#pragma once

// The one record through which the operator orders a vehicle to act: a union tagged by
// "kind" with 22 variants, read from the "command" argument of the send-command desktop
// command or the "command" key of the gateway's command body. Input only. The action layer
// turns each variant into a goal message and checks the values' ranges there.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/operations/uav/uav_direct_targets.hpp"
#include "tessnet_monitor/model/types/operations/uav/uav_waypoints.hpp"
#include "tessnet_monitor/model/types/operations/ugv/ugv_requests.hpp"
#include "tessnet_monitor/model/types/operations/ugv/ugv_targets.hpp"
#include "tessnet_monitor/model/types/operations/ugv_planning/ugv_waypoints.hpp"

namespace tessnet_monitor::model::types::operations {

// The variants of TessnetMonitorCommand, named through it (TessnetMonitorCommand::Takeoff).
// They stand outside the union, as the variants of the targets do, because a std::variant
// of nested classes with member initialisers cannot be default-constructed inside its own
// class.
// An expected controller frame that is present and not empty must match the vehicle's
// current navigation frame when the command is sent. The correlation id of a cancel is the
// cancelled action's root action id, refused when none or 0 as the cancel is built.
namespace monitor_command {
// Both values are required when read. In array form they go by position, so ["takeoff",10,2] means
// a height of 10 and a velocity of 2; as both are doubles, swapping them would go unnoticed by the
// reader.
struct Takeoff {
    double takeoff_relative_height_m = 0.0;
    double takeoff_max_velocity_mps = 0.0;
    bool operator==(const Takeoff&) const = default;
};
// The limit is required too: ["land"] alone is refused for having no element after the tag.
struct Land {
    double land_max_velocity_mps = 0.0;
    bool operator==(const Land&) const = default;
};
// Carries no data, so the tag is the whole command. An object may hold other keys, which are
// ignored, but an array may hold nothing after the tag.
struct Hover {
    bool operator==(const Hover&) const = default;
};
// The kill is sent only when confirmed; reading false is not a fault.
struct EmergencyKill {
    // Starts false, so a kill built without setting it is unconfirmed. The reader takes a boolean
    // here and refuses the number 1.
    bool confirmed = false;
    bool operator==(const EmergencyKill&) const = default;
};
// In object form the two optional members may be left out or null. In array form all five places
// must be there, with null for the absent ones.
struct UavDirectControl {
    TessnetUavDirectTarget target;
    TessnetUavYawTarget yaw;
    // Unsigned and whole: the reader refuses -1 and also 500.0, although the latter has no
    // fraction.
    std::uint32_t lease_ms = 0;
    // None and 0 stay different values after reading, and the full 64-bit range is kept.
    std::optional<std::uint64_t> correlation_id;
    // An empty string is kept apart from none when read, though by the rule above neither of them
    // asks for a match.
    std::optional<std::string> expected_controller_frame_id;
    bool operator==(const UavDirectControl&) const = default;
};
// An empty waypoint list is accepted by the reader, while null in its place is refused.
struct UavWaypointMission {
    std::vector<TessnetUavWaypoint> waypoints;
    std::string task_name;
    // The default serves values built in code. A command that is read must name its completion
    // action, or it fails with a missing field.
    TessnetUavMissionCompletionAction completion_action = TessnetUavMissionCompletionAction::hover;
    std::optional<std::uint64_t> correlation_id;
    std::optional<std::string> expected_controller_frame_id;
    bool operator==(const UavWaypointMission&) const = default;
};
// Has no correlation id, so its array form is the tag, four numbers and the frame id or null:
// ["uavNavGoal",1.0,2.0,3.0,0.0,null].
struct UavNavGoal {
    double x_m = 0.0, y_m = 0.0, z_m = 0.0;
    double yaw_rad = 0.0;
    std::optional<std::string> expected_controller_frame_id;
    bool operator==(const UavNavGoal&) const = default;
};
// Unlike the velocity command it has neither a lease nor a correlation id.
struct UgvMovePoint {
    TessnetUgvMovePointTarget target;
    TessnetUgvYawTarget yaw;
    std::optional<std::string> expected_controller_frame_id;
    bool operator==(const UgvMovePoint&) const = default;
};
// Leased like the UAV's direct control, but without a separate yaw member.
struct UgvVelocity {
    TessnetUgvVelocityTarget target;
    std::uint32_t lease_ms = 0;
    std::optional<std::uint64_t> correlation_id;
    std::optional<std::string> expected_controller_frame_id;
    bool operator==(const UgvVelocity&) const = default;
};
struct UgvHold {
    bool operator==(const UgvHold&) const = default;
};
// Differs from the UAV goal by having no z, so in array form the yaw is the third value after the
// tag and not the fourth.
struct UgvNavGoal {
    double x_m = 0.0, y_m = 0.0;
    double yaw_rad = 0.0;
    std::optional<std::string> expected_controller_frame_id;
    bool operator==(const UgvNavGoal&) const = default;
};
// Shaped like the UAV mission, but its waypoints and completion actions are the separate types of
// ugv_planning, and its default completion is hold instead of hover.
struct UgvWaypointMission {
    std::vector<ugv_planning::TessnetUgvWaypoint> waypoints;
    std::string task_name;
    ugv_planning::TessnetUgvMissionCompletionAction completion_action =
        ugv_planning::TessnetUgvMissionCompletionAction::hold;
    std::optional<std::uint64_t> correlation_id;
    std::optional<std::string> expected_controller_frame_id;
    bool operator==(const UgvWaypointMission&) const = default;
};
struct UgvReturnHome {
    bool operator==(const UgvReturnHome&) const = default;
};
struct UavReturnHome {
    bool operator==(const UavReturnHome&) const = default;
};
// The three cancels that name an action differ in the enumeration they draw it from, which is why
// they are separate variants. The action kind must be given when read, despite its default. A
// missing correlation id still reads, so the refusal comes later.
struct CancelUavAction {
    TessnetUavActionKind action_kind = TessnetUavActionKind::takeoff;
    std::optional<std::uint64_t> correlation_id;
    bool operator==(const CancelUavAction&) const = default;
};
struct CancelUgvAction {
    TessnetUgvActionKind action_kind = TessnetUgvActionKind::move_point;
    std::optional<std::uint64_t> correlation_id;
    bool operator==(const CancelUgvAction&) const = default;
};
// For example, {waypoint_mission, 42} names the mission whose root action id is 42.
struct CancelUgvPlanning {
    ugv_planning::TessnetUgvPlanningActionKind action_kind =
        ugv_planning::TessnetUgvPlanningActionKind::nav_goal;
    std::optional<std::uint64_t> correlation_id;
    bool operator==(const CancelUgvPlanning&) const = default;
};
// These angles are in degrees, while the yaw members of the navigation goals are in radians.
struct GimbalAngle {
    double yaw_deg = 0.0;
    double pitch_deg = 0.0;
    bool operator==(const GimbalAngle&) const = default;
};
// The two controls are signed integers, so a direction can be given by sign, and they are not the
// degrees of GimbalAngle.
struct GimbalRate {
    std::int32_t yaw_control = 0;
    std::int32_t pitch_control = 0;
    std::optional<std::uint64_t> correlation_id;
    bool operator==(const GimbalRate&) const = default;
};
struct GimbalCenter {
    bool operator==(const GimbalCenter&) const = default;
};
struct GimbalZoomAbsolute {
    double zoom = 0.0;
    bool operator==(const GimbalZoomAbsolute&) const = default;
};
// Always aimed at the gimbal-rate action.
struct CancelGimbalRate {
    std::optional<std::uint64_t> correlation_id;
    bool operator==(const CancelGimbalRate&) const = default;
};

}  // namespace monitor_command

// A default-constructed command is not empty: it holds the first alternative, a Takeoff with zero
// height and velocity. Code that needs to express "no command" has to do so outside this type.
struct TessnetMonitorCommand {
    using Takeoff = monitor_command::Takeoff;
    using Land = monitor_command::Land;
    using Hover = monitor_command::Hover;
    using EmergencyKill = monitor_command::EmergencyKill;
    using UavDirectControl = monitor_command::UavDirectControl;
    using UavWaypointMission = monitor_command::UavWaypointMission;
    using UavNavGoal = monitor_command::UavNavGoal;
    using UgvMovePoint = monitor_command::UgvMovePoint;
    using UgvVelocity = monitor_command::UgvVelocity;
    using UgvHold = monitor_command::UgvHold;
    using UgvNavGoal = monitor_command::UgvNavGoal;
    using UgvWaypointMission = monitor_command::UgvWaypointMission;
    using UgvReturnHome = monitor_command::UgvReturnHome;
    using UavReturnHome = monitor_command::UavReturnHome;
    using CancelUavAction = monitor_command::CancelUavAction;
    using CancelUgvAction = monitor_command::CancelUgvAction;
    using CancelUgvPlanning = monitor_command::CancelUgvPlanning;
    using GimbalAngle = monitor_command::GimbalAngle;
    using GimbalRate = monitor_command::GimbalRate;
    using GimbalCenter = monitor_command::GimbalCenter;
    using GimbalZoomAbsolute = monitor_command::GimbalZoomAbsolute;
    using CancelGimbalRate = monitor_command::CancelGimbalRate;

    // Listed in the same order as the descriptions below. Moving another type to the front would
    // change what a default-constructed command holds.
    std::variant<Takeoff, Land, Hover, EmergencyKill, UavDirectControl, UavWaypointMission,
                 UavNavGoal, UgvMovePoint, UgvVelocity, UgvHold, UgvNavGoal, UgvWaypointMission,
                 UgvReturnHome, UavReturnHome, CancelUavAction, CancelUgvAction, CancelUgvPlanning,
                 GimbalAngle, GimbalRate, GimbalCenter, GimbalZoomAbsolute, CancelGimbalRate>
        value;

    // Defaulting this needs an operator== on every alternative, hence the one in each struct
    // above, even the empty ones. Doubles compare exactly, so a command holding a NaN is not equal
    // to itself.
    bool operator==(const TessnetMonitorCommand&) const = default;
};

namespace monitor_command {

// The variants' descriptions in the command's order: UAV flight, UGV, then return home,
// the cancels and the gimbal.
constexpr auto uav_command_alternatives() {
    using C = TessnetMonitorCommand;
    using DC = C::UavDirectControl;
    using WM = C::UavWaypointMission;
    using NG = C::UavNavGoal;
    using vantor::record::alternative;
    using vantor::record::field;
    // The order of the field() entries is part of the format. It gives the positions in array form
    // and the order in which missing fields are reported: a direct control with only its tag is
    // faulted for target, and once that is present, for yaw.
    return std::make_tuple(
        alternative<C::Takeoff>(
            "takeoff", "Takeoff",
            field("takeoffRelativeHeightM", &C::Takeoff::takeoff_relative_height_m),
            field("takeoffMaxVelocityMps", &C::Takeoff::takeoff_max_velocity_mps)),
        alternative<C::Land>("land", "Land",
                             field("landMaxVelocityMps", &C::Land::land_max_velocity_mps)),
        alternative<C::Hover>("hover", "Hover"),
        alternative<C::EmergencyKill>("emergencyKill", "EmergencyKill",
                                      field("confirmed", &C::EmergencyKill::confirmed)),
        alternative<DC>("uavDirectControl", "UavDirectControl", field("target", &DC::target),
                        field("yaw", &DC::yaw), field("leaseMs", &DC::lease_ms),
                        field("correlationId", &DC::correlation_id),
                        field("expectedControllerFrameId", &DC::expected_controller_frame_id)),
        alternative<WM>("uavWaypointMission", "UavWaypointMission",
                        field("waypoints", &WM::waypoints), field("taskName", &WM::task_name),
                        field("completionAction", &WM::completion_action),
                        field("correlationId", &WM::correlation_id),
                        field("expectedControllerFrameId", &WM::expected_controller_frame_id)),
        alternative<NG>("uavNavGoal", "UavNavGoal", field("xM", &NG::x_m), field("yM", &NG::y_m),
                        field("zM", &NG::z_m), field("yawRad", &NG::yaw_rad),
                        field("expectedControllerFrameId", &NG::expected_controller_frame_id)));
}

// Repeats the short aliases because two of them name other types here than in the UAV function: WM
// and NG are the UGV mission and goal. An entry copied across would compile against the wrong
// struct if its members happened to match.
constexpr auto ugv_command_alternatives() {
    using C = TessnetMonitorCommand;
    using MP = C::UgvMovePoint;
    using VE = C::UgvVelocity;
    using NG = C::UgvNavGoal;
    using WM = C::UgvWaypointMission;
    using vantor::record::alternative;
    using vantor::record::field;
    return std::make_tuple(
        alternative<MP>("ugvMovePoint", "UgvMovePoint", field("target", &MP::target),
                        field("yaw", &MP::yaw),
                        field("expectedControllerFrameId", &MP::expected_controller_frame_id)),
        alternative<VE>("ugvVelocity", "UgvVelocity", field("target", &VE::target),
                        field("leaseMs", &VE::lease_ms),
                        field("correlationId", &VE::correlation_id),
                        field("expectedControllerFrameId", &VE::expected_controller_frame_id)),
        alternative<C::UgvHold>("ugvHold", "UgvHold"),
        alternative<NG>("ugvNavGoal", "UgvNavGoal", field("xM", &NG::x_m), field("yM", &NG::y_m),
                        field("yawRad", &NG::yaw_rad),
                        field("expectedControllerFrameId", &NG::expected_controller_frame_id)),
        alternative<WM>("ugvWaypointMission", "UgvWaypointMission",
                        field("waypoints", &WM::waypoints), field("taskName", &WM::task_name),
                        field("completionAction", &WM::completion_action),
                        field("correlationId", &WM::correlation_id),
                        field("expectedControllerFrameId", &WM::expected_controller_frame_id)),
        alternative<C::UgvReturnHome>("ugvReturnHome", "UgvReturnHome"));
}

constexpr auto cancel_and_gimbal_command_alternatives() {
    using C = TessnetMonitorCommand;
    using CA = C::CancelUavAction;
    using CG = C::CancelUgvAction;
    using CP = C::CancelUgvPlanning;
    using GA = C::GimbalAngle;
    using GR = C::GimbalRate;
    using vantor::record::alternative;
    using vantor::record::field;
    // UavReturnHome sits here and not with the UAV group, directly after UgvReturnHome, which ends
    // the previous tuple. CancelGimbalRate describes no action kind, as its target is fixed.
    return std::make_tuple(
        alternative<C::UavReturnHome>("uavReturnHome", "UavReturnHome"),
        alternative<CA>("cancelUavAction", "CancelUavAction", field("actionKind", &CA::action_kind),
                        field("correlationId", &CA::correlation_id)),
        alternative<CG>("cancelUgvAction", "CancelUgvAction", field("actionKind", &CG::action_kind),
                        field("correlationId", &CG::correlation_id)),
        alternative<CP>("cancelUgvPlanning", "CancelUgvPlanning",
                        field("actionKind", &CP::action_kind),
                        field("correlationId", &CP::correlation_id)),
        alternative<GA>("gimbalAngle", "GimbalAngle", field("yawDeg", &GA::yaw_deg),
                        field("pitchDeg", &GA::pitch_deg)),
        alternative<GR>("gimbalRate", "GimbalRate", field("yawControl", &GR::yaw_control),
                        field("pitchControl", &GR::pitch_control),
                        field("correlationId", &GR::correlation_id)),
        alternative<C::GimbalCenter>("gimbalCenter", "GimbalCenter"),
        alternative<C::GimbalZoomAbsolute>("gimbalZoomAbsolute", "GimbalZoomAbsolute",
                                           field("zoom", &C::GimbalZoomAbsolute::zoom)),
        alternative<C::CancelGimbalRate>(
            "cancelGimbalRate", "CancelGimbalRate",
            field("correlationId", &C::CancelGimbalRate::correlation_id)));
}

}  // namespace monitor_command

// Argument-dependent lookup can find this overload, because the tag's template argument belongs to
// this namespace. It should stay in the namespace of the command type.
constexpr auto describe(vantor::record::type_tag<TessnetMonitorCommand>) {
    // Joins 7 UAV, 6 UGV and 9 remaining descriptions into the 22 alternatives and passes them on
    // as separate arguments. The order of the three calls shows in the list of kinds that an
    // unknown tag is answered with.
    return std::apply(
        [](const auto&... alternatives) {
            // The type name given here also appears in fault texts, such as "expected internally
            // tagged enum TessnetMonitorCommand", so renaming it changes what callers see.
            return vantor::record::internally_tagged(
                "TessnetMonitorCommand", "kind", &TessnetMonitorCommand::value, alternatives...);
        },
        std::tuple_cat(monitor_command::uav_command_alternatives(),
                       monitor_command::ugv_command_alternatives(),
                       monitor_command::cancel_and_gimbal_command_alternatives()));
}

}  // namespace tessnet_monitor::model::types::operations

// Names the type in full because it stands outside the namespace. The instantiation in
// monitor_command.cpp must name the same type.
VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::operations::TessnetMonitorCommand);
