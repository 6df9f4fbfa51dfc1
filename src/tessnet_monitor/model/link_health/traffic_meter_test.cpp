/*
 * Checks how byte counts are grouped into one-second buckets and averaged into a rate. Cases
 * replay (bytes, millisecond) pairs through record, then compare either the stored buckets or the
 * rate read at a chosen instant. The instants are plain numbers, so window edges and backward
 * clock steps are exact and no test waits.
 */
#include "tessnet_monitor/model/link_health/traffic_meter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tessnet_monitor::model {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::vector<RateBucket> buckets_of(const ByteRate& rate) {
    return {rate.buckets().begin(), rate.buckets().end()};
}

// Pairs are replayed in the order given, bytes first and instant second, so a case may list a
// later instant before an earlier one.
ByteRate recorded(std::vector<std::pair<std::uint64_t, std::uint64_t>> bytes_at_ms) {
    ByteRate rate;
    for (auto [bytes, at_ms] : bytes_at_ms) rate.record(bytes, at_ms);
    return rate;
}

TEST(ByteRate, KeepsOneBucketPerSecondOfTheLastThree) {
    const struct {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> bytes_at_ms;
        std::vector<RateBucket> buckets;
    } cases[] = {
        {"same second", {{100, 1999}, {50, 1000}}, {{1000, 150}}},
        {"next second", {{100, 1999}, {50, 2000}}, {{1000, 100}, {2000, 50}}},
        {"a bucket three seconds older leaves",
         {{1, 1000}, {2, 2000}, {3, 3000}, {4, 4200}},
         {{2000, 2}, {3000, 3}, {4000, 4}}},
        {"a gap clears the window", {{1, 1000}, {2, 9000}}, {{9000, 2}}},
        {"counts saturate", {{kU64Max, 1000}, {5, 1500}}, {{1000, kU64Max}}},
        {"the first second of the clock", {{7, 0}, {8, 999}}, {{0, 15}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buckets_of(recorded(c.bytes_at_ms)), c.buckets) << c.name;
    }
}

// Stamps fall from 20000 to 1000, so the front bucket has age 0 and the window rule removes
// nothing. Only the cap drops buckets, and it drops from the front, which leaves the newest record
// at the back.
TEST(ByteRate, StaysBoundedWhileTheClockStepsBack) {
    ByteRate rate;
    for (std::uint64_t second = 20; second > 0; --second) rate.record(1, second * 1000);
    EXPECT_LE(rate.buckets().size(), ByteRate::max_buckets);
    EXPECT_EQ(rate.buckets().back(), (RateBucket{1000, 1}));
}

// At 5999 the bucket of 3000 is 2999 ms old and counts: 900 bytes over 3 s give 300. At 6000 it is
// exactly 3000 ms old and drops out, leaving 600 / 3 = 200.
TEST(ByteRate, AveragesOverTheFixedThreeSecondWindow) {
    const auto two_buckets = recorded({{300, 3000}, {600, 4000}});
    const struct {
        const char* name;
        const ByteRate& rate;
        std::uint64_t now_ms;
        std::uint64_t bytes_per_second;
    } cases[] = {
        {"both buckets in the window", two_buckets, 5999, 300},
        {"the older bucket has left", two_buckets, 6000, 200},
        {"clock stepped back: ages count as 0", two_buckets, 100, 300},
        {"nothing left", two_buckets, 7000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rate.bytes_per_second(c.now_ms), c.bytes_per_second) << c.name;

    EXPECT_EQ(recorded({{3000, 12'345}}).bytes_per_second(12'999), 1000u);
    EXPECT_EQ(ByteRate().bytes_per_second(5000), 0u);
    // The multiplication by 1000 saturates before the division, so the largest readable rate is
    // the maximum divided by 3000.
    EXPECT_EQ(recorded({{kU64Max, 1000}}).bytes_per_second(1000), kU64Max / 3000);
}

TEST(TrafficMeter, MetersEachDirectionApart) {
    TrafficMeter meter;
    meter.record_in(3000, 10'500);
    meter.record_out(900, 10'700);
    meter.record_out(600, 11'100);
    EXPECT_EQ(meter.inbound_bytes_per_second(11'200), 1000u);
    EXPECT_EQ(meter.outbound_bytes_per_second(11'200), 500u);
    EXPECT_EQ(TrafficMeter().inbound_bytes_per_second(0), 0u);
}

}  // namespace
}  // namespace tessnet_monitor::model
