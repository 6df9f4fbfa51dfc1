#pragma once

// The checks an odometry frame of the shipment localization stack must pass before the
// monitor trusts it (frame names, poses, transforms), and its translation into a
// LocalizationState with an explicit scene-from-local transform, a validity status, an
// epoch and a reference revision.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "com/kestrane/vantor/v2/localization.pb.h"

namespace tessnet_monitor::shipment_compat {

namespace vantor = com::kestrane::vantor::v2;
namespace mobility = org::tessnet::mobility::v1;

// Not empty and no Unicode white space anywhere in it.
bool frame(std::string_view name);
// A finite position within the float range and a normalised orientation.
bool pose(const mobility::Odometry& odometry);
bool odom(const mobility::Odometry& odometry, const std::string& parent, const std::string& child);
// The transform when it links `parent` to `child` and is usable; a frame to itself only as
// the identity.
std::optional<mobility::Pose> tf(const vantor::TransformStamped* transform, const std::string& parent,
                                 const std::string& child);
// Within 1e-5 per position and 1e-6 per quaternion component; q and -q agree.
bool equivalent(const mobility::Pose* a, const mobility::Pose* b);
// The four frame names, quoted, in the order world, global, local, base.
std::string reference(const vantor::OdomState& state);

// What the vehicle's previous localization input says, as far as the epoch rules need it.
struct PreviousInput {
    std::uint64_t session_id = 0;
    std::optional<std::uint64_t> trusted_stamp;
    std::optional<std::string> reference;
    vantor::LocalizationState input;
};

vantor::LocalizationState normalize(vantor::OdomState state, std::uint64_t session_id, std::uint64_t sequence,
                                    const PreviousInput* previous);

}  // namespace tessnet_monitor::shipment_compat
