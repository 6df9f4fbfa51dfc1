#pragma once

// The three formation requests the operator can make of a vehicle and through it of its
// team: set a formation, set the leader target, stop a dynamic formation. The readers take
// every combination of keys; which keys a formation type needs is checked by the formation
// action, which also turns these records into protocol messages.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::operations::formation {

// The order is fixed: it is also the order in which unknown-variant errors list the values.
enum class TessnetFormationType {
    takeoff,
    land,
    static_line,
    static_polygon,
    leader,
    dynamic_polygon,
    dynamic_ring,
    dynamic_lemniscate,
};

// The formation type number of the protocol's formation messages (0 is an unknown type,
// which no request can name).
constexpr std::uint32_t protocol_formation_type(TessnetFormationType type) noexcept {
    switch (type) {
        case TessnetFormationType::takeoff:
            return 1;
        case TessnetFormationType::land:
            return 2;
        case TessnetFormationType::static_line:
            return 10;
        case TessnetFormationType::static_polygon:
            return 11;
        case TessnetFormationType::leader:
            return 12;
        case TessnetFormationType::dynamic_polygon:
            return 20;
        case TessnetFormationType::dynamic_ring:
            return 21;
        case TessnetFormationType::dynamic_lemniscate:
            return 22;
    }
    return 0;
}

struct TessnetFormationSetRequest {
    std::string vehicle_key;
    std::optional<std::string> team_id;
    TessnetFormationType formation_type = TessnetFormationType::takeoff;
    bool align_yaw_with_trajectory = false;
    std::optional<double> spacing_m;
    std::optional<double> angle_deg;
    std::optional<double> side_length_m;
    std::optional<double> radius_m;
    std::optional<double> x_scale_m;
    std::optional<double> y_scale_m;
    std::optional<double> move_speed_mps;
    std::vector<std::uint32_t> agent_slots;
    std::vector<bool> virtual_leader_slots;

    bool operator==(const TessnetFormationSetRequest&) const = default;
};

// A pose in the frame named by the record that holds it.
struct TessnetFormationPose {
    double x_m = 0.0;
    double y_m = 0.0;
    double z_m = 0.0;
    double qx = 0.0;
    double qy = 0.0;
    double qz = 0.0;
    double qw = 0.0;

    bool operator==(const TessnetFormationPose&) const = default;
};

// The two targets of a leader formation, declared outside the union so that they are
// complete (and default-constructible) where the union's variant needs them.
struct TessnetFormationFixedPoseTarget {
    std::uint64_t source_stamp_ns = 0;
    std::string frame_id;
    TessnetFormationPose pose;

    bool operator==(const TessnetFormationFixedPoseTarget&) const = default;
};

struct TessnetFormationOdomTopicTarget {
    std::uint64_t source_stamp_ns = 0;
    std::string odom_topic;

    bool operator==(const TessnetFormationOdomTopicTarget&) const = default;
};

// Where the leader of a leader formation goes: a fixed pose, or the poses of an odometry
// topic on the vehicle.
struct TessnetFormationLeaderTarget {
    using FixedPose = TessnetFormationFixedPoseTarget;
    using OdomTopic = TessnetFormationOdomTopicTarget;

    std::variant<FixedPose, OdomTopic> value;

    bool operator==(const TessnetFormationLeaderTarget&) const = default;
};

struct TessnetFormationLeaderTargetRequest {
    std::string vehicle_key;
    std::optional<std::string> team_id;
    TessnetFormationLeaderTarget target;

    bool operator==(const TessnetFormationLeaderTargetRequest&) const = default;
};

struct TessnetFormationStopRequest {
    std::string vehicle_key;

    bool operator==(const TessnetFormationStopRequest&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetFormationType>) {
    return vantor::record::enumeration<TessnetFormationType>(
        "TessnetFormationType", "takeoff", "land", "staticLine", "staticPolygon", "leader",
        "dynamicPolygon", "dynamicRing", "dynamicLemniscate");
}

constexpr auto describe(vantor::record::type_tag<TessnetFormationSetRequest>) {
    using R = TessnetFormationSetRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetFormationSetRequest", field("vehicleKey", &R::vehicle_key),
        field("teamId", &R::team_id), field("formationType", &R::formation_type),
        field("alignYawWithTrajectory", &R::align_yaw_with_trajectory).or_default(false),
        field("spacingM", &R::spacing_m), field("angleDeg", &R::angle_deg),
        field("sideLengthM", &R::side_length_m), field("radiusM", &R::radius_m),
        field("xScaleM", &R::x_scale_m), field("yScaleM", &R::y_scale_m),
        field("moveSpeedMps", &R::move_speed_mps),
        field("agentSlots", &R::agent_slots).or_default([] {
            return std::vector<std::uint32_t>{};
        }),
        field("virtualLeaderSlots", &R::virtual_leader_slots).or_default([] {
            return std::vector<bool>{};
        }));
}

constexpr auto describe(vantor::record::type_tag<TessnetFormationPose>) {
    using R = TessnetFormationPose;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetFormationPose", field("xM", &R::x_m), field("yM", &R::y_m), field("zM", &R::z_m),
        field("qx", &R::qx), field("qy", &R::qy), field("qz", &R::qz), field("qw", &R::qw));
}

constexpr auto describe(vantor::record::type_tag<TessnetFormationLeaderTarget>) {
    using F = TessnetFormationLeaderTarget::FixedPose;
    using O = TessnetFormationLeaderTarget::OdomTopic;
    using vantor::record::alternative;
    using vantor::record::field;
    return vantor::record::internally_tagged(
        "TessnetFormationLeaderTarget", "kind", &TessnetFormationLeaderTarget::value,
        alternative<F>("fixedPose", "FixedPose", field("sourceStampNs", &F::source_stamp_ns),
                       field("frameId", &F::frame_id), field("pose", &F::pose)),
        alternative<O>("odomTopic", "OdomTopic", field("sourceStampNs", &O::source_stamp_ns),
                       field("odomTopic", &O::odom_topic)));
}

constexpr auto describe(vantor::record::type_tag<TessnetFormationLeaderTargetRequest>) {
    using R = TessnetFormationLeaderTargetRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetFormationLeaderTargetRequest",
                                     field("vehicleKey", &R::vehicle_key),
                                     field("teamId", &R::team_id), field("target", &R::target));
}

constexpr auto describe(vantor::record::type_tag<TessnetFormationStopRequest>) {
    using R = TessnetFormationStopRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetFormationStopRequest",
                                     field("vehicleKey", &R::vehicle_key));
}

}  // namespace tessnet_monitor::model::types::operations::formation

VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationSetRequest);
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationLeaderTargetRequest);
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationStopRequest);
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationPose);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::operations::formation::TessnetFormationPose);
