#pragma once

// A monitor clock that tests set by hand, so that freshness and lease boundaries are hit to
// the millisecond. Both readings may be changed from any thread. The monitor's timed waits
// run on it too: advancing it past a wait's deadline ends that wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "tessnet_monitor/model/state/monitor_clock.hpp"

namespace tessnet_monitor::model::testing {

class ManualClock {
  public:
    // A wall reading before 1970 is allowed, to show that stamps become 0.
    void set_wall_ms(std::int64_t ms) { readings_->wall_ms = ms; }
    // Wall first, then the steady clock, whose due waits end on this thread.
    void advance(std::chrono::milliseconds by) {
        readings_->wall_ms += by.count();
        readings_->steady->advance(by);
    }
    std::chrono::steady_clock::time_point steady_now() const { return readings_->steady->now(); }
    const vantor::async::WaitClock& waits() const { return readings_->steady; }

    MonitorClock clock() const {
        return MonitorClock(
            [r = readings_] {
                return std::chrono::system_clock::time_point(std::chrono::milliseconds(r->wall_ms.load()));
            },
            readings_->steady);
    }

  private:
    struct Readings {
        std::atomic<std::int64_t> wall_ms{1'700'000'000'000};
        vantor::async::WaitClock steady = std::make_shared<vantor::async::ManualSteadyClock>(
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(1'000'000'000'000)));
    };
    std::shared_ptr<Readings> readings_ = std::make_shared<Readings>();
};

}  // namespace tessnet_monitor::model::testing
