#pragma once

// Relocalization: a seed pose sent to the endpoint, the answers to a seed and to a map
// activation, and the last progress report the endpoint sent on its relocalization
// stream. The counters of the endpoint's messages are unsigned 64-bit and are written as
// decimal text so that the console keeps every bit.

#include <cstdint>
#include <optional>
#include <string>

#include "record/record.hpp"

namespace tessnet_monitor::model::types::endpoint_business {

// An approximate pose of the vehicle body in the map frame. Only read.
struct TessnetRelocalizationSeedRequest {
    double x = 0.0;  // metres
    double y = 0.0;
    double z = 0.0;
    double yaw = 0.0;  // radians
    // Without roll and pitch the endpoint aligns them by gravity; they are then sent as 0.
    bool has_roll_pitch = false;
    double roll = 0.0;
    double pitch = 0.0;

    bool operator==(const TessnetRelocalizationSeedRequest&) const = default;
};

// Only written. Accepted means forwarded, not yet a valid global pose.
struct TessnetRelocalizationSeedResult {
    bool accepted = false;
    std::string message;
    std::uint64_t seed_id = 0;  // the endpoint's count of forwarded seeds

    bool operator==(const TessnetRelocalizationSeedResult&) const = default;
};

// Only written.
struct TessnetRelocalizationActivateMapResult {
    bool accepted = false;
    std::string message;
    std::string active_path;
    std::uint64_t point_count = 0;

    bool operator==(const TessnetRelocalizationActivateMapResult&) const = default;
};

// The endpoint's last relocalization report of one connection and session. Only written.
struct TessnetRelocalizationSnapshot {
    std::string state;  // "idle", "loading", "seeded", "converging", "active", ... as reported
    std::string map_path;
    std::uint64_t point_count = 0;
    std::string detail;
    std::uint64_t seed_id_accepted = 0;  // counts apart from the seed result's seedId
    bool pose_valid = false;
    double confidence = 0.0;
    std::uint64_t source_stamp_ns = 0;
    std::uint64_t received_at_ms = 0;  // the monitor's wall clock, a JSON number

    bool operator==(const TessnetRelocalizationSnapshot&) const = default;
};

// What one report of the relocalization stream says, member for member.
struct RelocalizationReport {
    std::string state;
    std::string map_path;
    std::uint64_t point_count = 0;
    std::string detail;
    std::uint64_t seed_id_accepted = 0;
    bool pose_valid = false;
    double confidence = 0.0;
    std::uint64_t source_stamp_ns = 0;
};

// The snapshot of a report received at `received_at_ms`, or none when the report must be
// dropped (a confidence that is not finite). The pose counts as valid only in the states
// "active" and "degraded", whatever else the endpoint claims.
std::optional<TessnetRelocalizationSnapshot> relocalization_snapshot(
    const RelocalizationReport& report, std::uint64_t received_at_ms);

constexpr auto describe(vantor::record::type_tag<TessnetRelocalizationSeedRequest>) {
    using R = TessnetRelocalizationSeedRequest;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetRelocalizationSeedRequest", field("x", &R::x), field("y", &R::y), field("z", &R::z),
        field("yaw", &R::yaw), field("hasRollPitch", &R::has_roll_pitch).or_default(false),
        field("roll", &R::roll).or_default(0.0), field("pitch", &R::pitch).or_default(0.0));
}

constexpr auto describe(vantor::record::type_tag<TessnetRelocalizationSeedResult>) {
    using R = TessnetRelocalizationSeedResult;
    using vantor::record::field;
    return vantor::record::record<R>("TessnetRelocalizationSeedResult",
                                     field("accepted", &R::accepted), field("message", &R::message),
                                     field("seedId", &R::seed_id).written_as_decimal_text());
}

constexpr auto describe(vantor::record::type_tag<TessnetRelocalizationActivateMapResult>) {
    using R = TessnetRelocalizationActivateMapResult;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetRelocalizationActivateMapResult", field("accepted", &R::accepted),
        field("message", &R::message), field("activePath", &R::active_path),
        field("pointCount", &R::point_count).written_as_decimal_text());
}

constexpr auto describe(vantor::record::type_tag<TessnetRelocalizationSnapshot>) {
    using R = TessnetRelocalizationSnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetRelocalizationSnapshot", field("state", &R::state), field("mapPath", &R::map_path),
        field("pointCount", &R::point_count).written_as_decimal_text(), field("detail", &R::detail),
        field("seedIdAccepted", &R::seed_id_accepted).written_as_decimal_text(),
        field("poseValid", &R::pose_valid), field("confidence", &R::confidence),
        field("sourceStampNs", &R::source_stamp_ns).written_as_decimal_text(),
        field("receivedAtMs", &R::received_at_ms));
}

}  // namespace tessnet_monitor::model::types::endpoint_business

VANTOR_RECORD_EXTERN_READERS(
    tessnet_monitor::model::types::endpoint_business::TessnetRelocalizationSeedRequest);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetRelocalizationSeedResult);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetRelocalizationActivateMapResult);
VANTOR_RECORD_EXTERN_WRITERS(
    tessnet_monitor::model::types::endpoint_business::TessnetRelocalizationSnapshot);
