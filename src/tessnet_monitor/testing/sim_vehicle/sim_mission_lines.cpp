/*
 * Turns a waypoint mission goal into one comma-and-semicolon line. The type name in the request
 * picks the protobuf message, the payload is decoded into it, and each waypoint goes through one
 * shared formatter, so both goal types have the same six columns.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_mission_lines.hpp"

#include <sstream>

#include "com/kestrane/vantor/v2/uav_control.pb.h"
#include "com/kestrane/vantor/v2/ugv_control.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"

namespace tessnet_monitor::testing {

namespace {

namespace mission_proto = com::kestrane::vantor::v2;

void waypoint(std::ostringstream& out, double x, double y, double z, double yaw, double hold, int action) {
    out << x << ',' << y << ',' << z << ',' << yaw << ',' << hold << ',' << action;
}

}  // namespace

std::optional<std::string> sim_mission_line(const SimRequest& request) {
    std::ostringstream out;
    out << "mission " << request.type_ref.name << ' ';
    if (request.type_ref.name == "UavWaypointMissionGoal") {
        mission_proto::UavWaypointMissionGoal goal;
        // A truthy result from decode is an error, so a bad payload drops the whole line, prefix
        // included. A goal with no waypoints still gives the prefix with its trailing space.
        if (tessnet::profiles::decode(request.payload, &goal)) return std::nullopt;
        for (int i = 0; i < goal.waypoints_size(); ++i) {
            const auto& w = goal.waypoints(i);
            if (i > 0) out << ';';
            waypoint(out, w.position_m().x(), w.position_m().y(), w.position_m().z(), w.yaw_rad(), w.hold_time_s(),
                     static_cast<int>(w.arrival_action()));
        }
        return out.str();
    }
    if (request.type_ref.name == "UgvWaypointMissionGoal") {
        mission_proto::UgvWaypointMissionGoal goal;
        if (tessnet::profiles::decode(request.payload, &goal)) return std::nullopt;
        for (int i = 0; i < goal.waypoints_size(); ++i) {
            const auto& w = goal.waypoints(i);
            if (i > 0) out << ';';
            // The ground route passes a literal 0 for z to keep the column count.
            waypoint(out, w.position_m().x(), w.position_m().y(), 0, w.yaw_rad(), w.hold_time_s(),
                     static_cast<int>(w.arrival_action()));
        }
        return out.str();
    }
    return std::nullopt;
}

}  // namespace tessnet_monitor::testing
