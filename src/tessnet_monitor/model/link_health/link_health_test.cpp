/*
 * Covers the probing state of a connection: its starting values, the median over recent round
 * trips, and the time during which that median is shown. Samples go in through observe_probe_rtt,
 * while the confirmation time is set directly, because observing a sample does not set it.
 */
#include "tessnet_monitor/model/link_health/link_health.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

namespace tessnet_monitor::model {
namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
// Any time other than the clock's zero point would do; it shows that the instants come from the
// constructor argument and not from a default.
const LinkHealth::Instant created_at =
    std::chrono::steady_clock::time_point(std::chrono::seconds(100));

TEST(LinkHealth, StartsWithItsDefaults) {
    const LinkHealth health(created_at);
    EXPECT_EQ(health.last_inbound_family, "");
    EXPECT_TRUE(health.probe_rtt_samples_ms.empty());
    EXPECT_EQ(health.liveness_reason, "");
    EXPECT_EQ(health.median_rtt_ms, std::nullopt);
    EXPECT_EQ(health.pending_probe_correlation_id, std::nullopt);
    EXPECT_EQ(health.last_inbound_instant, created_at);
    EXPECT_EQ(health.next_probe_due, created_at);
    EXPECT_EQ(health.probe_sent_instant, std::nullopt);
    EXPECT_EQ(health.probe_deadline, std::nullopt);
    EXPECT_EQ(health.interrupted_until, std::nullopt);
    EXPECT_EQ(health.last_inbound_at_ms, 0u);
    EXPECT_EQ(health.last_probe_sent_at_ms, 0u);
    EXPECT_EQ(health.last_probe_confirmed_at_ms, 0u);
    EXPECT_EQ(health.isolated_inbound_count, 0u);
    EXPECT_EQ(health.liveness_failure_count, 0u);
    EXPECT_TRUE(health.link_up);
    EXPECT_EQ(health.liveness_cause, LivenessCause::none);
}

TEST(LinkHealth, TakesTheMedianOfTheNewestThreeRoundTrips) {
    // Each row lists the samples fed in, the median after the last one, and the samples still
    // kept. In the fourth row the 10 is pushed out, leaving 30, 20, 100 with median 30. In the
    // fifth only 5, 1, 2 remain, so the median is 2 although most samples were 5. The rows with
    // the largest 64-bit value check that the sum of two samples does not wrap.
    const struct {
        std::vector<std::uint64_t> samples_ms;
        std::uint64_t median_ms;
        std::vector<std::uint64_t> kept_ms;
    } cases[] = {
        {{10}, 10, {10}},
        {{10, 21}, 15, {10, 21}},
        {{10, 30, 20}, 20, {10, 30, 20}},
        {{10, 30, 20, 100}, 30, {30, 20, 100}},
        {{5, 5, 5, 1, 2}, 2, {5, 1, 2}},
        {{u64_max, u64_max}, u64_max >> 1, {u64_max, u64_max}},
        {{u64_max, 0, u64_max}, u64_max, {u64_max, 0, u64_max}},
    };
    for (const auto& c : cases) {
        // A new object for each row keeps samples of one case out of the next.
        LinkHealth health(created_at);
        for (auto sample : c.samples_ms) health.observe_probe_rtt(sample);
        EXPECT_EQ(health.median_rtt_ms, c.median_ms) << c.samples_ms.size() << " samples";
        EXPECT_EQ(std::vector<std::uint64_t>(health.probe_rtt_samples_ms.begin(),
                                             health.probe_rtt_samples_ms.end()),
                  c.kept_ms);
    }
}

TEST(LinkHealth, ShowsTheRoundTripForFiveSecondsAfterTheLastConfirmation) {
    LinkHealth health(created_at);
    EXPECT_EQ(health.shown_probe_rtt_ms(10'000), std::nullopt);  // nothing measured yet

    health.observe_probe_rtt(42);
    EXPECT_EQ(health.shown_probe_rtt_ms(10'000), std::nullopt);  // never confirmed

    health.last_probe_confirmed_at_ms = 10'000;
    EXPECT_EQ(health.shown_probe_rtt_ms(10'000), 42u);
    // Exactly 5000 ms after the confirmation still counts; one millisecond more, below, does not.
    EXPECT_EQ(health.shown_probe_rtt_ms(15'000), 42u);
    EXPECT_EQ(health.shown_probe_rtt_ms(15'001), std::nullopt);
    EXPECT_EQ(health.shown_probe_rtt_ms(9'000), 42u);  // confirmation stamped in the future

    // The opposite gap to the one above: a confirmation time without a sample, so there is no
    // median to show.
    LinkHealth unmeasured(created_at);
    unmeasured.last_probe_confirmed_at_ms = 10'000;
    EXPECT_EQ(unmeasured.shown_probe_rtt_ms(10'000), std::nullopt);
}

}  // namespace
}  // namespace tessnet_monitor::model
