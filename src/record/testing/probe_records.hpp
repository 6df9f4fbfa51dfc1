/*
 * Pairs sample structs with constexpr describe overloads, each picked by the type_tag of its
 * struct, that tie JSON names to member pointers. A union is a struct around one std::variant, and
 * its description gives each alternative a tag text. Descriptions nest through member types: a
 * CommandRequest leads to Command, from there to UavDirectControl, and on to DirectTarget and
 * YawTarget. Defaulted equality lets a test compare a whole value, nested ones included, with the
 * one it expects.
 */
#pragma once

// Records that exercise every kind of description the engine knows, shaped after the
// command, target and configuration records that use it, for the engine's own tests and
// fuzz target. Their names in texts are those of the records they imitate, so the expected
// texts are the system's own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "record/record.hpp"

namespace vantor::record::probe {

using record::alternative;
using record::field;

// The description links texts to enumerators by position alone, so both lists must keep the same
// order: angle is 1 and "angle" is the second text.
enum class YawMode { keep, angle, rate };
// Not parallel to the alternatives of Command: nav_goal is 7 here while UavNavGoal has variant
// index 5, and waypoint_mission and return_home have no alternative there. Convert between the two
// by name, not by index.
enum class ActionKind { takeoff, land, hover, emergency_kill, direct_control, waypoint_mission, return_home, nav_goal };

// The number is not optional, so a target in mode keep still carries one, 0.0 unless set.
struct YawTarget {
    YawMode mode = YawMode::keep;
    double value_rad = 0.0;
    bool operator==(const YawTarget&) const = default;
};

// Equality compares the doubles with ==, here and in the structs below: a NaN member makes a value
// unequal to itself, and -0.0 equals 0.0, so such cases have to be told apart in the written text.
struct WorldPosition {
    double x_m = 0, y_m = 0, z_m = 0;
    bool operator==(const WorldPosition&) const = default;
};
// Three doubles like WorldPosition, yet a type of its own, so the variant tells the two apart even
// when their numbers agree.
struct BodyPosition {
    double x_m = 0, y_m = 0, fixed_height_m = 0;
    bool operator==(const BodyPosition&) const = default;
};
struct TrajectorySetpoint {
    double x_m = 0, y_m = 0, z_m = 0, vx_mps = 0, vy_mps = 0, vz_mps = 0, ax_mps2 = 0, ay_mps2 = 0, az_mps2 = 0;
    bool operator==(const TrajectorySetpoint&) const = default;
};
struct WorldVelocity {
    double vx_mps = 0, vy_mps = 0, vz_mps = 0;
    // Optional here but a plain double in BodyPosition and BodyVelocity, so one JSON name has two
    // rules within the same union. An empty height and a height of 0.0 are different values and
    // compare unequal.
    std::optional<double> fixed_height_m;
    bool operator==(const WorldVelocity&) const = default;
};
struct BodyVelocity {
    double vx_mps = 0, vy_mps = 0, fixed_height_m = 0;
    bool operator==(const BodyVelocity&) const = default;
};
struct DirectTarget {
    // A default target holds the first alternative, a WorldPosition of zeros. The description
    // lists the alternatives in this same order; keep them in step, since a union's buffer lets a
    // tag name its variant by position.
    std::variant<WorldPosition, BodyPosition, TrajectorySetpoint, WorldVelocity, BodyVelocity> value;
    bool operator==(const DirectTarget&) const = default;
};

struct Takeoff {
    double takeoff_relative_height_m = 0, takeoff_max_velocity_mps = 0;
    bool operator==(const Takeoff&) const = default;
};
struct Land {
    double land_max_velocity_mps = 0;
    bool operator==(const Land&) const = default;
};
// Has no members, so two of them are equal whatever happens, and the tag is all that its JSON form
// has to say.
struct Hover {
    bool operator==(const Hover&) const = default;
};
struct EmergencyKill {
    // False by default, so a value built without touching this member is unconfirmed.
    bool confirmed = false;
    bool operator==(const EmergencyKill&) const = default;
};
struct UavDirectControl {
    // A union inside an alternative of another union: the command and its target both use the tag
    // key "kind", and only the nesting of the objects keeps the two apart.
    DirectTarget target;
    YawTarget yaw;
    std::uint32_t lease_ms = 0;
    // Empty and 0 are distinct. It is written as a plain JSON number, unlike the 64-bit counts of
    // Report.
    std::optional<std::uint64_t> correlation_id;
    std::optional<std::string> expected_controller_frame_id;
    bool operator==(const UavDirectControl&) const = default;
};
struct UavNavGoal {
    double x_m = 0, y_m = 0, z_m = 0, yaw_rad = 0;
    std::optional<std::string> expected_controller_frame_id;
    bool operator==(const UavNavGoal&) const = default;
};
struct CancelUavAction {
    // An enumeration held by a union's alternative, the counterpart of the one YawRequest holds in
    // a plain record.
    ActionKind action_kind = ActionKind::takeoff;
    std::optional<std::uint64_t> correlation_id;
    bool operator==(const CancelUavAction&) const = default;
};
struct GimbalRate {
    // Signed, so the range runs from -2147483648 to 2147483647 and negative input is valid, unlike
    // for lease_ms.
    std::int32_t yaw_control = 0, pitch_control = 0;
    std::optional<std::uint64_t> correlation_id;
    bool operator==(const GimbalRate&) const = default;
};
struct GimbalZoomAbsolute {
    double zoom = 0;
    bool operator==(const GimbalZoomAbsolute&) const = default;
};
// The only member is optional, so a value may hold nothing beyond its type.
struct CancelGimbalRate {
    std::optional<std::uint64_t> correlation_id;
    bool operator==(const CancelGimbalRate&) const = default;
};
struct Command {
    // A default command is a Takeoff with both numbers 0, as the variant starts with its first
    // alternative.
    std::variant<Takeoff, Land, Hover, EmergencyKill, UavDirectControl, UavNavGoal, CancelUavAction,
                 GimbalRate, GimbalZoomAbsolute, CancelGimbalRate>
        value;
    bool operator==(const Command&) const = default;
};

// The gateway's vehicle command body.
struct CommandRequest {
    std::string vehicle_key;
    Command command;
    bool operator==(const CommandRequest&) const = default;
};

// A plain record holding an enumeration, read outside any union's buffer.
struct YawRequest {
    YawTarget yaw;
    bool operator==(const YawRequest&) const = default;
};

struct Waypoint {
    double x_m = 0, y_m = 0;
    bool operator==(const Waypoint&) const = default;
};
struct Mission {
    // An array of records: a fault in one waypoint has to be located by its index as well as its
    // key.
    std::vector<Waypoint> waypoints;
    std::string task_name;
    bool operator==(const Mission&) const = default;
};

// Defaults among required keys, as the monitor configuration has them.
struct MonitorConfig {
    std::string remote_ip;
    // Sixteen bits hold at most 65535, while the agent ids below reach 4294967295, so the integer
    // fields of this record differ in their upper bound.
    std::uint16_t remote_tcp_port = 0, udp_bind_port = 0, udp_target_port = 0, tcp_listen_port = 0;
    // Zero here is only what a default-constructed struct holds; the 1001 used for an absent key
    // stands in the description, as does the "uav" of agent_type.
    std::uint32_t ground_station_agent_id = 0;
    std::string agent_type;
    std::uint32_t agent_id = 0;
    std::string node_name;
    std::string shared_secret;
    bool operator==(const MonitorConfig&) const = default;
};

// A record that refuses unknown keys, as the team goal does.
struct StrictGoal {
    std::string team_id;
    std::int64_t source_stamp_ns = 0;
    bool operator==(const StrictGoal&) const = default;
};

// Output shapes: a map, a single-precision float, a decimal-text count, a nested union.
struct Report {
    // std::map iterates in key order, so entries come out sorted and not as they were inserted:
    // "b" added before "a" is still visited second.
    std::map<std::string, std::string> attributes;
    // Exercises the sinks' float32 call, the one case where a value tree holds a widened number.
    float rate_hz = 0;
    double ratio = 0;
    std::uint64_t source_stamp_ns = 0;
    std::optional<std::uint64_t> epoch_ns;
    // Elements range from -128 to 127.
    std::vector<std::int8_t> levels;
    Command last;
    bool operator==(const Report&) const = default;
};

// A value tagged beside its payload, as configuration values are.
struct ConfigValue {
    // monostate stands last, so a default ConfigValue holds false and not the unset state.
    std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>, std::vector<double>,
                 std::monostate>
        value;
    bool operator==(const ConfigValue&) const = default;
};
struct ConfigFieldValue {
    std::string path;
    ConfigValue value;
    bool operator==(const ConfigFieldValue&) const = default;
};

// Naming ConfigValue in the tag's type makes this namespace an associated one, so an unqualified
// describe call finds the overload from elsewhere; keep descriptions in the namespace of their
// types.
constexpr auto describe(type_tag<ConfigValue>) {
    // The kind decides the type, not the look of the payload: 5 under "value" is an integer with
    // kind "int64" and a floating-point number with kind "double". The last entry is a unit and
    // has no payload to give.
    return adjacently_tagged("TessnetConfigValue", "kind", "value", &ConfigValue::value,
                             payload<bool>("bool", "Bool"), payload<std::int64_t>("int64", "Int64"),
                             payload<double>("double", "Double"), payload<std::string>("string", "String"),
                             payload<std::vector<std::string>>("stringList", "StringList"),
                             payload<std::vector<double>>("doubleList", "DoubleList"),
                             unit_payload<std::monostate>("unset", "Unset"));
}
// The payload ends up two levels down, under "value" within "value", because the union is an
// object with a key of that name too.
constexpr auto describe(type_tag<ConfigFieldValue>) {
    return record<ConfigFieldValue>("TessnetConfigFieldValue", field("path", &ConfigFieldValue::path),
                                    field("value", &ConfigFieldValue::value));
}
constexpr auto describe(type_tag<YawMode>) {
    return enumeration<YawMode>("TessnetUavYawMode", "keep", "angle", "rate");
}
// Two of these texts differ from the matching command tags: "directControl" and "navGoal" here,
// "uavDirectControl" and "uavNavGoal" in Command.
constexpr auto describe(type_tag<ActionKind>) {
    return enumeration<ActionKind>("TessnetUavActionKind", "takeoff", "land", "hover", "emergencyKill",
                                   "directControl", "waypointMission", "returnHome", "navGoal");
}
// Field order matters beyond the look of the output: a source may give a record as an array, where
// position replaces the key, so "angle" then 1.5 fills mode and then valueRad.
constexpr auto describe(type_tag<YawTarget>) {
    return record<YawTarget>("TessnetUavYawTarget", field("mode", &YawTarget::mode),
                             field("valueRad", &YawTarget::value_rad));
}
constexpr auto describe(type_tag<DirectTarget>) {
    using T = TrajectorySetpoint;
    // The tag shares one object with the fields, as in a kind of "bodyPosition" beside xM, yM and
    // fixedHeightM, so no alternative may have a field called "kind". Several alternatives share
    // field names, which leaves the tag alone to choose. The optional fixedHeightM uses the same
    // field() call as the rest; its member type is what sets it apart.
    return internally_tagged(
        "TessnetUavDirectTarget", "kind", &DirectTarget::value,
        alternative<WorldPosition>("worldPosition", "WorldPosition", field("xM", &WorldPosition::x_m),
                                   field("yM", &WorldPosition::y_m), field("zM", &WorldPosition::z_m)),
        alternative<BodyPosition>("bodyPosition", "BodyPosition", field("xM", &BodyPosition::x_m),
                                  field("yM", &BodyPosition::y_m),
                                  field("fixedHeightM", &BodyPosition::fixed_height_m)),
        alternative<T>("trajectorySetpoint", "TrajectorySetpoint", field("xM", &T::x_m), field("yM", &T::y_m),
                       field("zM", &T::z_m), field("vxMps", &T::vx_mps), field("vyMps", &T::vy_mps),
                       field("vzMps", &T::vz_mps), field("axMps2", &T::ax_mps2),
                       field("ayMps2", &T::ay_mps2), field("azMps2", &T::az_mps2)),
        alternative<WorldVelocity>("worldVelocity", "WorldVelocity", field("vxMps", &WorldVelocity::vx_mps),
                                   field("vyMps", &WorldVelocity::vy_mps),
                                   field("vzMps", &WorldVelocity::vz_mps),
                                   field("fixedHeightM", &WorldVelocity::fixed_height_m)),
        alternative<BodyVelocity>("bodyVelocity", "BodyVelocity", field("vxMps", &BodyVelocity::vx_mps),
                                  field("vyMps", &BodyVelocity::vy_mps),
                                  field("fixedHeightM", &BodyVelocity::fixed_height_m)));
}
constexpr auto describe(type_tag<Command>) {
    using D = UavDirectControl;
    using N = UavNavGoal;
    using C = CancelUavAction;
    using G = GimbalRate;
    // An alternative without fields, such as Hover, passes just its type and names. The nested
    // target, yaw and actionKind need no special call either, since their own describe overloads
    // cover them.
    return internally_tagged(
        "TessnetMonitorCommand", "kind", &Command::value,
        alternative<Takeoff>("takeoff", "Takeoff", field("takeoffRelativeHeightM", &Takeoff::takeoff_relative_height_m),
                             field("takeoffMaxVelocityMps", &Takeoff::takeoff_max_velocity_mps)),
        alternative<Land>("land", "Land", field("landMaxVelocityMps", &Land::land_max_velocity_mps)),
        alternative<Hover>("hover", "Hover"),
        alternative<EmergencyKill>("emergencyKill", "EmergencyKill", field("confirmed", &EmergencyKill::confirmed)),
        alternative<D>("uavDirectControl", "UavDirectControl", field("target", &D::target), field("yaw", &D::yaw),
                       field("leaseMs", &D::lease_ms), field("correlationId", &D::correlation_id),
                       field("expectedControllerFrameId", &D::expected_controller_frame_id)),
        alternative<N>("uavNavGoal", "UavNavGoal", field("xM", &N::x_m), field("yM", &N::y_m), field("zM", &N::z_m),
                       field("yawRad", &N::yaw_rad),
                       field("expectedControllerFrameId", &N::expected_controller_frame_id)),
        alternative<C>("cancelUavAction", "CancelUavAction", field("actionKind", &C::action_kind),
                       field("correlationId", &C::correlation_id)),
        alternative<G>("gimbalRate", "GimbalRate", field("yawControl", &G::yaw_control),
                       field("pitchControl", &G::pitch_control), field("correlationId", &G::correlation_id)),
        alternative<GimbalZoomAbsolute>("gimbalZoomAbsolute", "GimbalZoomAbsolute",
                                        field("zoom", &GimbalZoomAbsolute::zoom)),
        alternative<CancelGimbalRate>("cancelGimbalRate", "CancelGimbalRate",
                                      field("correlationId", &CancelGimbalRate::correlation_id)));
}
constexpr auto describe(type_tag<CommandRequest>) {
    return record<CommandRequest>("TessnetVehicleCommandRequest",
                                  field("vehicleKey", &CommandRequest::vehicle_key),
                                  field("command", &CommandRequest::command));
}
constexpr auto describe(type_tag<YawRequest>) {
    return record<YawRequest>("YawRequest", field("yaw", &YawRequest::yaw));
}
constexpr auto describe(type_tag<Waypoint>) {
    return record<Waypoint>("TessnetUgvWaypoint", field("xM", &Waypoint::x_m), field("yM", &Waypoint::y_m));
}
constexpr auto describe(type_tag<Mission>) {
    return record<Mission>("TessnetUgvWaypointMissionRequest", field("waypoints", &Mission::waypoints),
                           field("taskName", &Mission::task_name));
}
constexpr auto describe(type_tag<MonitorConfig>) {
    using M = MonitorConfig;
    return record<M>("TessnetMonitorConfig", field("remoteIp", &M::remote_ip),
                     field("remoteTcpPort", &M::remote_tcp_port), field("udpBindPort", &M::udp_bind_port),
                     field("udpTargetPort", &M::udp_target_port), field("tcpListenPort", &M::tcp_listen_port),
                     field("groundStationAgentId", &M::ground_station_agent_id).or_default(1001u),
                     field("agentType", &M::agent_type).or_default([] { return "uav"; }),
                     field("agentId", &M::agent_id), field("nodeName", &M::node_name),
                     field("sharedSecret", &M::shared_secret));
}
constexpr auto describe(type_tag<StrictGoal>) {
    // The refusal is set on the record as a whole, after its fields. Its sourceStampNs is a JSON
    // number, whereas the field of the same name in Report is text.
    return record<StrictGoal>("TessnetTeamGoalRequest", field("teamId", &StrictGoal::team_id),
                              field("sourceStampNs", &StrictGoal::source_stamp_ns))
        .refusing_unknown_fields();
}
constexpr auto describe(type_tag<Report>) {
    // Decimal text keeps every digit for readers that hold numbers as doubles, where
    // 9007199254740993 would turn into 9007199254740992. The setting works on a plain count and on
    // an optional one alike, and it belongs to the field, not to the member's type.
    return record<Report>("Report", field("attributes", &Report::attributes), field("rateHz", &Report::rate_hz),
                          field("ratio", &Report::ratio),
                          field("sourceStampNs", &Report::source_stamp_ns).written_as_decimal_text(),
                          field("epochNs", &Report::epoch_ns).written_as_decimal_text(),
                          field("levels", &Report::levels), field("last", &Report::last));
}

}  // namespace vantor::record::probe
