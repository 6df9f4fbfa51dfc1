/*
 * Instantiates the waypoint's record writers once, matching the header's extern declaration.
 */
#include "tessnet_monitor/model/types/operations/uav/uav_waypoints.hpp"

VANTOR_RECORD_INSTANTIATE_WRITERS(tessnet_monitor::model::types::operations::TessnetUavWaypoint);
