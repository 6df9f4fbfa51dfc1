/*
 * Records for a list of named metrics whose values may be of five kinds, with the descriptions
 * that turn them into JSON. A snapshot holds metrics, and each metric may hold one tagged value.
 * The kind is known only by its position in the variant, so the variant, the two index constants
 * and the payload list must keep the same order.
 */
#pragma once

// A vehicle's status summary: named metrics, each with a tagged value, a unit and a
// quality. Written only.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "record/record.hpp"

namespace tessnet_monitor::model {

// {"kind":"double","value":12.5}. An enum token and a text are both strings; the
// position in the variant tells them apart.
struct TessnetSummaryMetricValue {
    // Must match the position of the first string in the variant below, and kText that of the
    // second.
    static constexpr std::size_t kEnumToken = 3;
    static constexpr std::size_t kText = 4;

    // With std::string listed twice, std::get<std::string> and assigning a string do not compile;
    // use an index. A default value holds the bool false, not an empty state.
    std::variant<bool, std::int64_t, double, std::string, std::string> value;

    // Variants compare the index before the content, so the enum token "hover" differs from the
    // text "hover".
    bool operator==(const TessnetSummaryMetricValue&) const = default;
};

struct TessnetStatusSummaryMetric {
    std::string key;
    // None is written as null, and the metric still keeps its key, unit and quality.
    std::optional<TessnetSummaryMetricValue> value;
    std::string unit;
    std::string quality;  // "valid", "stale", "invalid", "unavailable", "unspecified"
    std::uint64_t source_timestamp_ns = 0;

    bool operator==(const TessnetStatusSummaryMetric&) const = default;
};

struct TessnetStatusSummarySnapshot {
    std::uint64_t generated_at_ns = 0;
    std::vector<TessnetStatusSummaryMetric> metrics;
    std::uint64_t received_at_ms = 0;

    bool operator==(const TessnetStatusSummarySnapshot&) const = default;
};

constexpr auto describe(vantor::record::type_tag<TessnetSummaryMetricValue>) {
    using vantor::record::payload;
    // Payloads pair with variant alternatives by position: swapping the last two would still fit
    // the types but label enum tokens as text.
    return vantor::record::adjacently_tagged(
        "TessnetSummaryMetricValue", "kind", "value", &TessnetSummaryMetricValue::value,
        payload<bool>("bool", "BoolValue"), payload<std::int64_t>("int", "IntValue"),
        payload<double>("double", "DoubleValue"), payload<std::string>("enum", "EnumToken"),
        payload<std::string>("text", "TextValue"));
}

constexpr auto describe(vantor::record::type_tag<TessnetStatusSummaryMetric>) {
    using R = TessnetStatusSummaryMetric;
    using vantor::record::field;
    // The source timestamp is written as a string, so a metric without one shows "0" rather than
    // 0.
    return vantor::record::record<R>(
        "TessnetStatusSummaryMetric", field("key", &R::key), field("value", &R::value), field("unit", &R::unit),
        field("quality", &R::quality),
        field("sourceTimestampNs", &R::source_timestamp_ns).written_as_decimal_text());
}

constexpr auto describe(vantor::record::type_tag<TessnetStatusSummarySnapshot>) {
    using R = TessnetStatusSummarySnapshot;
    using vantor::record::field;
    return vantor::record::record<R>(
        "TessnetStatusSummarySnapshot", field("generatedAtNs", &R::generated_at_ns).written_as_decimal_text(),
        field("metrics", &R::metrics), field("receivedAtMs", &R::received_at_ms));
}

}  // namespace tessnet_monitor::model

// Only the outermost record is listed; metrics and their values are written as part of it.
VANTOR_RECORD_EXTERN_WRITERS(tessnet_monitor::model::TessnetStatusSummarySnapshot);
