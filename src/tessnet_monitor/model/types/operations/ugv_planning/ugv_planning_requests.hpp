#pragma once

// The operator's UGV waypoint-mission and planning-cancel requests: the vehicle's key
// followed by the keys of the command variant that the desktop command or route builds.
// Read from the "request" argument, a value or a body; never written.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/operations/ugv_planning/ugv_waypoints.hpp"

namespace tessnet_monitor::model::types::operations {

// Any number of waypoints and any task name are read; the goal check refuses an empty
// route or an over-long name.
struct TessnetUgvWaypointMissionRequest {
    std::string vehicle_key;
    std::vector<ugv_planning::TessnetUgvWaypoint> waypoints;
    std::string task_name;
    ugv_planning::TessnetUgvMissionCompletionAction completion_action =
        ugv_planning::TessnetUgvMissionCompletionAction::hold;
    std::optional<std::uint64_t> correlation_id;
    std::optional<std::string> expected_controller_frame_id;

    bool operator==(const TessnetUgvWaypointMissionRequest&) const = default;
};

// Without an action kind, or with an identifier that is none or 0, the request cancels the
// planner's current task instead of a named action.
struct TessnetCancelUgvPlanningRequest {
    std::string vehicle_key;
    std::optional<ugv_planning::TessnetUgvPlanningActionKind> action_kind;
    std::optional<std::uint64_t> correlation_id;

    bool operator==(const TessnetCancelUgvPlanningRequest&) const = default;

    // Whether the request names one planning action to cancel by its root action id.
    bool names_action() const noexcept {
        return action_kind.has_value() && correlation_id.value_or(0) != 0;
    }
};

constexpr auto describe(vantor::record::type_tag<TessnetUgvWaypointMissionRequest>) {
    using R = TessnetUgvWaypointMissionRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetUgvWaypointMissionRequest", field("vehicleKey", &R::vehicle_key),
        field("waypoints", &R::waypoints), field("taskName", &R::task_name),
        field("completionAction", &R::completion_action),
        field("correlationId", &R::correlation_id),
        field("expectedControllerFrameId", &R::expected_controller_frame_id));
}

constexpr auto describe(vantor::record::type_tag<TessnetCancelUgvPlanningRequest>) {
    using R = TessnetCancelUgvPlanningRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetCancelUgvPlanningRequest", field("vehicleKey", &R::vehicle_key),
        field("actionKind", &R::action_kind), field("correlationId", &R::correlation_id));
}

}  // namespace tessnet_monitor::model::types::operations

VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::operations::TessnetUgvWaypointMissionRequest);
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::operations::TessnetCancelUgvPlanningRequest);
