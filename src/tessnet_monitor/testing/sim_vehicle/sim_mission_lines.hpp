#pragma once

// What a waypoint mission the vehicle received asks for, as one line a test can read: the
// goal's type, then each waypoint as "x,y,z,yaw_rad,hold_time_s,arrival_action" (z 0 on a
// ground route; the arrival action as its wire number), separated by ";".

#include <optional>
#include <string>

#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"

namespace tessnet_monitor::testing {

// "mission UavWaypointMissionGoal 0,0,1.5,0,0,0;..." for a UAV or UGV waypoint mission goal;
// nothing for any other request or an undecodable one.
std::optional<std::string> sim_mission_line(const SimRequest& request);

}  // namespace tessnet_monitor::testing
