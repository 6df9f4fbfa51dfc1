#pragma once

// The monitor's two clocks: the wall clock in epoch milliseconds, which every "...AtMs"
// stamp is taken from, and the monotonic clock of leases, probes and last-seen instants.
// The state owns one; tests replace its sources so that freshness boundaries can be hit
// exactly.

#include <chrono>
#include <cstdint>
#include <functional>

#include "async/manual_steady_clock.hpp"

namespace tessnet_monitor::model {

// Seconds times 1000 plus the whole milliseconds of the rest; 0 before 1970.
std::uint64_t epoch_ms(std::chrono::system_clock::time_point wall) noexcept;

class MonitorClock {
  public:
    using WallSource = std::function<std::chrono::system_clock::time_point()>;
    using SteadySource = std::function<std::chrono::steady_clock::time_point()>;

    // The system's clocks.
    MonitorClock();
    MonitorClock(WallSource wall, SteadySource steady);
    // Monotonic readings and every timed wait of the monitor from a clock a test moves.
    MonitorClock(WallSource wall, vantor::async::WaitClock waits);

    std::uint64_t now_ms() const;
    std::chrono::steady_clock::time_point steady_now() const;
    // What the monitor's tasks wait on (deadlines are steady_now() readings); null is the
    // steady clock.
    const vantor::async::WaitClock& waits() const { return waits_; }

  private:
    WallSource wall_;
    SteadySource steady_;
    vantor::async::WaitClock waits_;
};

}  // namespace tessnet_monitor::model
