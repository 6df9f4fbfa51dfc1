/*
 * Judges how fresh and trustworthy a stored localization input is, and builds the snapshot
 * reported for it. The validity rules are layered: is_expired feeds is_local_valid, which feeds
 * is_valid. The pose builders share odom_snapshot, with scene_pose first rotating and shifting the
 * double-precision pose, so narrowing to float comes last. snapshot combines both sides and hands
 * the same now to each rule, so its age, status and flags describe one moment. Nothing here
 * changes the context.
 */
#include "tessnet_monitor/model/localization/localization_context.hpp"

#include <cmath>
#include <limits>

#include "tessnet_monitor/model/saturating.hpp"

namespace tessnet_monitor::model {
namespace {

using Instant = LocalizationContext::Instant;
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// An instant after now (which a monotonic clock only gives to a caller's mistake) is no
// time ago rather than a negative one.
std::chrono::nanoseconds elapsed_since(Instant instant, Instant now) noexcept {
    return now > instant ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - instant)
                         : std::chrono::nanoseconds(0);
}

// Compares in nanoseconds and strictly: exactly 2.5 s is still fresh, one nanosecond more is not.
bool over_freshness_limit(std::chrono::nanoseconds elapsed) noexcept {
    return elapsed > LocalizationContext::freshness_limit;
}

// A double beyond the single-precision range becomes an infinity (written as null) instead
// of the undefined conversion; a NaN stays NaN.
float narrowed(double value) noexcept {
    // Both comparisons are false for a NaN, which is how it reaches the plain cast below.
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Computes t = 2(q × v), then v + (w·t + q × t) / |q|². The caller passes |q|², which must be
// finite and above zero. With q = (0, 0, 1, 0) and v = (1, 0, 0), t is (0, 2, 0) and q × t is (-2,
// 0, 0), giving (-1, 0, 0), a half turn about z.
LocalizationVector rotated(const LocalizationQuaternion& q, const LocalizationVector& v,
                           double norm_squared) {
    // q v q⁻¹: the rotation the quaternion stands for, even when its length is a little off.
    const double tx = 2 * (q.y * v.z - q.z * v.y);
    const double ty = 2 * (q.z * v.x - q.x * v.z);
    const double tz = 2 * (q.x * v.y - q.y * v.x);
    const double cross_x = q.y * tz - q.z * ty;
    const double cross_y = q.z * tx - q.x * tz;
    const double cross_z = q.x * ty - q.y * tx;
    return {v.x + (q.w * tx + cross_x) / norm_squared, v.y + (q.w * ty + cross_y) / norm_squared,
            v.z + (q.w * tz + cross_z) / norm_squared};
}

// The order matters: r·q applies q first and r second, so swapping the arguments gives another
// orientation. Lengths multiply, since the result is not normalised.
LocalizationQuaternion hamilton_product(const LocalizationQuaternion& r,
                                        const LocalizationQuaternion& q) {
    return {r.w * q.x + r.x * q.w + r.y * q.z - r.z * q.y,
            r.w * q.y - r.x * q.z + r.y * q.w + r.z * q.x,
            r.w * q.z + r.x * q.y - r.y * q.x + r.z * q.w,
            r.w * q.w - r.x * q.x - r.y * q.y - r.z * q.z};
}

// Takes the geometry and its frame name apart from the pose, so local and scene snapshots share
// the stamps, source id and child frame and differ just in what was mapped.
TessnetLocalOdomSnapshot odom_snapshot(const LocalizationContext& context,
                                       const LocalizationPose& pose, const std::string& frame_id,
                                       const LocalizationVector& position,
                                       const LocalizationQuaternion& orientation,
                                       const LocalizationVector& linear_velocity,
                                       const LocalizationVector& angular_velocity) {
    TessnetLocalOdomSnapshot odom;
    odom.source_id = context.source_id;
    // Integer division drops the part below a millisecond: 1'999'999 ns becomes 1 ms.
    odom.source_stamp_ms = pose.stamp_ns / 1'000'000;
    odom.frame_id = frame_id;
    odom.child_frame_id = pose.child_frame_id;
    odom.x_m = narrowed(position.x);
    odom.y_m = narrowed(position.y);
    odom.z_m = narrowed(position.z);
    odom.orientation = {narrowed(orientation.x), narrowed(orientation.y), narrowed(orientation.z),
                        narrowed(orientation.w)};
    odom.vx_mps = narrowed(linear_velocity.x);
    odom.vy_mps = narrowed(linear_velocity.y);
    odom.vz_mps = narrowed(linear_velocity.z);
    odom.angular_x_radps = narrowed(angular_velocity.x);
    odom.angular_y_radps = narrowed(angular_velocity.y);
    odom.angular_z_radps = narrowed(angular_velocity.z);
    odom.received_at_ms = context.received_at_ms;
    return odom;
}

// The transform when it may be used: ready, present and valid.
const SceneFromLocalTransform* usable_transform(const LocalizationContext& context) {
    if (!context.ready || !context.scene_from_local || !context.scene_from_local->valid)
        return nullptr;
    // Points into the context, so the result must not outlive it or a change to scene_from_local.
    return &*context.scene_from_local;
}

}  // namespace

std::string_view localization_status_text(std::uint32_t status_code) noexcept {
    switch (status_code) {
        case 1:
            return "valid";
        case 2:
            return "publisher_missing";
        case 3:
            return "stale";
        case 4:
            return "invalid";
        case 5:
            return "transform_unavailable";
        default:
            return "waiting";
    }
}

std::uint64_t LocalizationContext::input_age_ms(Instant now) const noexcept {
    // A receiver's input is aged from its pose, a direct one from its own arrival.
    const auto elapsed = elapsed_since(reference ? pose_instant : input_instant, now);
    const auto elapsed_ms =
        static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(elapsed).count());
    // elapsed_since is at least zero, so the unsigned cast cannot wrap. Saturation matters too: a
    // huge offset that wrapped round would make old input look fresh.
    return saturating_add(elapsed_ms, input_age_offset_ms);
}

// Three limits apply together. The first test works in nanoseconds and catches 2500 ms plus 1 ns,
// which input_age_ms floors to 2500. The second adds the age the input had on arrival, so 2400 ms
// plus an offset of 101 expires. The third ages the pose on its own, because fresh input may
// accompany an old pose.
bool LocalizationContext::is_expired(Instant now) const noexcept {
    return over_freshness_limit(elapsed_since(input_instant, now)) ||
           input_age_ms(now) > input_age_limit_ms ||
           (pose && over_freshness_limit(elapsed_since(pose_instant, now)));
}

bool LocalizationContext::is_local_valid(Instant now) const noexcept {
    if (failure_text) return false;
    if (is_expired(now)) return false;
    // Code 5 means the transform is unavailable, which leaves the local pose usable; is_valid
    // still refuses it.
    if (status_code != 1 && status_code != 5) return false;
    if (!reference) return pose.has_value();
    // An empty optional equals no stamp, so a missing trusted_stamp fails the test while a missing
    // refused_stamp passes it.
    return pose && trusted_stamp == source_stamp_ns && refused_stamp != source_stamp_ns;
}

bool LocalizationContext::is_valid(Instant now) const noexcept {
    return is_local_valid(now) && status_code == 1 && ready;
}

std::optional<TessnetLocalOdomSnapshot> LocalizationContext::local_pose() const {
    if (!pose) return std::nullopt;
    return odom_snapshot(*this, *pose, pose->frame_id, pose->position, pose->orientation,
                         pose->linear_velocity, pose->angular_velocity);
}

std::optional<TessnetLocalOdomSnapshot> LocalizationContext::scene_pose() const {
    const auto* transform = usable_transform(*this);
    if (!pose || transform == nullptr) return std::nullopt;
    const auto& r = transform->rotation;
    // Tiny or huge components can make this zero or infinite by underflow or overflow. The negated
    // comparison below also turns away a NaN, which a plain <= 0 would let through.
    const double norm_squared = r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w;
    // A rotation of no length maps nothing anywhere; the projection never stores one.
    if (!(norm_squared > 0) || !std::isfinite(norm_squared)) return std::nullopt;

    // Rotation comes before translation, as the translation is expressed in the scene frame.
    // Velocities are directions, so they are rotated but not shifted.
    auto position = rotated(r, pose->position, norm_squared);
    position.x += transform->translation.x;
    position.y += transform->translation.y;
    position.z += transform->translation.z;
    return odom_snapshot(*this, *pose, scene_frame_id, position,
                         hamilton_product(r, pose->orientation),
                         rotated(r, pose->linear_velocity, norm_squared),
                         rotated(r, pose->angular_velocity, norm_squared));
}

TessnetLocalizationSnapshot LocalizationContext::snapshot(Instant now) const {
    TessnetLocalizationSnapshot out;
    out.revision = revision;
    out.stream_sequence = stream_sequence;
    out.localization_epoch = localization_epoch;
    out.source_sequence = source_sequence;
    out.source_stamp_ns = source_stamp_ns;
    out.source_id = source_id;
    out.source_table = std::string(source_table);
    out.input_rate_hz = input_rate_hz;
    out.input_rate_source = reference ? "receiver" : "input";
    out.input_age_ms = input_age_ms(now);
    // A failure outranks expiry, and expiry outranks the status code, so old input with code 1
    // reads "stale" and not "valid".
    if (failure_text) {
        out.status = std::string(*failure_text);
        out.reason = out.status;
    } else if (is_expired(now)) {
        out.status = "stale";
        out.reason = "localization update timed out";
    } else {
        out.status = std::string(localization_status_text(status_code));
        out.reason = status_reason;
    }
    out.local_valid = is_local_valid(now);
    // Same rule as is_valid, reusing the local result; keep the two in step. With code 1 but ready
    // false, status reads "valid" while this flag is false.
    out.valid = out.local_valid && status_code == 1 && ready;
    // Poses are filled in whether or not they are valid, so a reader must consult the flags before
    // relying on them.
    out.local_pose = local_pose();
    out.scene_pose = scene_pose();
    out.scene_frame_id = scene_frame_id;
    out.velocity_frame_id = velocity_frame_id;
    if (const auto* transform = usable_transform(*this)) {
        const auto& t = transform->translation;
        const auto& r = transform->rotation;
        out.scene_from_local = LocalizationTransform{{t.x, t.y, t.z}, {r.x, r.y, r.z, r.w}};
    }
    out.reference_revision = reference_revision;
    return out;
}

}  // namespace tessnet_monitor::model
