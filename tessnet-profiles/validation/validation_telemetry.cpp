/*
 * Checks a telemetry snapshot and stops at the first broken rule. The whole message is measured
 * first, by metric count and then by encoded size, and the metrics are then walked in order: key,
 * duplicate, unit, and last quality and value. The result names the kind of fault but not the
 * metric that caused it.
 */
#include "tessnet-profiles/validation/validation_telemetry.hpp"

#include <set>

#include "tessnet-profiles/codec/exact_codec.hpp"
#include "tessnet-profiles/validation/text_rules.hpp"

namespace tessnet::profiles {
namespace {

namespace telemetry = org::tessnet::telemetry::v1;

// The empty test has to come first, as segment[0] is read right after it.
bool valid_key_segment(std::string_view segment) {
    if (segment.empty() || segment[0] < 'a' || segment[0] > 'z') return false;
    return rules::all_bytes(segment, [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

ValidationError validate_metric_value(const telemetry::Metric& metric) {
    // A value message whose oneof is unset counts as no value, just like an absent one.
    const bool has_value =
        metric.has_value() && metric.value().value_case() != telemetry::MetricValue::VALUE_NOT_SET;
    const int quality = metric.quality();
    if ((quality == telemetry::METRIC_VALID || quality == telemetry::METRIC_STALE) && !has_value) {
        return "metric value is required";
    }
    if (quality < telemetry::METRIC_VALID || quality > telemetry::METRIC_UNAVAILABLE) {
        return "invalid metric quality";
    }
    if (!has_value) return kValid;
    const telemetry::MetricValue& value = metric.value();
    switch (value.value_case()) {
        case telemetry::MetricValue::kDoubleValue:
            if (!rules::finite(value.doublevalue())) return "metric double is not finite";
            break;
        case telemetry::MetricValue::kEnumToken:
            if (!rules::at_most(value.enumtoken(), 64)) return "metric enum token exceeds limit";
            break;
        case telemetry::MetricValue::kTextValue:
            if (!rules::at_most(value.textvalue(), 256)) return "metric text exceeds limit";
            break;
        // Other kinds, such as a boolean or an integer, have no limit to check.
        default:
            break;
    }
    return kValid;
}

}  // namespace

bool valid_metric_key(std::string_view key) {
    if (!rules::length_within(key, 1, 128)) return false;
    std::size_t segments = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = key.find('.', start);
        // For "a.b.c" the dots are at 1 and 3, so the segments start at 0, 2 and 4. A trailing dot
        // makes start equal to the key size, where substr gives an empty segment that fails the
        // next test.
        const std::string_view segment =
            key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!valid_key_segment(segment)) return false;
        ++segments;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return segments >= 3;
}

ValidationError validate_summary_snapshot(const telemetry::SummarySnapshot& snapshot) {
    if (static_cast<std::size_t>(snapshot.metrics_size()) > kMaxSummaryMetrics) {
        return "too many metrics";
    }
    if (encoded_size(snapshot) > kMaxSummaryPayloadBytes) return "summary payload exceeds limit";
    // The views point into the snapshot's own keys, which must stay unchanged while the set is in
    // use.
    std::set<std::string_view> seen_keys;
    for (const telemetry::Metric& metric : snapshot.metrics()) {
        if (!valid_metric_key(metric.key())) return "invalid metric key";
        if (!seen_keys.insert(metric.key()).second) return "duplicate metric key";
        if (!rules::at_most(metric.unit(), 16)) return "metric unit exceeds limit";
        if (const auto error = validate_metric_value(metric)) return error;
    }
    return kValid;
}

}  // namespace tessnet::profiles
