#pragma once

// A UAV waypoint mission: the route's points and what the vehicle does at each and after
// the last. Read inside the waypoint-mission command; the waypoint is also written, as the
// current waypoint of the UAV planning state. The actions travel to the vehicle by
// position, so their order is fixed.

#include "record/record.hpp"

namespace tessnet_monitor::model::types::operations {

enum class TessnetUavWaypointArrivalAction { next, hold_current_yaw, hold_set_yaw };

// Input only.
enum class TessnetUavMissionCompletionAction { hover, return_home_and_land, land_now };

// Coordinates in the controller's navigation frame.
struct TessnetUavWaypoint {
    double x_m = 0.0;
    double y_m = 0.0;
    double z_m = 0.0;
    double yaw_rad = 0.0;
    double hold_time_s = 0.0;
    TessnetUavWaypointArrivalAction arrival_action = TessnetUavWaypointArrivalAction::next;

    bool operator==(const TessnetUavWaypoint&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetUavWaypointArrivalAction>) {
    return vantor::record::enumeration<TessnetUavWaypointArrivalAction>(
        "TessnetUavWaypointArrivalAction", "next", "holdCurrentYaw", "holdSetYaw");
}

constexpr auto describe(vantor::record::type_tag<TessnetUavMissionCompletionAction>) {
    return vantor::record::enumeration<TessnetUavMissionCompletionAction>(
        "TessnetUavMissionCompletionAction", "hover", "returnHomeAndLand", "landNow");
}

constexpr auto describe(vantor::record::type_tag<TessnetUavWaypoint>) {
    using R = TessnetUavWaypoint;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetUavWaypoint", field("xM", &R::x_m), field("yM", &R::y_m), field("zM", &R::z_m),
        field("yawRad", &R::yaw_rad), field("holdTimeS", &R::hold_time_s),
        field("arrivalAction", &R::arrival_action));
}

}  // namespace tessnet_monitor::model::types::operations

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::types::operations::TessnetUavWaypoint);
