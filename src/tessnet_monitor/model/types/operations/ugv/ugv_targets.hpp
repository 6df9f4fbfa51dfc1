#pragma once

// Where a UGV is to drive, or how fast: each in the controller's local navigation frame or
// relative to the vehicle body. Read inside the UGV motion requests and commands; inside a
// command the tag may also give the variant's position. Never written.

#include <variant>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::operations {

// The variants of TessnetUgvMovePointTarget, named through it (TessnetUgvMovePointTarget::Local).
namespace ugv_move_point_target {
struct Local {
    double x_m = 0.0, y_m = 0.0;
    bool operator==(const Local&) const = default;
};
struct Body {
    double x_m = 0.0, y_m = 0.0;
    bool operator==(const Body&) const = default;
};

}  // namespace ugv_move_point_target

struct TessnetUgvMovePointTarget {
    using Local = ugv_move_point_target::Local;
    using Body = ugv_move_point_target::Body;

    std::variant<Local, Body> value;

    bool operator==(const TessnetUgvMovePointTarget&) const = default;
};

// The variants of TessnetUgvVelocityTarget, named through it (TessnetUgvVelocityTarget::Local).
namespace ugv_velocity_target {
struct Local {
    double x_mps = 0.0, y_mps = 0.0, desired_yaw_rad = 0.0;
    bool operator==(const Local&) const = default;
};
struct Body {
    double x_mps = 0.0, y_mps = 0.0, yaw_rate_radps = 0.0;
    bool operator==(const Body&) const = default;
};

}  // namespace ugv_velocity_target

struct TessnetUgvVelocityTarget {
    using Local = ugv_velocity_target::Local;
    using Body = ugv_velocity_target::Body;

    std::variant<Local, Body> value;

    bool operator==(const TessnetUgvVelocityTarget&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetUgvMovePointTarget>) {
    using T = TessnetUgvMovePointTarget;
    using vantor::record::alternative;
    using vantor::record::field;
    return vantor::record::internally_tagged(
        "TessnetUgvMovePointTarget", "kind", &T::value,
        alternative<T::Local>("local", "Local", field("xM", &T::Local::x_m),
                              field("yM", &T::Local::y_m)),
        alternative<T::Body>("body", "Body", field("xM", &T::Body::x_m),
                             field("yM", &T::Body::y_m)));
}

constexpr auto describe(vantor::record::type_tag<TessnetUgvVelocityTarget>) {
    using T = TessnetUgvVelocityTarget;
    using vantor::record::alternative;
    using vantor::record::field;
    return vantor::record::internally_tagged(
        "TessnetUgvVelocityTarget", "kind", &T::value,
        alternative<T::Local>("local", "Local", field("xMps", &T::Local::x_mps),
                              field("yMps", &T::Local::y_mps),
                              field("desiredYawRad", &T::Local::desired_yaw_rad)),
        alternative<T::Body>("body", "Body", field("xMps", &T::Body::x_mps),
                             field("yMps", &T::Body::y_mps),
                             field("yawRateRadps", &T::Body::yaw_rate_radps)));
}

}  // namespace tessnet_monitor::model::types::operations
