/*
 * Checks how a host sample is projected and how its loads are written. One shared sample supplies
 * the stamp and the two percentages, chosen to expose rounding in the time and in the float
 * output. The last test fills a snapshot directly with values that have no JSON number.
 */
#include "tessnet_monitor/model/features/host_system.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "record/testing/read_paths.hpp"

namespace tessnet_monitor::model {
namespace {

using vantor::record::to_text;
using vantor::record::to_value;
using vantor::record::value_text;
using vantor::record::testing::expect_written;

protocol::HostSystemSample sample() {
    protocol::HostSystemSample s;
    // One nanosecond short of 2 ms, so dividing without rounding must give 1.
    s.source_stamp_ns = 1'999'999;
    // 0.1 has no exact binary form while 2.0 has, so only the processor load can look different
    // once widened to double.
    s.cpu_percent = 0.1f;
    s.memory_percent = 2.0f;
    s.sample_period_ms = 1000;
    s.component_kind = "companion";
    s.active_components = {"mapping", "tessnet-bridge"};
    return s;
}

TEST(HostSystemSnapshot, ProjectsTheSample) {
    const auto snapshot = host_system_snapshot(sample(), 1700000000000u);
    EXPECT_EQ(snapshot.source_id, 0u);
    EXPECT_EQ(snapshot.source_stamp_ms, 1u);  // whole milliseconds, the rest dropped
    EXPECT_EQ(snapshot.received_at_ms, 1700000000000u);
    EXPECT_EQ(host_system_snapshot(protocol::HostSystemSample{}, 0).source_stamp_ms, 0u);
    auto late = sample();
    // The largest stamp, 18446744073709551615 ns, divided by 1000000 leaves 18446744073709 ms.
    late.source_stamp_ns = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(host_system_snapshot(late, 0).source_stamp_ms, 18446744073709u);
}

TEST(HostSystemSnapshot, SinglesAreShortestInTextAndWidenedInValues) {
    const auto snapshot = host_system_snapshot(sample(), 1700000000000u);
    EXPECT_EQ(to_text(snapshot),
              R"({"sourceId":0,"sourceStampMs":1,"receivedAtMs":1700000000000,"cpuPercent":0.1,)"
              R"("memoryPercent":2.0,"samplePeriodMs":1000,"componentKind":"companion",)"
              R"("activeComponents":["mapping","tessnet-bridge"]})");
    // The value form holds the float as a double, so the digits of the nearest float to 0.1 become
    // visible; the direct text above needs only 0.1.
    EXPECT_EQ(value_text(to_value(snapshot)),
              R"({"sourceId":0,"sourceStampMs":1,"receivedAtMs":1700000000000,)"
              R"("cpuPercent":0.10000000149011612,"memoryPercent":2.0,"samplePeriodMs":1000,)"
              R"("componentKind":"companion","activeComponents":["mapping","tessnet-bridge"]})");
}

// JSON has no notation for NaN or infinity, so both signs of infinity and NaN must come out as
// null.
TEST(HostSystemSnapshot, NonFiniteLoadsAreNull) {
    TessnetHostSystemSnapshot snapshot;
    snapshot.cpu_percent = std::numeric_limits<float>::quiet_NaN();
    snapshot.memory_percent = -std::numeric_limits<float>::infinity();
    expect_written(snapshot,
                   R"({"sourceId":0,"sourceStampMs":0,"receivedAtMs":0,"cpuPercent":null,"memoryPercent":null,)"
                   R"("samplePeriodMs":0,"componentKind":"","activeComponents":[]})");
    snapshot.memory_percent = std::numeric_limits<float>::infinity();
    EXPECT_NE(to_text(snapshot).find(R"("memoryPercent":null)"), std::string::npos);
}

}  // namespace
}  // namespace tessnet_monitor::model
