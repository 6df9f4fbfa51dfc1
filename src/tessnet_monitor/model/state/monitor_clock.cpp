/*
 * Supplies wall time in epoch milliseconds and steady time from replaceable sources, so a caller
 * can substitute its own.
 */
#include "tessnet_monitor/model/state/monitor_clock.hpp"

#include <utility>

namespace tessnet_monitor::model {

std::uint64_t epoch_ms(std::chrono::system_clock::time_point wall) noexcept {
    using namespace std::chrono;
    const auto since_epoch = wall.time_since_epoch();
    // A time before 1970 would wrap to a huge number in the unsigned result, so it becomes 0.
    if (since_epoch < system_clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(since_epoch).count());
}

MonitorClock::MonitorClock()
    : MonitorClock([] { return std::chrono::system_clock::now(); },
                   [] { return std::chrono::steady_clock::now(); }) {}

MonitorClock::MonitorClock(WallSource wall, SteadySource steady)
    : wall_(std::move(wall)), steady_(std::move(steady)) {}

// steady_now() reads a copy of the wait clock kept in waits_, so both follow the same time.
MonitorClock::MonitorClock(WallSource wall, vantor::async::WaitClock waits)
    : wall_(std::move(wall)),
      steady_([w = waits] { return vantor::async::clock_now(w); }),
      waits_(std::move(waits)) {}

std::uint64_t MonitorClock::now_ms() const { return epoch_ms(wall_()); }

std::chrono::steady_clock::time_point MonitorClock::steady_now() const { return steady_(); }

}  // namespace tessnet_monitor::model
