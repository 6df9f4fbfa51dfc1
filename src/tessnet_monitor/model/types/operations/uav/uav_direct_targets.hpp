#pragma once

// What a UAV does under direct control: the set-point, the heading behaviour meanwhile,
// and which running UAV action a cancel names. Read only inside a vehicle command, so
// always from the command's buffer (a target's tag may there give its variant's
// position); never written. Ranges and finiteness are checked where the goal is built.

#include <optional>
#include <variant>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::operations {

// Positions 0, 1, 2 are what the goal's yaw mode carries.
enum class TessnetUavYawMode { keep, angle, rate };

struct TessnetUavYawTarget {
    TessnetUavYawMode mode = TessnetUavYawMode::keep;
    double value_rad = 0.0;  // an angle, or a rate in radians per second, per mode

    bool operator==(const TessnetUavYawTarget&) const = default;
};

// The UAV action a cancel is aimed at, in the order of the goal types it names.
enum class TessnetUavActionKind {
    takeoff,
    land,
    hover,
    emergency_kill,
    direct_control,
    waypoint_mission,
    return_home,
    nav_goal,  // read, but a published nav goal cannot be cancelled
};

// The variants of TessnetUavDirectTarget, named through it (TessnetUavDirectTarget::WorldPosition).
namespace uav_direct_target {
struct WorldPosition {
    double x_m = 0.0, y_m = 0.0, z_m = 0.0;
    bool operator==(const WorldPosition&) const = default;
};
struct BodyPosition {
    double x_m = 0.0, y_m = 0.0, fixed_height_m = 0.0;
    bool operator==(const BodyPosition&) const = default;
};
struct TrajectorySetpoint {
    double x_m = 0.0, y_m = 0.0, z_m = 0.0;
    double vx_mps = 0.0, vy_mps = 0.0, vz_mps = 0.0;
    double ax_mps2 = 0.0, ay_mps2 = 0.0, az_mps2 = 0.0;
    bool operator==(const TrajectorySetpoint&) const = default;
};
struct WorldVelocity {
    double vx_mps = 0.0, vy_mps = 0.0, vz_mps = 0.0;
    std::optional<double> fixed_height_m;  // given: the goal locks this height
    bool operator==(const WorldVelocity&) const = default;
};
struct BodyVelocity {
    double vx_mps = 0.0, vy_mps = 0.0, fixed_height_m = 0.0;
    bool operator==(const BodyVelocity&) const = default;
};

}  // namespace uav_direct_target

// World-frame variants are sent in the controller's navigation frame; body-frame ones carry
// no frame. The protocol numbers the five targets 1 to 5 in this order.
struct TessnetUavDirectTarget {
    using WorldPosition = uav_direct_target::WorldPosition;
    using BodyPosition = uav_direct_target::BodyPosition;
    using TrajectorySetpoint = uav_direct_target::TrajectorySetpoint;
    using WorldVelocity = uav_direct_target::WorldVelocity;
    using BodyVelocity = uav_direct_target::BodyVelocity;

    std::variant<WorldPosition, BodyPosition, TrajectorySetpoint, WorldVelocity, BodyVelocity>
        value;

    bool operator==(const TessnetUavDirectTarget&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetUavYawMode>) {
    return vantor::record::enumeration<TessnetUavYawMode>("TessnetUavYawMode", "keep", "angle",
                                                          "rate");
}

constexpr auto describe(vantor::record::type_tag<TessnetUavActionKind>) {
    return vantor::record::enumeration<TessnetUavActionKind>(
        "TessnetUavActionKind", "takeoff", "land", "hover", "emergencyKill", "directControl",
        "waypointMission", "returnHome", "navGoal");
}

constexpr auto describe(vantor::record::type_tag<TessnetUavYawTarget>) {
    using R = TessnetUavYawTarget;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetUavYawTarget", field("mode", &R::mode),
                                     field("valueRad", &R::value_rad));
}

constexpr auto describe(vantor::record::type_tag<TessnetUavDirectTarget>) {
    using T = TessnetUavDirectTarget;
    using WP = T::WorldPosition;
    using BP = T::BodyPosition;
    using TS = T::TrajectorySetpoint;
    using WV = T::WorldVelocity;
    using BV = T::BodyVelocity;
    using vantor::record::alternative;
    using vantor::record::field;
    return vantor::record::internally_tagged(
        "TessnetUavDirectTarget", "kind", &T::value,
        alternative<WP>("worldPosition", "WorldPosition", field("xM", &WP::x_m),
                        field("yM", &WP::y_m), field("zM", &WP::z_m)),
        alternative<BP>("bodyPosition", "BodyPosition", field("xM", &BP::x_m),
                        field("yM", &BP::y_m), field("fixedHeightM", &BP::fixed_height_m)),
        alternative<TS>("trajectorySetpoint", "TrajectorySetpoint", field("xM", &TS::x_m),
                        field("yM", &TS::y_m), field("zM", &TS::z_m), field("vxMps", &TS::vx_mps),
                        field("vyMps", &TS::vy_mps), field("vzMps", &TS::vz_mps),
                        field("axMps2", &TS::ax_mps2), field("ayMps2", &TS::ay_mps2),
                        field("azMps2", &TS::az_mps2)),
        alternative<WV>("worldVelocity", "WorldVelocity", field("vxMps", &WV::vx_mps),
                        field("vyMps", &WV::vy_mps), field("vzMps", &WV::vz_mps),
                        field("fixedHeightM", &WV::fixed_height_m)),
        alternative<BV>("bodyVelocity", "BodyVelocity", field("vxMps", &BV::vx_mps),
                        field("vyMps", &BV::vy_mps), field("fixedHeightM", &BV::fixed_height_m)));
}

}  // namespace tessnet_monitor::model::types::operations
