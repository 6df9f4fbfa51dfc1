/*
 * Decides whether a localization state is consistent enough to use, by testing it in four steps
 * and answering with the text of the first that fails. Metadata is tested in every state, the
 * local pose only when odometry is present, and the scene transform only when its flag is set. The
 * last step then ties the status to the presence of both. The local pose and the scene transform
 * go through the same quaternion test.
 */
#include "tessnet-profiles/validation/validation_localization.hpp"

#include <cmath>

#include "tessnet-profiles/validation/text_rules.hpp"

namespace tessnet::profiles {
namespace {

namespace vantor = com::kestrane::vantor::v2;
namespace mobility = org::tessnet::mobility::v1;
using rules::finite;

bool finite_xyz(const mobility::Vector3& v) {
    return finite(v.x()) && finite(v.y()) && finite(v.z());
}

bool twist_valid(const mobility::Twist& twist) {
    return twist.has_linear() && twist.has_angular() && finite_xyz(twist.linear()) &&
           finite_xyz(twist.angular());
}

template <typename Sequence>
bool all_finite(const Sequence& values) {
    for (const double value : values) {
        if (!finite(value)) return false;
    }
    return true;
}

bool metadata_valid(const vantor::LocalizationState& state) {
    // Read as a number because a proto3 enum field can hold values that have no name.
    const int status = state.status();
    // -0.0 compares equal to 0 and passes.
    return status >= vantor::LOCALIZATION_WAITING &&
           status <= vantor::LOCALIZATION_TRANSFORM_UNAVAILABLE && finite(state.input_rate_hz()) &&
           state.input_rate_hz() >= 0.0 && rules::at_most(state.reason(), 512) &&
           rules::at_most(state.localization_epoch(), 128);
}

// Call it only when odometry is present. The velocity frame must match the odometry frame byte for
// byte, and empty covariance lists pass because there is no value to refuse.
bool local_pose_valid(const vantor::LocalizationState& state) {
    const mobility::Odometry& odometry = state.local_odometry();
    return !state.localization_epoch().empty() && state.source_sequence() != 0 &&
           !odometry.frame_id().empty() && !odometry.child_frame_id().empty() &&
           state.velocity_frame_id() == odometry.frame_id() && odometry.has_pose() &&
           pose_valid_with_unit_quaternion(odometry.pose()) && odometry.has_twist() &&
           twist_valid(odometry.twist()) && all_finite(odometry.pose_covariance()) &&
           all_finite(odometry.twist_covariance());
}

}  // namespace

bool pose_valid_with_unit_quaternion(const mobility::Pose& pose) {
    if (!pose.has_position() || !finite_xyz(pose.position()) || !pose.has_orientation()) {
        return false;
    }
    const mobility::Quaternion& q = pose.orientation();
    // The norm is left squared, so no root is needed; an all-zero quaternion gives 0 and fails by
    // a full 1.
    const double squared_norm = q.x() * q.x() + q.y() * q.y() + q.z() * q.z() + q.w() * q.w();
    return finite(squared_norm) && std::abs(squared_norm - 1.0) <= kUnitQuaternionTolerance;
}

ValidationError validate_localization_state(const vantor::LocalizationState& state) {
    if (!metadata_valid(state)) return "localization metadata is invalid";
    if (state.has_local_odometry() && !local_pose_valid(state)) {
        return "localization pose is invalid";
    }
    if (state.scene_transform_valid() &&
        (state.scene_frame_id().empty() || !state.has_scene_from_local() ||
         !pose_valid_with_unit_quaternion(state.scene_from_local()))) {
        return "localization scene transform is invalid";
    }
    // The steps above let missing odometry or a cleared flag through; only here, and only for this
    // status, do they become errors.
    if (state.status() == vantor::LOCALIZATION_VALID &&
        (!state.has_local_odometry() || !state.scene_transform_valid())) {
        return "valid localization requires pose and scene transform";
    }
    return kValid;
}

}  // namespace tessnet::profiles
