#pragma once

// Small pieces the desktop command tests share: a bounded real-time wait, the wall clock,
// and a pump that keeps the monitor's manual clock moving.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "tessnet_monitor/model/state/testing/manual_clock.hpp"

namespace vantor::desktop::testing {

// True once `condition` holds, polled for at most 20 s of real time.
template <class Condition>
bool eventually(Condition condition) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

inline std::int64_t real_wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Moves the monitor clock while it lives.
class ClockPump {
 public:
  explicit ClockPump(tessnet_monitor::model::testing::ManualClock& clock)
      : thread_([this, &clock] {
          using namespace std::chrono_literals;
          while (!stop_) {
            clock.advance(25ms);
            std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~ClockPump() {
    stop_ = true;
    thread_.join();
  }
  ClockPump(const ClockPump&) = delete;
  ClockPump& operator=(const ClockPump&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vantor::desktop::testing
