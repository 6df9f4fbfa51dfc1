#pragma once

// The fixture of the monitor's system tests: a `MonitorSession` on a manual clock the test
// moves, the log captured from the start.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <utility>

#include "diagnostics/testing/log_capture.hpp"
#include "tessnet_monitor/model/state/testing/manual_clock.hpp"
#include "tessnet_monitor/testing/monitor_session.hpp"

namespace tessnet_monitor::testing {

// Made ahead of the session, which runs on its clock.
struct ManualClockFirst {
    ManualClockFirst() { vantor::diagnostics::testing::LogCapture::instance(); }
    model::testing::ManualClock clock;
};

class MonitorSystemTest : public ::testing::Test, public ManualClockFirst, public MonitorSession {
  protected:
    explicit MonitorSystemTest(MonitorSetup setup = {}) : MonitorSession(clock.clock(), std::move(setup)) {}

    // What a launched task returned, once it did within `limit` (a test failure otherwise).
    template <class T>
    static T finished(std::future<T>& f, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        EXPECT_EQ(f.wait_for(limit), std::future_status::ready);
        return f.get();
    }
};

}  // namespace tessnet_monitor::testing
