/*
 * Encodes goals with the profile codec and compares the whole line, so the order of waypoints and
 * columns, the separators and the number format are all checked at once. One request object is
 * reused, with its name and payload replaced between cases.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_mission_lines.hpp"

#include <gtest/gtest.h>

#include "com/kestrane/vantor/v2/uav_control.pb.h"
#include "com/kestrane/vantor/v2/ugv_control.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"

namespace tessnet_monitor::testing {
namespace {

namespace mission_proto = com::kestrane::vantor::v2;

TEST(SimMissionLines, AWaypointMissionReadsAsItsWaypointsInOrder) {
    mission_proto::UavWaypointMissionGoal uav;
    auto* first = uav.add_waypoints();
    first->mutable_position_m()->set_x(5);
    first->mutable_position_m()->set_z(1.5);
    first->set_hold_time_s(3);
    first->set_arrival_action(static_cast<mission_proto::UavWaypointArrivalAction>(1));
    // Only y is set here; the unset fields read as 0 and give "0,-2,0,0,0,0".
    uav.add_waypoints()->mutable_position_m()->set_y(-2);
    SimRequest request;
    request.type_ref.name = "UavWaypointMissionGoal";
    request.payload = tessnet::profiles::encode(uav);
    EXPECT_EQ(sim_mission_line(request), "mission UavWaypointMissionGoal 5,0,1.5,0,3,1;0,-2,0,0,0,0");

    mission_proto::UgvWaypointMissionGoal ugv;
    auto* point = ugv.add_waypoints();
    point->mutable_position_m()->set_x(2);
    point->set_yaw_rad(0.5);
    point->set_hold_time_s(4);
    point->set_arrival_action(static_cast<mission_proto::UgvWaypointArrivalAction>(2));
    request.type_ref.name = "UgvWaypointMissionGoal";
    request.payload = tessnet::profiles::encode(ugv);
    EXPECT_EQ(sim_mission_line(request), "mission UgvWaypointMissionGoal 2,0,0,0.5,4,2");

    // The payload still holds the valid UGV goal, so it is the name alone that makes the result
    // empty.
    request.type_ref.name = "TakeoffGoal";
    EXPECT_EQ(sim_mission_line(request), std::nullopt);
}

}  // namespace
}  // namespace tessnet_monitor::testing
