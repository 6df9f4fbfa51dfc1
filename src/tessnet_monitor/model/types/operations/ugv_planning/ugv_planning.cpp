/*
 * Holds the instantiations behind the extern declarations in the two included headers: the
 * waypoint's writers and the readers of both planning requests.
 */
#include "tessnet_monitor/model/types/operations/ugv_planning/ugv_planning_requests.hpp"
#include "tessnet_monitor/model/types/operations/ugv_planning/ugv_waypoints.hpp"

VANTOR_RECORD_INSTANTIATE_WRITERS(
    tessnet_monitor::model::types::operations::ugv_planning::TessnetUgvWaypoint);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::operations::TessnetUgvWaypointMissionRequest);
VANTOR_RECORD_INSTANTIATE_READERS(
    tessnet_monitor::model::types::operations::TessnetCancelUgvPlanningRequest);
