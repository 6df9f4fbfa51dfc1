/*
 * Pins the metric key grammar, the limits of a snapshot and the order in which its rules apply.
 * The table of metric rules starts each case from a metric that passes and edits it, so the
 * expected text can be traced to that edit. The order tests break several rules at once and check
 * which text wins.
 */
#include "tessnet-profiles/validation/validation_telemetry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tessnet::profiles {
namespace {

namespace telemetry = org::tessnet::telemetry::v1;

TEST(ValidationTelemetry, MetricKeys) {
    struct Case {
        std::string key;
        bool valid;
    };
    const std::string long_valid = "a." + std::string(124, 'b') + ".c";  // 128 bytes
    // Empty segments are tried in the middle, at the start and at the end, since the splitting
    // loop meets each of them at a different point. The \xC3\xA9 row has three segments, but its
    // last one starts with a byte outside 'a' to 'z', whether char is signed or not.
    const Case cases[] = {
        {"a.b.c", true},
        {"vehicle.battery.voltage_v", true},
        {"a1.b_2.c3.d", true},
        {long_valid, true},
        {long_valid + "x", false},  // 129 bytes
        {"a.b", false},
        {"a..b.c", false},
        {".a.b.c", false},
        {"a.b.c.", false},
        {"A.b.c", false},
        {"a.B.c", false},
        {"1a.b.c", false},
        {"_a.b.c", false},
        {"a.b-c.d", false},
        {"a.b.\xC3\xA9", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_metric_key(c.key), c.valid) << c.key;
}

// Builds a metric that satisfies the quality and value rules, leaving the outcome to the key or to
// a later edit. The key is taken as given, and some tests pass a bad one on purpose.
telemetry::Metric valid_metric(const std::string& key) {
    telemetry::Metric m;
    m.set_key(key);
    m.set_quality(telemetry::METRIC_VALID);
    m.mutable_value()->set_boolvalue(true);
    return m;
}

TEST(ValidationTelemetry, CountComesBeforeKeys) {
    telemetry::SummarySnapshot snapshot;
    EXPECT_EQ(validate_summary_snapshot(snapshot), kValid);
    // Keys run from m.n.k0 to m.n.k63, all distinct, so the duplicate rule stays out of the way at
    // exactly 64 metrics.
    for (int i = 0; i < 64; ++i)
        *snapshot.add_metrics() = valid_metric("m.n.k" + std::to_string(i));
    EXPECT_EQ(validate_summary_snapshot(snapshot), kValid);
    // The 65th metric has a bad key, yet the count is what fails.
    *snapshot.add_metrics() = valid_metric("BAD");
    EXPECT_EQ(validate_summary_snapshot(snapshot), "too many metrics");
}

TEST(ValidationTelemetry, SizeLimitComesBeforeMetricRules) {
    telemetry::SummarySnapshot snapshot;
    auto* m = snapshot.add_metrics();
    *m = valid_metric("BAD KEY");
    // The text alone is as long as the payload limit, so the tag and length bytes around it push
    // the encoded size past 16384. The key and the text length are invalid as well, which shows
    // that the size is checked before them.
    m->mutable_value()->set_textvalue(std::string(16384, 't'));
    EXPECT_EQ(validate_summary_snapshot(snapshot), "summary payload exceeds limit");
}

TEST(ValidationTelemetry, MetricRulesInOrder) {
    struct Case {
        const char* what;
        // A lambda without captures converts to this plain function pointer, so each row can hold
        // its own edit.
        void (*change)(telemetry::Metric&);
        std::optional<std::string_view> error;
    };
    const Case cases[] = {
        {"valid", [](telemetry::Metric&) {}, std::nullopt},
        {"bad key", [](telemetry::Metric& m) { m.set_key("a.b"); }, "invalid metric key"},
        {"unit of 16 bytes", [](telemetry::Metric& m) { m.set_unit(std::string(16, 'u')); },
         std::nullopt},
        {"unit of 17 bytes", [](telemetry::Metric& m) { m.set_unit(std::string(17, 'u')); },
         "metric unit exceeds limit"},
        {"valid without value", [](telemetry::Metric& m) { m.clear_value(); },
         "metric value is required"},
        {"stale with an unset oneof",
         [](telemetry::Metric& m) {
             m.set_quality(telemetry::METRIC_STALE);
             // This empties the oneof but leaves the value message present, unlike clear_value on
             // the metric itself.
             m.mutable_value()->clear_value();
         },
         "metric value is required"},
        {"invalid without value",
         [](telemetry::Metric& m) {
             // This quality permits a missing value, so the edit that fails for a valid metric
             // passes here.
             m.set_quality(telemetry::METRIC_INVALID);
             m.clear_value();
         },
         std::nullopt},
        {"unavailable without value",
         [](telemetry::Metric& m) {
             m.set_quality(telemetry::METRIC_UNAVAILABLE);
             m.clear_value();
         },
         std::nullopt},
        {"quality 0 with a value",
         [](telemetry::Metric& m) { m.set_quality(telemetry::METRIC_QUALITY_UNSPECIFIED); },
         "invalid metric quality"},
        {"quality 5",
         [](telemetry::Metric& m) { m.set_quality(static_cast<telemetry::MetricQuality>(5)); },
         "invalid metric quality"},
        {"NaN", [](telemetry::Metric& m) { m.mutable_value()->set_doublevalue(std::nan("")); },
         "metric double is not finite"},
        {"infinity",
         [](telemetry::Metric& m) {
             m.mutable_value()->set_doublevalue(std::numeric_limits<double>::infinity());
         },
         "metric double is not finite"},
        {"minus infinity",
         [](telemetry::Metric& m) {
             m.mutable_value()->set_doublevalue(-std::numeric_limits<double>::infinity());
         },
         "metric double is not finite"},
        {"enum token of 64",
         [](telemetry::Metric& m) { m.mutable_value()->set_enumtoken(std::string(64, 'e')); },
         std::nullopt},
        {"enum token of 65",
         [](telemetry::Metric& m) { m.mutable_value()->set_enumtoken(std::string(65, 'e')); },
         "metric enum token exceeds limit"},
        {"text of 256",
         [](telemetry::Metric& m) { m.mutable_value()->set_textvalue(std::string(256, 't')); },
         std::nullopt},
        {"text of 257",
         [](telemetry::Metric& m) { m.mutable_value()->set_textvalue(std::string(257, 't')); },
         "metric text exceeds limit"},
        {"any integer", [](telemetry::Metric& m) { m.mutable_value()->set_intvalue(INT64_MIN); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        telemetry::SummarySnapshot snapshot;
        auto* metric = snapshot.add_metrics();
        *metric = valid_metric("a.b.c");
        // The edit is applied to the metric inside the snapshot, after the copy, so the validator
        // sees it.
        c.change(*metric);
        EXPECT_EQ(validate_summary_snapshot(snapshot), c.error) << c.what;
    }
}

TEST(ValidationTelemetry, FirstBrokenMetricDecides) {
    telemetry::SummarySnapshot snapshot;
    *snapshot.add_metrics() = valid_metric("Bad.key.x");
    *snapshot.add_metrics() = valid_metric("a.b.c");
    *snapshot.add_metrics() = valid_metric("a.b.c");
    // The bad key comes before the duplicate pair and decides the result. Once it is repaired, the
    // walk goes on to the third metric, whose key repeats the second.
    EXPECT_EQ(validate_summary_snapshot(snapshot), "invalid metric key");
    snapshot.mutable_metrics(0)->set_key("x.y.z");
    EXPECT_EQ(validate_summary_snapshot(snapshot), "duplicate metric key");
}

}  // namespace
}  // namespace tessnet::profiles
