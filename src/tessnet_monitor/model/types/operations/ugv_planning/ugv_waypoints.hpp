#pragma once

// A UGV waypoint mission's points, what the vehicle does at each and after the last, and
// which planning action a cancel names. Read inside the mission and planning-cancel
// requests and commands; the waypoint is also written, as the current waypoint of the UGV
// planning state. The enumerations travel to the vehicle by position, so their order is
// fixed.

#include "record/record.hpp"

namespace tessnet_monitor::model::types::operations::ugv_planning {

enum class TessnetUgvWaypointArrivalAction { next, hold_current_yaw, hold_set_yaw };

// Input only.
enum class TessnetUgvMissionCompletionAction { hold, return_home_and_hold };

// Input only.
enum class TessnetUgvPlanningActionKind { nav_goal, waypoint_mission, return_home };

// Coordinates in the controller's navigation frame.
struct TessnetUgvWaypoint {
    double x_m = 0.0;
    double y_m = 0.0;
    double yaw_rad = 0.0;
    double hold_time_s = 0.0;
    TessnetUgvWaypointArrivalAction arrival_action = TessnetUgvWaypointArrivalAction::next;

    bool operator==(const TessnetUgvWaypoint&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetUgvWaypointArrivalAction>) {
    return vantor::record::enumeration<TessnetUgvWaypointArrivalAction>(
        "TessnetUgvWaypointArrivalAction", "next", "holdCurrentYaw", "holdSetYaw");
}

constexpr auto describe(vantor::record::type_tag<TessnetUgvMissionCompletionAction>) {
    return vantor::record::enumeration<TessnetUgvMissionCompletionAction>(
        "TessnetUgvMissionCompletionAction", "hold", "returnHomeAndHold");
}

constexpr auto describe(vantor::record::type_tag<TessnetUgvPlanningActionKind>) {
    return vantor::record::enumeration<TessnetUgvPlanningActionKind>(
        "TessnetUgvPlanningActionKind", "navGoal", "waypointMission", "returnHome");
}

constexpr auto describe(vantor::record::type_tag<TessnetUgvWaypoint>) {
    using R = TessnetUgvWaypoint;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetUgvWaypoint", field("xM", &R::x_m),
                                     field("yM", &R::y_m), field("yawRad", &R::yaw_rad),
                                     field("holdTimeS", &R::hold_time_s),
                                     field("arrivalAction", &R::arrival_action));
}

}  // namespace tessnet_monitor::model::types::operations::ugv_planning

VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::operations::ugv_planning::TessnetUgvWaypoint);
