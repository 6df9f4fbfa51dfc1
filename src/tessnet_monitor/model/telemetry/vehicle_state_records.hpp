/*
 * Defines four plain snapshots and, for each, a describe overload that ties the written keys to
 * the members. The overloads stand in the snapshots' own namespace, where argument-dependent
 * lookup on type_tag finds them. Keys are written in the order they are listed, and a member
 * missing from the list is not written. The EXTERN_WRITERS lines at the end are matched by
 * INSTANTIATE_WRITERS lines in telemetry_records.cpp, so a new record needs both.
 */
#pragma once

// What a vehicle reports of its flight controller, its UAV or UGV motion controller and
// its camera gimbal. The small numbers are the vehicle's own codes, cut to their low 8 bits
// where the vehicle sends 32; the console names them. Written only.

#include <cstdint>
#include <string>

#include "record/record.hpp"

namespace tessnet_monitor::model {

// The defaults are real values, not markers for "unknown": a snapshot that was not filled in reads
// as disarmed, not landed and at 0 volts. A null voltage in the output means that a non-finite
// number was stored.
struct TessnetFlightControlStateSnapshot {
    bool armed = false;
    bool landed = false;
    std::uint8_t control_mode = 0;
    std::uint8_t control_state = 0;
    float battery_voltage_v = 0;
    // Holds 0 to 255 only, where the UGV record has 32 bits for the same key.
    std::uint8_t battery_percent = 0;
    bool manual_override = false;
    std::uint8_t controller_type = 0;
    std::uint64_t source_stamp_ns = 0;
    std::uint64_t received_at_ms = 0;

    // Compares each member, the receipt time included, so two reports of the same state received
    // at different times are unequal. A NaN voltage makes a snapshot unequal even to its own copy.
    bool operator==(const TessnetFlightControlStateSnapshot&) const = default;
};

// Has neither a battery nor a source stamp, unlike the UGV record; the receipt time is the only
// time it carries.
struct TessnetUavControlStateSnapshot {
    std::string entity_uid;  // the vehicle the state was attributed to (set by the projection)
    std::uint8_t fsm_state = 0;
    bool command_valid = false;
    std::uint8_t active_control_cmd = 0;
    std::string diagnostic;
    std::uint64_t received_at_ms = 0;

    bool operator==(const TessnetUavControlStateSnapshot&) const = default;
};

// Adds battery, odometry readiness and a source stamp to what a controller reports. The stamp is
// in nanoseconds and the receipt time in milliseconds, so the two cannot be compared without
// scaling.
struct TessnetUgvControlStateSnapshot {
    std::string entity_uid;
    std::uint8_t drive_type = 0;
    bool odom_ready = false;
    std::uint8_t control_state = 0;
    std::string detail;
    float battery_voltage_v = 0;
    std::uint32_t battery_percent = 0;  // not cut: a UGV reports it whole
    std::uint64_t source_stamp_ns = 0;
    std::uint64_t received_at_ms = 0;

    bool operator==(const TessnetUgvControlStateSnapshot&) const = default;
};

// Angles, rates and zoom are doubles, so they are written with double precision and not in the
// shortest form of a single. There is no entity uid: the snapshot itself does not say which
// vehicle it belongs to.
struct TessnetGimbalStateSnapshot {
    bool connected = false;
    double yaw_rad = 0, pitch_rad = 0, roll_rad = 0;
    double yaw_rate_rad_s = 0, pitch_rate_rad_s = 0, roll_rate_rad_s = 0;
    double zoom = 0;
    std::uint64_t received_at_ms = 0;

    bool operator==(const TessnetGimbalStateSnapshot&) const = default;
};

// The stamp is the one field with a modifier: it goes out as a quoted decimal string, so that a
// reader which keeps numbers as doubles does not round it. Keys are part of the written form, so a
// member can be renamed freely but its key cannot.
constexpr auto describe(vantor::record::type_tag<TessnetFlightControlStateSnapshot>) {
    using R = TessnetFlightControlStateSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetFlightControlStateSnapshot", field("armed", &R::armed), field("landed", &R::landed),
        field("controlMode", &R::control_mode), field("controlState", &R::control_state),
        field("batteryVoltageV", &R::battery_voltage_v), field("batteryPercent", &R::battery_percent),
        field("manualOverride", &R::manual_override), field("controllerType", &R::controller_type),
        field("sourceStampNs", &R::source_stamp_ns).written_as_decimal_text(),
        field("receivedAtMs", &R::received_at_ms));
}

constexpr auto describe(vantor::record::type_tag<TessnetUavControlStateSnapshot>) {
    using R = TessnetUavControlStateSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetUavControlStateSnapshot", field("entityUid", &R::entity_uid), field("fsmState", &R::fsm_state),
        field("commandValid", &R::command_valid), field("activeControlCmd", &R::active_control_cmd),
        field("diagnostic", &R::diagnostic), field("receivedAtMs", &R::received_at_ms));
}

// Lists the members in declaration order. batteryPercent and batteryVoltageV use the same keys as
// the flight controller record but stand in the opposite place, after the detail text.
constexpr auto describe(vantor::record::type_tag<TessnetUgvControlStateSnapshot>) {
    using R = TessnetUgvControlStateSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetUgvControlStateSnapshot", field("entityUid", &R::entity_uid), field("driveType", &R::drive_type),
        field("odomReady", &R::odom_ready), field("controlState", &R::control_state),
        field("detail", &R::detail), field("batteryVoltageV", &R::battery_voltage_v),
        field("batteryPercent", &R::battery_percent),
        field("sourceStampNs", &R::source_stamp_ns).written_as_decimal_text(),
        field("receivedAtMs", &R::received_at_ms));
}

constexpr auto describe(vantor::record::type_tag<TessnetGimbalStateSnapshot>) {
    using R = TessnetGimbalStateSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetGimbalStateSnapshot", field("connected", &R::connected), field("yawRad", &R::yaw_rad),
        field("pitchRad", &R::pitch_rad), field("rollRad", &R::roll_rad),
        field("yawRateRadS", &R::yaw_rate_rad_s), field("pitchRateRadS", &R::pitch_rate_rad_s),
        field("rollRateRadS", &R::roll_rate_rad_s), field("zoom", &R::zoom),
        field("receivedAtMs", &R::received_at_ms));
}

}  // namespace tessnet_monitor::model

VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetFlightControlStateSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetUavControlStateSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetUgvControlStateSnapshot);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetGimbalStateSnapshot);
