/*
 * Two value records for planner progress and the describe overloads that give their JSON keys.
 * They look alike but are not interchangeable: state widths, the treatment of a blank frame and
 * the order of the keys differ. The projection code fills them from decoded messages, and an
 * optional waypoint is written through the description of its own type. Nothing is checked here,
 * so an index may exceed the total if the planner sends it so.
 */
#pragma once

// What a vehicle's planner reports while it runs a mission or a navigation goal. The UAV
// and UGV records differ on purpose: the UAV one cuts its states to 8 bits and leaves out a
// blank frame, the UGV one keeps both whole and leads with a stamp. Written only.

#include <cstdint>
#include <optional>
#include <string>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/operations/uav/uav_waypoints.hpp"
#include "tessnet_monitor/model/types/operations/ugv_planning/ugv_waypoints.hpp"

namespace tessnet_monitor::model {

using types::operations::TessnetUavWaypoint;
using types::operations::ugv_planning::TessnetUgvWaypoint;

// The states hold the low byte of what the planner sent, so 258 is stored as 2 and can't be told
// from a real 2.
struct TessnetUavPlanningStateSnapshot {
    std::optional<std::string> planner_frame_id;  // left out when blank
    std::uint8_t main_state = 0;
    std::uint8_t task_state = 0;
    std::string task_name;
    std::uint32_t current_waypoint_index = 0;
    std::uint32_t total_waypoints = 0;
    double distance_to_goal_m = 0;
    // None means the planner named no waypoint, and it is written as null rather than left out,
    // unlike planner_frame_id.
    std::optional<TessnetUavWaypoint> current_waypoint;
    double hold_remaining_s = 0;
    std::string failure_reason;
    std::uint64_t received_at_ms = 0;

    // Compares received_at_ms as well, so a repeated report with a later receive time is not equal
    // to the earlier one.
    bool operator==(const TessnetUavPlanningStateSnapshot&) const = default;
};

struct TessnetUgvPlanningStateSnapshot {
    std::uint64_t source_stamp_ns = 0;
    std::string planner_frame_id;  // kept even when empty
    // Full width, so a state of 300 stays 300 where the UAV record would hold 44.
    std::uint32_t main_state = 0;
    std::uint32_t task_state = 0;
    std::string task_name;
    std::uint32_t current_waypoint_index = 0;
    std::uint32_t total_waypoints = 0;
    std::optional<TessnetUgvWaypoint> current_waypoint;
    double distance_to_goal_m = 0;
    double hold_remaining_s = 0;
    std::string failure_reason;
    std::uint64_t received_at_ms = 0;

    bool operator==(const TessnetUgvPlanningStateSnapshot&) const = default;
};

// omitted_when_none sits on the frame alone: without it a blank frame would appear as a null key
// instead of no key.
constexpr auto describe(vantor::record::type_tag<TessnetUavPlanningStateSnapshot>) {
    using R = TessnetUavPlanningStateSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetUavPlanningStateSnapshot", field("plannerFrameId", &R::planner_frame_id).omitted_when_none(),
        field("mainState", &R::main_state), field("taskState", &R::task_state), field("taskName", &R::task_name),
        field("currentWaypointIndex", &R::current_waypoint_index), field("totalWaypoints", &R::total_waypoints),
        field("distanceToGoalM", &R::distance_to_goal_m), field("currentWaypoint", &R::current_waypoint),
        field("holdRemainingS", &R::hold_remaining_s), field("failureReason", &R::failure_reason),
        field("receivedAtMs", &R::received_at_ms));
}

constexpr auto describe(vantor::record::type_tag<TessnetUgvPlanningStateSnapshot>) {
    using R = TessnetUgvPlanningStateSnapshot;
    using vantor::record::field;
    // The nanosecond stamp goes out as a string because many JSON readers hold numbers as doubles,
    // which are exact only up to 2^53, or about 104 days in nanoseconds. The millisecond receive
    // time stays far below that and is a plain number. The distance follows the waypoint here,
    // while the UAV record has them the other way round.
    return vantor::record::record<R>(
        "TessnetUgvPlanningStateSnapshot", field("sourceStampNs", &R::source_stamp_ns).written_as_decimal_text(),
        field("plannerFrameId", &R::planner_frame_id), field("mainState", &R::main_state),
        field("taskState", &R::task_state), field("taskName", &R::task_name),
        field("currentWaypointIndex", &R::current_waypoint_index), field("totalWaypoints", &R::total_waypoints),
        field("currentWaypoint", &R::current_waypoint), field("distanceToGoalM", &R::distance_to_goal_m),
        field("holdRemainingS", &R::hold_remaining_s), field("failureReason", &R::failure_reason),
        field("receivedAtMs", &R::received_at_ms));
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetUavPlanningStateSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetUgvPlanningStateSnapshot);
