/*
 * Checks the monitor's clock from both ends: the conversion of a wall time to epoch milliseconds
 * at its edges, and a clock that reads through to the sources it was built from. A manual clock
 * stands in for both time sources, so one advance moves the readings and also fires the waits that
 * are due.
 */
#include "tessnet_monitor/model/state/monitor_clock.hpp"

#include <gtest/gtest.h>

#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace tessnet_monitor::model {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

TEST(EpochMs, CountsWholeMillisecondsAndIsZeroBefore1970) {
    struct Case {
        system_clock::duration since_epoch;
        std::uint64_t expected_ms;
    };
    // Fractions are cut, never rounded: 999,999 ns is still 0 ms, and 1,999,999,999 ns is 1 s
    // times 1000 plus 999 whole milliseconds.
    const Case cases[] = {
        {nanoseconds(0), 0},
        {nanoseconds(999'999), 0},
        {nanoseconds(1'999'999'999), 1999},
        {milliseconds(1'700'000'000'123), 1'700'000'000'123},
        {milliseconds(-1), 0},
        {-std::chrono::hours(24 * 365), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(epoch_ms(system_clock::time_point(c.since_epoch)), c.expected_ms)
            << std::chrono::duration_cast<nanoseconds>(c.since_epoch).count() << " ns";
    }
}

TEST(MonitorClock, ReadsTheSourcesItWasGiven) {
    testing::ManualClock manual;
    const MonitorClock clock = manual.clock();
    manual.set_wall_ms(5000);
    const auto steady_before = clock.steady_now();
    manual.advance(milliseconds(15001));
    // One advance moves both clocks: 5000 + 15001 on the wall, 15001 on the steady one.
    EXPECT_EQ(clock.now_ms(), 20001U);
    EXPECT_EQ(clock.steady_now() - steady_before, milliseconds(15001));
    manual.set_wall_ms(-5);
    EXPECT_EQ(clock.now_ms(), 0U);
}

TEST(MonitorClock, DefaultsToTheSystemClocks) {
    const MonitorClock clock;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_GT(clock.now_ms(), 1'600'000'000'000U);
    EXPECT_GE(clock.steady_now(), before);
    EXPECT_EQ(clock.waits(), nullptr);
}

TEST(MonitorClock, AManualClockEndsTheWaitsOfItsMonitor) {
    testing::ManualClock manual;
    const MonitorClock clock = manual.clock();
    ASSERT_EQ(clock.waits(), manual.waits());
    bool fired = false;
    // The deadline is a steady reading plus 180000 ms, so 179999 ms leaves it pending and the last
    // millisecond runs the callback before advance returns.
    clock.waits()->at(clock.steady_now() + milliseconds(180000), [&] { fired = true; });
    manual.advance(milliseconds(179999));
    EXPECT_FALSE(fired);
    manual.advance(milliseconds(1));
    EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace tessnet_monitor::model
