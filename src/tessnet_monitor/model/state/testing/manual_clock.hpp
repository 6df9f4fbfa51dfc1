#pragma once

// A monitor clock that tests set by hand, so that freshness and lease boundaries are hit to
// the millisecond. Both readings may be changed from any thread.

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
    void advance(std::chrono::milliseconds by) {
        readings_->wall_ms += by.count();
        readings_->steady_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
    }
    std::chrono::steady_clock::time_point steady_now() const {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(readings_->steady_ns.load()));
    }

    MonitorClock clock() const {
        return MonitorClock(
            [r = readings_] {
                return std::chrono::system_clock::time_point(std::chrono::milliseconds(r->wall_ms.load()));
            },
            [r = readings_] {
                return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(r->steady_ns.load()));
            });
    }

  private:
    struct Readings {
        std::atomic<std::int64_t> wall_ms{1'700'000'000'000};
        std::atomic<std::int64_t> steady_ns{1'000'000'000'000};
    };
    std::shared_ptr<Readings> readings_ = std::make_shared<Readings>();
};

}  // namespace tessnet_monitor::model::testing
