/*
 * Holds the output form of a localization context and the field names it is written under.
 * LocalizationContext::snapshot fills the main record, and the describe overloads pair each member
 * with its written name. A new member needs an entry in describe as well, or it is left out of the
 * output.
 */
#pragma once

// How a vehicle's localization is shown to the console. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record/record.hpp"
#include "tessnet_monitor/model/telemetry/odometry_records.hpp"

namespace tessnet_monitor::model {

struct LocalizationTransform {
    // The vector type does not enforce a length; snapshot supplies three values here and four for
    // the rotation.
    std::vector<double> translation;  // x, y, z
    std::vector<double> rotation;     // quaternion x, y, z, w

    bool operator==(const LocalizationTransform&) const = default;
};

// status and reason are texts for display, while valid and local_valid carry the actual verdict.
// They can differ: an input that is not ready may have the status "valid" with valid false.
struct TessnetLocalizationSnapshot {
    std::uint64_t revision = 0;
    std::uint64_t stream_sequence = 0;
    std::string localization_epoch;
    std::uint64_t source_sequence = 0;
    std::uint64_t source_stamp_ns = 0;
    std::uint32_t source_id = 0;
    std::string source_table;
    double input_rate_hz = 0;
    std::string input_rate_source;
    std::uint64_t input_age_ms = 0;
    std::string status;
    std::string reason;
    bool valid = false;
    bool local_valid = false;
    // Absent when there is no pose; present even when local_valid is false.
    std::optional<TessnetLocalOdomSnapshot> local_pose;
    std::optional<TessnetLocalOdomSnapshot> scene_pose;
    std::string scene_frame_id;
    std::string velocity_frame_id;
    // Present when the context is ready and its transform is flagged valid, even if there is no
    // pose to map.
    std::optional<LocalizationTransform> scene_from_local;
    std::uint64_t reference_revision = 0;

    bool operator==(const TessnetLocalizationSnapshot&) const = default;
};

constexpr auto describe(vantor::record::type_tag<LocalizationTransform>) {
    using R = LocalizationTransform;
    using vantor::record::field;
    return vantor::record::record<R>("LocalizationTransform", field("translation", &R::translation),
                                     field("rotation", &R::rotation));
}

// Sequences, stamps and revisions are decimal texts so the browser keeps every bit.
constexpr auto describe(vantor::record::type_tag<TessnetLocalizationSnapshot>) {
    using R = TessnetLocalizationSnapshot;
    using vantor::record::field;
    // JavaScript numbers are exact for whole values up to 2^53, about 9.007e15. A nanosecond stamp
    // such as 1'700'000'000'123'000'000 exceeds that, so it would be rounded if written as a
    // number.
    return vantor::record::record<R>(
        "TessnetLocalizationSnapshot", field("revision", &R::revision).written_as_decimal_text(),
        field("streamSequence", &R::stream_sequence).written_as_decimal_text(),
        field("localizationEpoch", &R::localization_epoch),
        field("sourceSequence", &R::source_sequence).written_as_decimal_text(),
        field("sourceStampNs", &R::source_stamp_ns).written_as_decimal_text(),
        field("sourceId", &R::source_id), field("sourceTable", &R::source_table),
        field("inputRateHz", &R::input_rate_hz), field("inputRateSource", &R::input_rate_source),
        field("inputAgeMs", &R::input_age_ms), field("status", &R::status),
        field("reason", &R::reason), field("valid", &R::valid),
        field("localValid", &R::local_valid), field("localPose", &R::local_pose),
        field("scenePose", &R::scene_pose), field("sceneFrameId", &R::scene_frame_id),
        field("velocityFrameId", &R::velocity_frame_id),
        field("sceneFromLocal", &R::scene_from_local),
        field("referenceRevision", &R::reference_revision).written_as_decimal_text());
}

}  // namespace tessnet_monitor::model

// Each line pairs with an instantiation in the .cpp, so a record added here needs both.
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::LocalizationTransform);
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetLocalizationSnapshot);
