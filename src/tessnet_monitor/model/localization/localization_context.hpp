#pragma once

// A vehicle's latest localization input with the monitor-side instants it arrived at, and
// the freshness and validity rules the control gates rely on. Plain data inside the
// vehicle context, read and written under the monitor lock. Every rule takes "now" from
// the caller's monotonic clock.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessnet_monitor/model/localization/localization_snapshot.hpp"
#include "tessnet_monitor/model/telemetry/odometry_records.hpp"

namespace tessnet_monitor::model {

struct LocalizationVector {
    double x = 0, y = 0, z = 0;
    bool operator==(const LocalizationVector&) const = default;
};

struct LocalizationQuaternion {
    double x = 0, y = 0, z = 0, w = 1;
    bool operator==(const LocalizationQuaternion&) const = default;
};

struct SceneFromLocalTransform {
    LocalizationVector translation;
    LocalizationQuaternion rotation;
    bool valid = false;
    bool operator==(const SceneFromLocalTransform&) const = default;
};

// A validated pose in the vehicle's local frame; the projection stores only poses with
// position, orientation and both velocities present.
struct LocalizationPose {
    std::string frame_id;
    std::string child_frame_id;
    std::uint64_t stamp_ns = 0;
    LocalizationVector position;
    LocalizationQuaternion orientation;
    LocalizationVector linear_velocity;
    LocalizationVector angular_velocity;
    bool operator==(const LocalizationPose&) const = default;
};

struct LocalizationContext {
    using Instant = std::chrono::steady_clock::time_point;

    // Older input or an older pose no longer counts as fresh.
    static constexpr std::chrono::milliseconds freshness_limit{2500};
    static constexpr std::uint64_t input_age_limit_ms = 2500;

    // The source stamps of the last fresh, trusted shipment input and of the last one stored
    // as invalid: the local-validity rule trusts a shipment input's pose only when its stamp
    // is the trusted one and not the refused one. Both absent for a direct input.
    std::optional<std::uint64_t> trusted_stamp;
    std::optional<std::uint64_t> refused_stamp;
    std::optional<SceneFromLocalTransform> scene_from_local;
    std::optional<LocalizationPose> pose;
    std::string localization_epoch;
    std::string status_reason;
    std::string scene_frame_id;
    std::string velocity_frame_id;
    std::uint64_t source_sequence = 0;
    std::uint64_t source_stamp_ns = 0;
    double input_rate_hz = 0;
    // Age the input already had when it arrived.
    std::uint64_t input_age_offset_ms = 0;
    std::uint64_t reference_revision = 0;
    std::uint32_t source_id = 0;
    std::uint32_t status_code = 0;
    bool ready = false;
    // The frame-name reference of a shipment input (absent for a direct input): the input
    // came through a receiver, so its age runs from the pose instant and its rate source
    // reads "receiver".
    std::optional<std::string> reference;
    Instant input_instant{};
    Instant pose_instant{};
    // "current", "legacy" or "unknown", chosen from the negotiated profile version.
    std::string_view source_table = "unknown";
    std::uint64_t stream_sequence = 0;
    std::uint64_t revision = 0;
    std::uint64_t received_at_ms = 0;
    // While present the pose does not count and the snapshot reports this text.
    std::optional<std::string_view> failure_text;
    // The session the input arrived in: the first input of a new session starts over.
    std::uint64_t session_id = 0;

    // Measured from the pose instant for input that came through a receiver, otherwise
    // from the input instant; saturates.
    std::uint64_t input_age_ms(Instant now) const noexcept;
    bool is_expired(Instant now) const noexcept;
    bool is_local_valid(Instant now) const noexcept;
    bool is_valid(Instant now) const noexcept;
    std::optional<TessnetLocalOdomSnapshot> local_pose() const;
    // The local pose mapped into the scene frame; none without a ready, valid transform.
    std::optional<TessnetLocalOdomSnapshot> scene_pose() const;
    TessnetLocalizationSnapshot snapshot(Instant now) const;
};

// The text of a localization status code; "waiting" for codes it does not know.
std::string_view localization_status_text(std::uint32_t status_code) noexcept;

}  // namespace tessnet_monitor::model
