/*
 * Builds the type, name and encoded payload of the streams a simulated vehicle publishes.
 * sim_sample_data picks a builder by stream kind; several builders can also be called directly
 * with more state than the generic path passes. Poses come either from a held pose or from a
 * circle computed from the timestamp alone, so streams stamped alike agree without shared mutable
 * state. A kind's type and its payload are chosen in separate switches and must be kept in step.
 */
#include "tessnet_monitor/testing/sim_vehicle/sim_samples.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "com/kestrane/vantor/v2/formation.pb.h"
#include "com/kestrane/vantor/v2/gimbal.pb.h"
#include "com/kestrane/vantor/v2/localization.pb.h"
#include "com/kestrane/vantor/v2/mapping.pb.h"
#include "com/kestrane/vantor/v2/relocalization.pb.h"
#include "com/kestrane/vantor/v2/planner.pb.h"
#include "com/kestrane/vantor/v2/vehicle_state.pb.h"
#include "org/tessnet/telemetry/v1/telemetry.pb.h"
#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/registry/type_registry.hpp"

namespace tessnet_monitor::testing {

namespace vantor = com::kestrane::vantor::v2;
namespace mobility = org::tessnet::mobility::v1;

namespace {

constexpr double kCircleRadiusM = 5.0;
constexpr double kCirclePeriodS = 60.0;
constexpr double kAltitudeM = 10.0;

void fill_held(mobility::Odometry& odometry, std::uint64_t stamp_ns, const SimPose& held) {
    odometry.set_source_stamp_ns(stamp_ns);
    odometry.set_frame_id("odom");
    odometry.set_child_frame_id("base_link");
    auto* pose = odometry.mutable_pose();
    pose->mutable_position()->set_x(held.x);
    pose->mutable_position()->set_y(held.y);
    pose->mutable_position()->set_z(held.z);
    // A turn about z alone needs just z and w of the quaternion: yaw pi/2 gives about 0.707 for
    // both, and x and y stay 0.
    pose->mutable_orientation()->set_z(std::sin(held.yaw_rad / 2));
    pose->mutable_orientation()->set_w(std::cos(held.yaw_rad / 2));
    auto* twist = odometry.mutable_twist();
    // Reaching through the mutable accessors makes the linear and angular parts present in the
    // message, so a held vehicle reports a zero twist rather than none.
    twist->mutable_linear()->set_x(0.0);
    twist->mutable_angular()->set_z(0.0);
}

// With a held pose the vehicle stands still there; without one it circles the origin at a fixed
// height.
void fill_odometry(mobility::Odometry& odometry, std::uint64_t stamp_ns, const SimPose* held = nullptr) {
    if (held != nullptr) return fill_held(odometry, stamp_ns, *held);
    const double t = static_cast<double>(stamp_ns) / 1e9;
    // The remainder keeps the angle within one turn: at t = 75 s, 15 s into the second lap, it is
    // pi/2, which puts the vehicle at about (0, 5, 10).
    const double angle = 2.0 * M_PI * std::fmod(t, kCirclePeriodS) / kCirclePeriodS;
    odometry.set_source_stamp_ns(stamp_ns);
    odometry.set_frame_id("odom");
    odometry.set_child_frame_id("base_link");
    auto* pose = odometry.mutable_pose();
    pose->mutable_position()->set_x(kCircleRadiusM * std::cos(angle));
    pose->mutable_position()->set_y(kCircleRadiusM * std::sin(angle));
    pose->mutable_position()->set_z(kAltitudeM);
    // The yaw equals the angle on the circle, so it turns steadily through one full turn a lap.
    pose->mutable_orientation()->set_z(std::sin(angle / 2.0));
    pose->mutable_orientation()->set_w(std::cos(angle / 2.0));
    const double speed_m_s = 2.0 * M_PI * kCircleRadiusM / kCirclePeriodS;
    auto* twist = odometry.mutable_twist();
    // The time derivative of the position above, along the odom axes: at angle 0 the vehicle is at
    // (5, 0) and moves along +y.
    twist->mutable_linear()->set_x(-speed_m_s * std::sin(angle));
    twist->mutable_linear()->set_y(speed_m_s * std::cos(angle));
    twist->mutable_linear()->set_z(0.0);
    twist->mutable_angular()->set_z(2.0 * M_PI / kCirclePeriodS);
}

// Writes the low byte first whatever the host's byte order: 0x0102 goes out as 02 01.
void put_u16(protocol::Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(protocol::Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Copies the bit pattern with memcpy, as reading a float through an integer pointer would be
// undefined behaviour. 1.0 is 0x3F800000 and goes out as 00 00 80 3F.
void put_f32(protocol::Bytes& out, float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    put_u32(out, bits);
}

// A ring of points 2 m around the vehicle, with intensity rising along it: around its circle
// position on the ground, or level with a held pose (map and local frames coincide here).
protocol::Bytes point_cloud_frame(std::uint64_t stamp_ns, const SimPose* held) {
    // The same angle formula as in fill_odometry, so the ring stays centred on the pose the
    // odometry reports for this stamp. A change to one must be made in the other.
    const double t = static_cast<double>(stamp_ns) / 1e9;
    const double angle = 2.0 * M_PI * std::fmod(t, kCirclePeriodS) / kCirclePeriodS;
    const double cx = held != nullptr ? held->x : kCircleRadiusM * std::cos(angle);
    const double cy = held != nullptr ? held->y : kCircleRadiusM * std::sin(angle);
    const double cz = held != nullptr ? held->z : 0.0;
    // The header takes 16 bytes: 4 of magic, two 16-bit fields and two 32-bit fields. The points
    // follow directly.
    protocol::Bytes out = {'T', 'N', 'P', 'C'};
    put_u16(out, 1);  // version
    put_u16(out, 1);  // intensity present
    put_u32(out, sim_point_cloud_points);
    // Four 4-byte floats per point: x, y, z and intensity. A value added to or dropped from the
    // loop below must change this number too.
    put_u32(out, 16);  // stride
    for (std::uint32_t i = 0; i < sim_point_cloud_points; ++i) {
        const double a = 2.0 * M_PI * i / sim_point_cloud_points;
        put_f32(out, static_cast<float>(cx + sim_point_cloud_ring_m * std::cos(a)));
        put_f32(out, static_cast<float>(cy + sim_point_cloud_ring_m * std::sin(a)));
        put_f32(out, static_cast<float>(cz));
        // Runs from 0 at the first point to (n - 1) / n at the last, so it stays below 1.
        put_f32(out, static_cast<float>(i) / sim_point_cloud_points);
    }
    return out;
}

}  // namespace

// Gives the type a stream is announced with. Where the profile library knows the message, the
// reference comes from the generated class; the others are spelled out.
tessnet::v2::TypeRef sim_stream_type(SimStreamKind kind) {
    switch (kind) {
        case SimStreamKind::odometry:
            return tessnet::profiles::type_ref_of<vantor::OdomState>();
        case SimStreamKind::flight_control:
            return tessnet::profiles::type_ref_of<vantor::FlightControlState>();
        case SimStreamKind::localization: {
            // The monitor reads localization of version 2.9 only.
            auto type = tessnet::profiles::type_ref_of<vantor::LocalizationState>();
            type.minor = 9;
            return type;
        }
        case SimStreamKind::gimbal: return tessnet::profiles::type_ref_of<vantor::GimbalParams>();
        case SimStreamKind::uav_planning: return tessnet::profiles::type_ref_of<vantor::UavPlanningState>();
        case SimStreamKind::mapping: return tessnet::profiles::type_ref_of<vantor::MappingState>();
        case SimStreamKind::topic: return {"tessnet.core", "stream.sample", 2, 0};
        case SimStreamKind::point_cloud: return {"org.tessnet.visual", "Sample", 1, 0};
        case SimStreamKind::uav_control: return tessnet::profiles::type_ref_of<vantor::UavControlState>();
        case SimStreamKind::ugv_control: return tessnet::profiles::type_ref_of<vantor::UgvControlState>();
        case SimStreamKind::relocalization: return tessnet::profiles::type_ref_of<vantor::RelocalizationStateSnapshot>();
        // The monitor reads formation states of versions 2.7, 2.10 and 2.16.
        case SimStreamKind::formation: return {"com.kestrane.vantor", "FormationState", 2, 7};
        // The same type as the plain topic stream, so the type cannot tell the two apart: one
        // carries free text, the other a JSON odometry message.
        case SimStreamKind::odometry_topic: return {"tessnet.core", "stream.sample", 2, 0};
        case SimStreamKind::host_system: return protocol::core_type("host_system");
        case SimStreamKind::status_summary: return sim_status_summary_type();
    }
    // Reached only by a value outside the listed kinds. With no default case, a compiler that
    // checks switches over enums can point out a kind that was added but not handled.
    return {};
}

// Each kind has its own name, so the names can tell streams apart even where types are shared. Not
// every name follows its enumerator: point_cloud is "lidar".
std::string sim_stream_name(SimStreamKind kind) {
    switch (kind) {
        case SimStreamKind::odometry: return "odometry";
        case SimStreamKind::flight_control: return "flight_control_state";
        case SimStreamKind::localization: return "localization";
        case SimStreamKind::gimbal: return "gimbal_state";
        case SimStreamKind::uav_planning: return "uav_planning_state";
        case SimStreamKind::mapping: return "mapping_state";
        case SimStreamKind::topic: return "topic";
        case SimStreamKind::point_cloud: return "lidar";
        case SimStreamKind::uav_control: return "uav_control_state";
        case SimStreamKind::ugv_control: return "ugv_control_state";
        case SimStreamKind::relocalization: return "relocalization_state";
        case SimStreamKind::formation: return "formation_state";
        case SimStreamKind::odometry_topic: return "odometry_topic";
        case SimStreamKind::host_system: return "host_system";
        case SimStreamKind::status_summary: return "status_summary";
    }
    return "unknown";
}

// The sequence matters only to the localization and topic samples, and the held pose only to
// odometry, localization, point cloud and UGV control. The other kinds ignore both, so their
// position, if they have one, does not follow the vehicle.
protocol::Bytes sim_sample_data(SimStreamKind kind, std::uint64_t sequence, std::uint64_t stamp_ns,
                                const SimPose* held) {
    switch (kind) {
        case SimStreamKind::odometry: {
            vantor::OdomState state;
            state.set_source_stamp_ns(stamp_ns);
            state.set_frame_id("odom");
            state.set_valid(true);
            fill_odometry(*state.mutable_odometry(), stamp_ns, held);
            return tessnet::profiles::encode(state);
        }
        case SimStreamKind::flight_control: return sim_flight_control_data(stamp_ns, false);
        case SimStreamKind::uav_control: {
            vantor::UavControlState state;
            state.set_source_stamp_ns(stamp_ns);
            state.set_command_valid(true);
            state.set_fsm_state(3);
            return tessnet::profiles::encode(state);
        }
        case SimStreamKind::localization: {
            vantor::LocalizationState state;
            state.set_localization_epoch("sim-epoch-1");
            state.set_source_sequence(sequence + 1);  // 0 means no source sequence
            state.set_source_stamp_ns(stamp_ns);
            state.set_source_id(1);
            fill_odometry(*state.mutable_local_odometry(), stamp_ns, held);
            state.set_velocity_frame_id("odom");
            // A held vehicle with no scene transform still reports its local odometry, but the
            // early return leaves out the scene frame, the transform and its valid flag, so the
            // status and the fields agree.
            if (held != nullptr && !held->scene_transform) {
                state.set_status(vantor::LOCALIZATION_TRANSFORM_UNAVAILABLE);
                state.set_reason("no map matched yet");
                return tessnet::profiles::encode(state);
            }
            state.set_status(vantor::LOCALIZATION_VALID);
            state.set_scene_frame_id("map");
            auto* scene = state.mutable_scene_from_local();
            // A circling vehicle has no held pose, so its scene offset comes from SimPose's
            // defaults.
            const SimPose origin = held != nullptr ? *held : SimPose{};
            scene->mutable_position()->set_x(origin.scene_x);
            scene->mutable_position()->set_y(origin.scene_y);
            scene->mutable_position()->set_z(origin.scene_z);
            // The scene transform turns about z only, by the same half-angle form as the vehicle's
            // own yaw.
            scene->mutable_orientation()->set_z(std::sin(origin.scene_yaw_rad / 2));
            scene->mutable_orientation()->set_w(std::cos(origin.scene_yaw_rad / 2));
            state.set_scene_transform_valid(true);
            return tessnet::profiles::encode(state);
        }
        case SimStreamKind::gimbal: {
            vantor::GimbalParams params;
            params.set_connected(true);
            params.set_yaw_rad(0.1);
            params.set_zoom(1.0);
            return tessnet::profiles::encode(params);
        }
        case SimStreamKind::uav_planning: {
            vantor::UavPlanningState state;
            state.set_task_name("sim-survey");
            state.set_total_waypoints(4);
            return tessnet::profiles::encode(state);
        }
        case SimStreamKind::mapping: return sim_mapping_data(stamp_ns, "IDLE");
        case SimStreamKind::relocalization: {
            vantor::RelocalizationStateSnapshot state;
            state.set_state("IDLE");
            state.set_source_stamp_ns(stamp_ns);
            return tessnet::profiles::encode(state);
        }
        case SimStreamKind::topic: {
            const std::string text = "sim topic sample " + std::to_string(sequence);
            return protocol::Bytes(text.begin(), text.end());
        }
        case SimStreamKind::point_cloud: return point_cloud_frame(stamp_ns, held);
        case SimStreamKind::ugv_control: return sim_ugv_control_data(stamp_ns, 0, held);
        case SimStreamKind::formation: return sim_formation_data(stamp_ns, SimFormationState{}, "");
        case SimStreamKind::odometry_topic: return sim_odometry_topic_data(stamp_ns);
        case SimStreamKind::host_system: {
            // Works on a copy, so the shared constant keeps its own stamp.
            protocol::HostSystemSample host = kSimHostSystem;
            host.source_stamp_ns = stamp_ns;
            auto encoded = protocol::encode_host_system(host);
            // A failed encoding gives an empty payload instead of an error.
            return encoded ? std::move(*encoded) : protocol::Bytes{};
        }
        case SimStreamKind::status_summary: return sim_status_summary_data(stamp_ns, false, false);
    }
    return {};
}

// Derives the phase from the formation's flags, so that callers cannot send a phase that
// contradicts them.
protocol::Bytes sim_formation_data(std::uint64_t stamp_ns, const SimFormationState& formation, const std::string& agent_id) {
    vantor::FormationState state;
    state.set_source_stamp_ns(stamp_ns);
    state.set_frame_id("map");
    state.set_agent_id(agent_id);
    // Relies on the enum's order: types numbered from FORMATION_DYNAMIC_POLYGON upwards count as
    // dynamic, so where a new type is numbered decides how it is treated here.
    const bool dynamic_type = formation.formation_type >= vantor::FORMATION_DYNAMIC_POLYGON;
    // The order matters: a formation not established is idle even if its type is dynamic or its
    // running flag is set. Once established, a dynamic type that is not running is stopped, and a
    // static type is active whatever the running flag says.
    if (!formation.established) {
        state.set_phase(vantor::FORMATION_PHASE_IDLE);
    } else if (dynamic_type && !formation.dynamic_running) {
        state.set_phase(vantor::FORMATION_PHASE_DYNAMIC_STOPPED);
    } else {
        state.set_phase(vantor::FORMATION_PHASE_ACTIVE);
    }
    state.set_formation_type(static_cast<vantor::FormationType>(formation.formation_type));
    state.set_formation_established(formation.established);
    state.set_dynamic_running(formation.dynamic_running);
    state.set_virtual_leader_target_valid(formation.leader_target_valid);
    // The target is left out altogether when it is not valid. When present it has only x and y,
    // and w = 1 makes the orientation a zero turn.
    if (formation.leader_target_valid) {
        auto* target = state.mutable_virtual_leader_target();
        target->mutable_position()->set_x(formation.leader_target_x_m);
        target->mutable_position()->set_y(formation.leader_target_y_m);
        target->mutable_orientation()->set_w(1.0);
    }
    state.set_state_sequence(formation.sequence);
    return tessnet::profiles::encode(state);
}

protocol::Bytes sim_odometry_topic_data(std::uint64_t stamp_ns) {
    // Splits the stamp into whole seconds and the rest: 1,500,000,000 ns becomes secs 1 and nsecs
    // 500000000.
    const std::uint64_t secs = stamp_ns / 1'000'000'000ULL;
    const std::uint64_t nsecs = stamp_ns % 1'000'000'000ULL;
    // The JSON is put together by hand around fixed position constants, so only the stamp changes
    // between samples, and the position follows neither the circle nor a held pose.
    const std::string text = "{\"header\":{\"stamp\":{\"secs\":" + std::to_string(secs) + ",\"nsecs\":" +
                             std::to_string(nsecs) + "},\"frame_id\":\"map\"},\"child_frame_id\":\"base_link\"," +
                             "\"pose\":{\"pose\":{\"position\":{\"x\":" + std::to_string(sim_odometry_topic_x_m) +
                             ",\"y\":" + std::to_string(sim_odometry_topic_y_m) +
                             ",\"z\":0},\"orientation\":{\"x\":0,\"y\":0,\"z\":0,\"w\":1}}}}";
    return protocol::Bytes(text.begin(), text.end());
}

// Only the stamp and status vary; the lidar entry is fixed, so a reader can compare it with known
// values.
protocol::Bytes sim_mapping_data(std::uint64_t stamp_ns, const std::string& status) {
    vantor::MappingState state;
    state.set_source_stamp_ns(stamp_ns);
    state.set_status(status);
    auto* lidar = state.add_lidars();
    lidar->set_lidar_name("lidar-front");
    lidar->set_lidar_topic("/lidar/points");
    lidar->set_imu_topic("/lidar/imu");
    lidar->set_lidar_rate_hz(10.0);
    lidar->set_imu_rate_hz(200.0);
    lidar->set_lidar_running(true);
    lidar->set_pointcloud_accumulating(false);
    // This count and the next differ on purpose of neither being derived from the other, so a
    // reader that mixes up the two fields shows a wrong number.
    lidar->set_lidar_point_num(24000);
    lidar->set_lidar_actual_count(23000);
    return tessnet::profiles::encode(state);
}

// A null held pose falls through to the circle in fill_odometry. The battery values are constants
// here and do not drain as the flight controller's do.
protocol::Bytes sim_ugv_control_data(std::uint64_t stamp_ns, std::uint32_t drive_type, const SimPose* held) {
    vantor::UgvControlState state;
    state.set_source_stamp_ns(stamp_ns);
    state.set_frame_id("odom");
    state.set_drive_type(drive_type);
    state.set_command_valid(true);
    state.set_odom_ready(true);
    state.set_fsm_state(1);
    state.set_battery_voltage_v(24.6F);
    state.set_battery_percent(76);
    fill_odometry(*state.mutable_odometry(), stamp_ns, held);
    return tessnet::profiles::encode(state);
}

// Drains one percentage point a minute from 87%: after 600 s it is 0.77, and from 5220 s (87
// minutes) on it stays at 0. A negative running time counts as 0, so the charge never starts above
// 0.87.
double sim_battery_fraction(double running_s) {
    constexpr double kStart = 0.87;
    constexpr double kPerSecond = 0.01 / 60.0;
    return std::max(0.0, kStart - std::max(0.0, running_s) * kPerSecond);
}

// Linear in the charge, so voltage and percentage always tell the same story: about 24.65 V at the
// start and 21.0 V when empty.
float sim_battery_voltage_v(double running_s) {
    return static_cast<float>(21.0 + 4.2 * sim_battery_fraction(running_s));
}

protocol::Bytes sim_flight_control_data(std::uint64_t stamp_ns, bool airborne, double running_s, bool emergency_stopped) {
    // An emergency stop overrides the caller's airborne flag before any field is set, so the
    // sample is disarmed, landed and in the ground mode, and only the control state tells it from
    // an ordinary landing.
    if (emergency_stopped) airborne = false;
    vantor::FlightControlState state;
    state.set_source_stamp_ns(stamp_ns);
    state.set_armed(airborne);
    state.set_landed(!airborne);
    state.set_battery_voltage_v(sim_battery_voltage_v(running_s));
    // Rounds to the nearest percent, where a plain cast would cut down: 0.868 gives 87, not 86.
    state.set_battery_percent(static_cast<std::uint32_t>(std::lround(sim_battery_fraction(running_s) * 100.0)));
    state.set_control_mode(airborne ? sim_flight_mode_airborne : sim_flight_mode_ground);
    state.set_control_state(emergency_stopped ? sim_control_state_emergency_stop
                            : airborne        ? sim_control_state_airborne
                                              : sim_control_state_ground);
    state.set_controller_type(static_cast<vantor::ActiveControllerType>(0));  // the position controller
    state.set_manual_override(false);
    return tessnet::profiles::encode(state);
}

// Must name the message that sim_status_summary_data encodes, as a receiver picks its decoder by
// this type.
tessnet::v2::TypeRef sim_status_summary_type() { return {"org.tessnet.telemetry", "SummarySnapshot", 1, 0}; }

// The driving flag shows only for a UGV; the other branch reports a connected flight controller
// instead. The odometry source metric is sent in both cases.
protocol::Bytes sim_status_summary_data(std::uint64_t stamp_ns, bool ugv, bool driving) {
    namespace telemetry = org::tessnet::telemetry::v1;
    telemetry::SummarySnapshot summary;
    summary.set_generated_at_ns(stamp_ns);
    // Adds a metric with its key, quality and stamp filled in and returns the value, still unset,
    // for the caller to fill. The pointer belongs to the summary, so it must not outlive it.
    const auto metric = [&](const char* key) {
        auto* m = summary.add_metrics();
        m->set_key(key);
        m->set_quality(telemetry::METRIC_VALID);
        m->set_source_timestamp_ns(stamp_ns);
        return m->mutable_value();
    };
    if (ugv) {
        metric("com.kestrane.vantor.ugv.control.state")->set_enumtoken(driving ? "velocity" : "standby");
    } else {
        metric("com.kestrane.vantor.flight_controller.connected")->set_boolvalue(true);
    }
    metric("com.kestrane.vantor.odom.source")->set_enumtoken("mocap");
    return tessnet::profiles::encode(summary);
}

}  // namespace tessnet_monitor::testing
