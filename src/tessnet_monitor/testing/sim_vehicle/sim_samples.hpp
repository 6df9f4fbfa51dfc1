#pragma once

// The state samples a simulated vehicle streams: one profile message per stream kind,
// moving on a slow circle so that a console shows something alive.

#include <cstdint>
#include <string>

#include "tessnet/v2/type_ref.hpp"
#include "tessnet_monitor/protocol/codec.hpp"
#include "tessnet_monitor/protocol/core.hpp"
#include "tessnet_monitor/testing/sim_vehicle/sim_vehicle.hpp"

namespace tessnet_monitor::testing {

// The type of the message a stream of `kind` carries.
tessnet::v2::TypeRef sim_stream_type(SimStreamKind kind);
// "odometry", "flight_control_state", "localization".
std::string sim_stream_name(SimStreamKind kind);

inline constexpr std::uint32_t sim_point_cloud_points = 64;
// Where the bridged odometry topic stands (its pose.pose.position), in metres.
inline constexpr double sim_odometry_topic_x_m = 3.5;
inline constexpr double sim_odometry_topic_y_m = -1.5;
// The lidar's points lie on a ring of this radius around the vehicle.
inline constexpr double sim_point_cloud_ring_m = 2.0;

// What the endpoint's host-system stream reports: fixed figures, so that a test can look
// for them on the console.
inline const protocol::HostSystemSample kSimHostSystem{
    0, 37.5F, 62.5F, 1000, "ros2", {"sim_vehicle_bridge", "tessnet_endpoint_adapter", "vantor_controller"}};

// The message of sample `sequence`, stamped `stamp_ns`; at `held` when given, else on the circle.
protocol::Bytes sim_sample_data(SimStreamKind kind, std::uint64_t sequence, std::uint64_t stamp_ns,
                                const SimPose* held = nullptr);
// What the flight controller reports after `running_s` seconds: flying (armed, OFFBOARD under
// the onboard controller, hovering) or on the ground (disarmed, landed, POSCTL, off), with a
// battery that drains slowly from 87 % while the vehicle runs.
// Emergency-stopped, it is on the ground, disarmed, in control state 6 (emergency stop),
// whatever `airborne` says.
protocol::Bytes sim_flight_control_data(std::uint64_t stamp_ns, bool airborne, double running_s = 0,
                                        bool emergency_stopped = false);
inline constexpr std::uint32_t sim_flight_mode_ground = 1;    // POSCTL
inline constexpr std::uint32_t sim_flight_mode_airborne = 2;  // OFFBOARD
inline constexpr std::uint32_t sim_control_state_ground = 0;    // off
inline constexpr std::uint32_t sim_control_state_airborne = 3;  // hover
inline constexpr std::uint32_t sim_control_state_emergency_stop = 6;
// The battery after `running_s` seconds: 1 % a minute from 87 %, its voltage on a 6S pack's
// line from 21.0 V (empty) to 25.2 V (full).
double sim_battery_fraction(double running_s);
float sim_battery_voltage_v(double running_s);
// The status summary ("org.tessnet.telemetry" 1.0 "SummarySnapshot") a vehicle of its kind
// publishes beside its states: a UAV its flight controller's link, a UGV its control state
// ("velocity" while a velocity lease drives it, else "standby"); both their odometry source,
// the motion capture their localization names (source 1).
protocol::Bytes sim_status_summary_data(std::uint64_t stamp_ns, bool ugv, bool driving);
tessnet::v2::TypeRef sim_status_summary_type();
// A mapping state of `status` with one running lidar that is not accumulating.
protocol::Bytes sim_mapping_data(std::uint64_t stamp_ns, const std::string& status);
// A formation state as `agent_id` reports the swarm's formation, in the frame "map".
protocol::Bytes sim_formation_data(std::uint64_t stamp_ns, const SimFormationState& state, const std::string& agent_id);
// A nav_msgs/Odometry message as JSON text, standing at the odometry topic's point.
protocol::Bytes sim_odometry_topic_data(std::uint64_t stamp_ns);
// A UGV control state: odometry ready, under control, the battery at 76 %.
protocol::Bytes sim_ugv_control_data(std::uint64_t stamp_ns, std::uint32_t drive_type, const SimPose* held = nullptr);

}  // namespace tessnet_monitor::testing
