/*
 * Plain value records for a vehicle's pose and general telemetry, each paired with a constexpr
 * describe overload that lists its JSON keys. The writer picks an overload by its type_tag
 * argument, and a snapshot's orientation is written through the quaternion's own description.
 * Members hold data only and check nothing, so ranges and finite numbers are up to the code that
 * fills them. A new member needs an entry in describe as well, or it takes part in equality but
 * never reaches the output.
 */
#pragma once

// What a vehicle reports of its pose: the attitude quaternion, the odometry snapshot the
// localization context produces, and the general telemetry block. Written only.

#include <cstdint>
#include <optional>
#include <string>

#include "record/record.hpp"

namespace tessnet_monitor::model {

// A default value is all zeros, which is no rotation: the identity would need w = 1. Nothing here
// normalizes, so the four parts are written just as the builder set them.
struct TessnetQuaternion {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    // Floats are compared exactly, with no tolerance, and a NaN part makes a value unequal even to
    // itself.
    bool operator==(const TessnetQuaternion&) const = default;
};

// A pose with velocities; double-precision inputs are narrowed by whoever builds it.
struct TessnetLocalOdomSnapshot {
    std::uint32_t source_id = 0;
    std::uint64_t source_stamp_ms = 0;  // the vehicle's nanosecond stamp, whole milliseconds
    std::string frame_id;
    std::string child_frame_id;
    // A float carries 24 significant bits, so precision falls with distance: around 100000 m
    // neighbouring values lie about 0.008 m apart.
    float x_m = 0, y_m = 0, z_m = 0;
    TessnetQuaternion orientation;
    float vx_mps = 0, vy_mps = 0, vz_mps = 0;
    float angular_x_radps = 0, angular_y_radps = 0, angular_z_radps = 0;
    std::uint64_t received_at_ms = 0;

    // The receive time counts too, so two equal poses received at different milliseconds compare
    // unequal.
    bool operator==(const TessnetLocalOdomSnapshot&) const = default;
};

// Only the optional members can say that a reading is absent. The others start at zero, false or
// empty, and that default is written out like a real reading.
struct TessnetVehicleTelemetry {
    std::uint32_t source_id = 0;
    std::string pose_source;
    std::optional<std::string> navigation_frame_id;  // left out when none
    bool connected = false;
    bool armed = false;
    std::string flight_mode;
    std::uint8_t system_status = 0;
    std::uint8_t landed_state = 0;
    float x_m = 0, y_m = 0, z_m = 0;
    float vx_mps = 0, vy_mps = 0, vz_mps = 0;
    float yaw_rad = 0;
    // None is written as null here, as the key is not marked omitted_when_none;
    // navigation_frame_id is the one member whose key disappears.
    std::optional<TessnetQuaternion> local_orientation;
    float target_x_m = 0, target_y_m = 0, target_z_m = 0;
    float target_yaw_rad = 0;
    // The target numbers are written whether or not this is set, so a reader must test it first;
    // otherwise an unset target looks like one at the origin.
    bool target_valid = false;
    float battery_percent = 0;
    // Optional, so that a missing reading (null) stays distinct from a measured 0 V.
    std::optional<float> battery_voltage_v;
    std::optional<float> battery_current_a;
    std::uint64_t received_at_ms = 0;

    bool operator==(const TessnetVehicleTelemetry&) const = default;
};

// Found by argument-dependent lookup through the type in the tag, so each overload must stay in
// the same namespace as its record.
constexpr auto describe(vantor::record::type_tag<TessnetQuaternion>) {
    using R = TessnetQuaternion;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetQuaternion", field("x", &R::x), field("y", &R::y),
                                     field("z", &R::z), field("w", &R::w));
}

constexpr auto describe(vantor::record::type_tag<TessnetLocalOdomSnapshot>) {
    using R = TessnetLocalOdomSnapshot;
    using vantor::record::field;
    // Each key is tied to its member by hand. Two members of the same type, such as y_m and z_m,
    // could be swapped here and still compile.
    return vantor::record::record<R>(
        "TessnetLocalOdomSnapshot", field("sourceId", &R::source_id), field("sourceStampMs", &R::source_stamp_ms),
        field("frameId", &R::frame_id), field("childFrameId", &R::child_frame_id), field("xM", &R::x_m),
        field("yM", &R::y_m), field("zM", &R::z_m), field("orientation", &R::orientation),
        field("vxMps", &R::vx_mps), field("vyMps", &R::vy_mps), field("vzMps", &R::vz_mps),
        field("angularXRadps", &R::angular_x_radps), field("angularYRadps", &R::angular_y_radps),
        field("angularZRadps", &R::angular_z_radps), field("receivedAtMs", &R::received_at_ms));
}

constexpr auto describe(vantor::record::type_tag<TessnetVehicleTelemetry>) {
    using R = TessnetVehicleTelemetry;
    using vantor::record::field;
    // The keys are what readers of the JSON see, so renaming a member is harmless while changing a
    // string here changes the output.
    return vantor::record::record<R>(
        "TessnetVehicleTelemetry", field("sourceId", &R::source_id), field("poseSource", &R::pose_source),
        field("navigationFrameId", &R::navigation_frame_id).omitted_when_none(),
        field("connected", &R::connected), field("armed", &R::armed), field("flightMode", &R::flight_mode),
        field("systemStatus", &R::system_status), field("landedState", &R::landed_state),
        field("xM", &R::x_m), field("yM", &R::y_m), field("zM", &R::z_m), field("vxMps", &R::vx_mps),
        field("vyMps", &R::vy_mps), field("vzMps", &R::vz_mps), field("yawRad", &R::yaw_rad),
        field("localOrientation", &R::local_orientation), field("targetXM", &R::target_x_m),
        field("targetYM", &R::target_y_m), field("targetZM", &R::target_z_m),
        field("targetYawRad", &R::target_yaw_rad), field("targetValid", &R::target_valid),
        field("batteryPercent", &R::battery_percent), field("batteryVoltageV", &R::battery_voltage_v),
        field("batteryCurrentA", &R::battery_current_a), field("receivedAtMs", &R::received_at_ms));
}

}  // namespace tessnet_monitor::model

// These stand outside the namespace, after the describe overloads, and so name each type in full.
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetQuaternion);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetLocalOdomSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetVehicleTelemetry);
