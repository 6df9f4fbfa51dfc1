/*
 * Decides whether a shipment odometry frame can be used and turns it into a LocalizationState.
 * normalize checks the local odometry first, then has scene_transform chain world-to-global and
 * global-to-local into one scene-from-local pose, and last compares the result with the previous
 * input to keep or renew the epoch. A failed check comes back as false or an empty optional, which
 * normalize expresses as a status and a reason. Nothing is remembered between calls: the caller
 * passes the history in as PreviousInput.
 */
#include "tessnet_monitor/shipment_compat/frames.hpp"

#include <cmath>
#include <limits>

#include "text/white_space.hpp"

namespace tessnet_monitor::shipment_compat {

namespace {

// The largest finite float, written as a double; a larger component would overflow when narrowed
// to float.
constexpr double kComponentLimit = 3.4028234663852886e38;
// Applied to the squared norm, so the norm itself may be off by only about 5e-6.
constexpr double kUnitTolerance = 1e-5;
constexpr double kIdentityTolerance = 1e-6;
constexpr double kPositionTolerance = 1e-5;
constexpr double kRotationTolerance = 1e-6;

bool component(double v) { return std::isfinite(v) && std::fabs(v) <= kComponentLimit; }

bool vector_ok(const mobility::Vector3& v) { return component(v.x()) && component(v.y()) && component(v.z()); }

bool normalised(const mobility::Quaternion& q) {
    const double norm = q.x() * q.x() + q.y() * q.y() + q.z() * q.z() + q.w() * q.w();
    return std::isfinite(norm) && std::fabs(norm - 1.0) <= kUnitTolerance;
}

// A w near -1 passes as well as one near 1, because q and -q describe the same rotation.
bool identity(const mobility::Pose& p) {
    const auto small = [](double v) { return std::fabs(v) <= kIdentityTolerance; };
    return small(p.position().x()) && small(p.position().y()) && small(p.position().z()) &&
           small(p.orientation().x()) && small(p.orientation().y()) && small(p.orientation().z()) &&
           std::fabs(std::fabs(p.orientation().w()) - 1.0) <= kIdentityTolerance;
}

// An empty list passes, so a covariance may be left out. Values only have to be finite; the float
// range is not applied here.
bool all_finite(const google::protobuf::RepeatedField<double>& values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// Escapes quotes and backslashes so that different lists of names cannot produce the same
// reference text, which normalize compares as one string.
void quote(std::string& out, const std::string& name) {
    out += '"';
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// Valid for a unit quaternion only, which tf has already ensured for the caller. A quarter turn
// about z, q = (0, 0, 0.7071, 0.7071), takes (1, 0, 0) to (0, 1, 0).
mobility::Vector3 rotate(const mobility::Quaternion& q, const mobility::Vector3& v) {
    // v' = v + 2 w (u x v) + 2 u x (u x v), u the vector part of q.
    const double ux = q.x(), uy = q.y(), uz = q.z(), w = q.w();
    const double cx = uy * v.z() - uz * v.y(), cy = uz * v.x() - ux * v.z(), cz = ux * v.y() - uy * v.x();
    const double dx = uy * cz - uz * cy, dy = uz * cx - ux * cz, dz = ux * cy - uy * cx;
    mobility::Vector3 out;
    out.set_x(v.x() + 2.0 * (w * cx + dx));
    out.set_y(v.y() + 2.0 * (w * cy + dy));
    out.set_z(v.z() + 2.0 * (w * cz + dz));
    return out;
}

// The Hamilton product a * b: the result applies b first and then a, so the arguments cannot be
// swapped.
mobility::Quaternion multiply(const mobility::Quaternion& a, const mobility::Quaternion& b) {
    mobility::Quaternion out;
    out.set_x(a.w() * b.x() + a.x() * b.w() + a.y() * b.z() - a.z() * b.y());
    out.set_y(a.w() * b.y() - a.x() * b.z() + a.y() * b.w() + a.z() * b.x());
    out.set_z(a.w() * b.z() + a.x() * b.y() - a.y() * b.x() + a.z() * b.w());
    out.set_w(a.w() * b.w() - a.x() * b.x() - a.y() * b.y() - a.z() * b.z());
    return out;
}

// The global odometry must be valid for a scene to exist, although its pose does not enter the
// result; only the two transforms do.
std::optional<mobility::Pose> scene_transform(const vantor::OdomState& s, bool local_valid) {
    if (!s.global_odom_valid() || !s.has_global_odometry() ||
        !odom(s.global_odometry(), s.global_frame_name(), s.base_frame_name()) || !local_valid || !s.valid()) {
        return std::nullopt;
    }
    const auto world_global =
        tf(s.has_world_to_global_tf() ? &s.world_to_global_tf() : nullptr, s.world_frame_name(), s.global_frame_name());
    const auto global_local =
        tf(s.has_global_to_local_tf() ? &s.global_to_local_tf() : nullptr, s.global_frame_name(), s.local_frame_name());
    if (!world_global || !global_local) return std::nullopt;
    mobility::Pose out;
    // The local origin is given in global axes, so it is turned into world axes before the
    // world-to-global offset is added. With no rotation, offsets of 10 and 0.5 give 10.5.
    const auto turned = rotate(world_global->orientation(), global_local->position());
    out.mutable_position()->set_x(world_global->position().x() + turned.x());
    out.mutable_position()->set_y(world_global->position().y() + turned.y());
    out.mutable_position()->set_z(world_global->position().z() + turned.z());
    *out.mutable_orientation() = multiply(world_global->orientation(), global_local->orientation());
    // Two accepted inputs can still combine into a bad result: squared norms of 1 + 1e-5 each
    // multiply to about 1 + 2e-5, which is past the tolerance.
    if (!vector_ok(out.position()) || !normalised(out.orientation())) return std::nullopt;
    // When world and local share a name, the chain leads from a frame back to itself and may not
    // move anything.
    if (s.world_frame_name() == s.local_frame_name() && !identity(out)) return std::nullopt;
    return out;
}

const mobility::Pose* pose_of(const mobility::Odometry* odometry) {
    return odometry != nullptr && odometry->has_pose() ? &odometry->pose() : nullptr;
}

}  // namespace

bool frame(std::string_view name) { return !name.empty() && !::vantor::text::contains_white_space(name); }

bool pose(const mobility::Odometry& odometry) {
    return odometry.has_pose() && odometry.pose().has_position() && vector_ok(odometry.pose().position()) &&
           odometry.pose().has_orientation() && normalised(odometry.pose().orientation());
}

// A stamp of 0 counts as unstamped and fails. Unlike tf, this never accepts a frame relative to
// itself, and both halves of the twist must be present even if they are zero.
bool odom(const mobility::Odometry& o, const std::string& parent, const std::string& child) {
    return o.source_stamp_ns() != 0 && frame(parent) && frame(child) && parent != child && o.frame_id() == parent &&
           o.child_frame_id() == child && pose(o) && o.has_twist() && o.twist().has_linear() &&
           o.twist().has_angular() && vector_ok(o.twist().linear()) && vector_ok(o.twist().angular()) &&
           all_finite(o.pose_covariance()) && all_finite(o.twist_covariance());
}

std::optional<mobility::Pose> tf(const vantor::TransformStamped* t, const std::string& parent,
                                 const std::string& child) {
    if (t == nullptr || !frame(parent) || !frame(child) || t->frame_id() != parent || t->child_frame_id() != child) {
        return std::nullopt;
    }
    if (!t->has_transform() || !t->transform().has_position() || !vector_ok(t->transform().position()) ||
        !t->transform().has_orientation() || !normalised(t->transform().orientation())) {
        return std::nullopt;
    }
    if (parent == child && !identity(t->transform())) return std::nullopt;
    return t->transform();
}

bool equivalent(const mobility::Pose* a, const mobility::Pose* b) {
    // Two missing poses agree, while a missing one never matches a present one. normalize relies
    // on this to notice a scene that appears or disappears.
    if (a == nullptr || b == nullptr) return a == b;
    const auto near = [](double x, double y, double tolerance) { return std::fabs(x - y) <= tolerance; };
    if (!near(a->position().x(), b->position().x(), kPositionTolerance) ||
        !near(a->position().y(), b->position().y(), kPositionTolerance) ||
        !near(a->position().z(), b->position().z(), kPositionTolerance)) {
        return false;
    }
    const auto& p = a->orientation();
    const auto& q = b->orientation();
    // One sign has to fit all four components together; choosing it per component would let
    // different rotations match.
    const auto same = [&](double sign) {
        return near(p.x(), sign * q.x(), kRotationTolerance) && near(p.y(), sign * q.y(), kRotationTolerance) &&
               near(p.z(), sign * q.z(), kRotationTolerance) && near(p.w(), sign * q.w(), kRotationTolerance);
    };
    return same(1.0) || same(-1.0);
}

std::string reference(const vantor::OdomState& s) {
    std::string out = "(";
    quote(out, s.world_frame_name());
    out += ", ";
    quote(out, s.global_frame_name());
    out += ", ";
    quote(out, s.local_frame_name());
    out += ", ";
    quote(out, s.base_frame_name());
    out += ")";
    return out;
}

// The state is taken by value because its odometry is moved into the result near the end.
vantor::LocalizationState normalize(vantor::OdomState s, std::uint64_t session_id, std::uint64_t sequence,
                                    const PreviousInput* previous) {
    const std::string reference_text = reference(s);
    const bool local_valid = s.has_odometry() && odom(s.odometry(), s.local_frame_name(), s.base_frame_name());
    const std::uint64_t stamp = local_valid ? s.odometry().source_stamp_ns() : 0;
    std::optional<mobility::Pose> scene = scene_transform(s, local_valid);
    // This transform is optional, but if sent it must be usable and match the odometry pose. A
    // conflict drops only the scene; the local odometry remains valid.
    if (s.has_local_to_base_tf()) {
        const auto local_base = tf(&s.local_to_base_tf(), s.local_frame_name(), s.base_frame_name());
        const mobility::Pose* local_pose = local_valid ? pose_of(&s.odometry()) : nullptr;
        if (!local_base || !equivalent(&*local_base, local_pose)) scene.reset();
    }

    vantor::LocalizationState out;
    // History counts only within the same session and with a trusted stamp present; a stored stamp
    // of 0 still counts as present. The dereference of trusted_stamp below depends on this check.
    const bool counts = previous != nullptr && previous->session_id == session_id && previous->trusted_stamp;
    bool continues = false;
    if (counts) {
        const vantor::LocalizationState& before = previous->input;
        // Local odometry must be there in both inputs with the same frame ids, or missing in both;
        // gaining or losing it starts a new epoch.
        const bool frames_kept = local_valid ? before.has_local_odometry() &&
                                                   before.local_odometry().frame_id() == s.odometry().frame_id() &&
                                                   before.local_odometry().child_frame_id() ==
                                                       s.odometry().child_frame_id()
                                             : !before.has_local_odometry();
        // An equal stamp continues the epoch and only an earlier one breaks it. Without valid
        // local odometry there is no stamp to compare. An absent previous reference never equals
        // the text, so it breaks the epoch too.
        continues = (!local_valid || stamp >= *previous->trusted_stamp) && previous->reference == reference_text &&
                    frames_kept && before.scene_frame_id() == s.world_frame_name() &&
                    before.source_id() == s.source() &&
                    equivalent(before.has_scene_from_local() ? &before.scene_from_local() : nullptr,
                               scene ? &*scene : nullptr);
    }
    if (continues) {
        out.set_localization_epoch(previous->input.localization_epoch());
        out.set_reference_revision(previous->input.reference_revision());
    } else {
        // Session 9 and sequence 3 give "shipment-receiver:9:3", so epochs stay distinct only
        // while the caller does not reuse a sequence number within a session.
        out.set_localization_epoch("shipment-receiver:" + std::to_string(session_id) + ":" + std::to_string(sequence));
        // Without usable history the revision starts at 1. Otherwise it goes up by one, but holds
        // at the maximum, where adding one would wrap to 0.
        const std::uint64_t before = counts ? previous->input.reference_revision() : 0;
        out.set_reference_revision(!counts                                             ? 1
                                   : before == std::numeric_limits<std::uint64_t>::max() ? before
                                                                                       : before + 1);
    }

    std::string reason;
    if (local_valid && s.valid()) {
        // A scene can exist only when local_valid and s.valid() both hold, so the invalid branch
        // below never carries one.
        out.set_status(scene ? vantor::LOCALIZATION_VALID : vantor::LOCALIZATION_TRANSFORM_UNAVAILABLE);
        reason = scene ? "local and scene valid" : "explicit world/global/local transform unavailable or conflicting";
    } else {
        out.set_status(vantor::LOCALIZATION_INVALID);
        reason = "local odometry invalid";
    }
    reason +=
        "; shipment receiver epoch/progress only; inner stamp is fusion receipt time; original/first input age and "
        "same-frame map changes cannot be proven; shipment source=" +
        std::to_string(s.source());
    out.set_reason(std::move(reason));

    // Has to follow the epoch comparison and the stamp, which read this odometry; the frame names
    // and source used below are separate fields and survive the move.
    if (local_valid) *out.mutable_local_odometry() = std::move(*s.mutable_odometry());
    if (scene) *out.mutable_scene_from_local() = std::move(*scene);
    // Moving the pose out leaves the optional engaged, so has_value() still tells whether there
    // was a scene.
    out.set_scene_transform_valid(scene.has_value());
    out.set_scene_frame_id(s.world_frame_name());
    out.set_velocity_frame_id(s.local_frame_name());
    // The odometry stamp doubles as the sequence, and both are 0 when the local odometry was
    // rejected.
    out.set_source_sequence(stamp);
    out.set_source_stamp_ns(stamp);
    out.set_source_id(s.source());
    // Rate and age are 0 for every frame; the reason text says the age of the original input
    // cannot be proven.
    out.set_input_rate_hz(0);
    out.set_input_age_ms(0);
    return out;
}

}  // namespace tessnet_monitor::shipment_compat
