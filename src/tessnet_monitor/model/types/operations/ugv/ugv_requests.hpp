#pragma once

// The operator's UGV motion requests: the vehicle's key followed by exactly the keys of
// the command variant of the same name, which the desktop command or route builds from
// them. Read from the "request" argument, a value or a body; never written.

#include <cstdint>
#include <optional>
#include <string>

#include "record/record.hpp"
#include "tessnet_monitor/model/types/operations/ugv/ugv_targets.hpp"

namespace tessnet_monitor::model::types::operations {

// Heading at a move-point goal.
enum class TessnetUgvYawMode { keep, set };

// The UGV action a cancel is aimed at; hold has no cancel, and the planning actions have
// their own kind.
enum class TessnetUgvActionKind { move_point, velocity };

struct TessnetUgvYawTarget {
    TessnetUgvYawMode mode = TessnetUgvYawMode::keep;
    double value_rad = 0.0;  // required even when the heading is kept

    bool operator==(const TessnetUgvYawTarget&) const = default;
};

// An expected controller frame that is present and not empty must match the vehicle's
// current navigation frame when the command is sent; absent or empty skips the check.
struct TessnetUgvMovePointRequest {
    std::string vehicle_key;
    TessnetUgvMovePointTarget target;
    TessnetUgvYawTarget yaw;
    std::optional<std::string> expected_controller_frame_id;

    bool operator==(const TessnetUgvMovePointRequest&) const = default;
};

struct TessnetUgvVelocityRequest {
    std::string vehicle_key;
    TessnetUgvVelocityTarget target;
    std::uint32_t lease_ms = 0;
    std::optional<std::uint64_t> correlation_id;
    std::optional<std::string> expected_controller_frame_id;

    bool operator==(const TessnetUgvVelocityRequest&) const = default;
};

struct TessnetUgvHoldRequest {
    std::string vehicle_key;

    bool operator==(const TessnetUgvHoldRequest&) const = default;
};

// The goal in the controller's navigation frame.
struct TessnetUgvNavGoalRequest {
    std::string vehicle_key;
    double x_m = 0.0;
    double y_m = 0.0;
    double yaw_rad = 0.0;
    std::optional<std::string> expected_controller_frame_id;

    bool operator==(const TessnetUgvNavGoalRequest&) const = default;
};

// The identifier is the cancelled action's root action id; none or 0 is refused when the
// cancel is built, not here.
struct TessnetCancelUgvActionRequest {
    std::string vehicle_key;
    TessnetUgvActionKind action_kind = TessnetUgvActionKind::move_point;
    std::optional<std::uint64_t> correlation_id;

    bool operator==(const TessnetCancelUgvActionRequest&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetUgvYawMode>) {
    return vantor::record::enumeration<TessnetUgvYawMode>("TessnetUgvYawMode", "keep", "set");
}

constexpr auto describe(vantor::record::type_tag<TessnetUgvActionKind>) {
    return vantor::record::enumeration<TessnetUgvActionKind>("TessnetUgvActionKind", "movePoint",
                                                             "velocity");
}

constexpr auto describe(vantor::record::type_tag<TessnetUgvYawTarget>) {
    using R = TessnetUgvYawTarget;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetUgvYawTarget", field("mode", &R::mode),
                                     field("valueRad", &R::value_rad));
}

constexpr auto describe(vantor::record::type_tag<TessnetUgvMovePointRequest>) {
    using R = TessnetUgvMovePointRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetUgvMovePointRequest", field("vehicleKey", &R::vehicle_key),
        field("target", &R::target), field("yaw", &R::yaw),
        field("expectedControllerFrameId", &R::expected_controller_frame_id));
}

constexpr auto describe(vantor::record::type_tag<TessnetUgvVelocityRequest>) {
    using R = TessnetUgvVelocityRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetUgvVelocityRequest", field("vehicleKey", &R::vehicle_key),
        field("target", &R::target), field("leaseMs", &R::lease_ms),
        field("correlationId", &R::correlation_id),
        field("expectedControllerFrameId", &R::expected_controller_frame_id));
}

constexpr auto describe(vantor::record::type_tag<TessnetUgvHoldRequest>) {
    using R = TessnetUgvHoldRequest;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetUgvHoldRequest", field("vehicleKey", &R::vehicle_key));
}

constexpr auto describe(vantor::record::type_tag<TessnetUgvNavGoalRequest>) {
    using R = TessnetUgvNavGoalRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetUgvNavGoalRequest", field("vehicleKey", &R::vehicle_key), field("xM", &R::x_m),
        field("yM", &R::y_m), field("yawRad", &R::yaw_rad),
        field("expectedControllerFrameId", &R::expected_controller_frame_id));
}

constexpr auto describe(vantor::record::type_tag<TessnetCancelUgvActionRequest>) {
    using R = TessnetCancelUgvActionRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetCancelUgvActionRequest", field("vehicleKey", &R::vehicle_key),
        field("actionKind", &R::action_kind), field("correlationId", &R::correlation_id));
}

}  // namespace tessnet_monitor::model::types::operations

VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::operations::TessnetUgvMovePointRequest);
VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::operations::TessnetUgvVelocityRequest);
VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::operations::TessnetUgvHoldRequest);
VANTOR_RECORD_EXTERN_READERS(tessnet_monitor::model::types::operations::TessnetUgvNavGoalRequest);
VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::operations::TessnetCancelUgvActionRequest);
