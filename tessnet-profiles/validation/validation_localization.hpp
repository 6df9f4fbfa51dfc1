#pragma once

// Validation of the vendor profile's localization state, before the ground station trusts
// where a vehicle says it is.

#include "com/kestrane/vantor/v2/localization.pb.h"
#include "org/tessnet/mobility/v1/mobility.pb.h"
#include "tessnet-profiles/validation/validation.hpp"

namespace tessnet::profiles {

// The squared norm of a unit quaternion may stray this far from 1.
inline constexpr double kUnitQuaternionTolerance = 1e-5;

// The localization rule: a finite position and a unit orientation, both present; the
// quaternion is tested as sent, never normalised.
bool pose_valid_with_unit_quaternion(const org::tessnet::mobility::v1::Pose& pose);

ValidationError validate_localization_state(
    const com::kestrane::vantor::v2::LocalizationState& state);

}  // namespace tessnet::profiles
