#pragma once

// Real-time helpers for tests: a bounded wait for a condition of the system under test, and
// the wall clock.

#include <chrono>
#include <cstdint>
#include <thread>

namespace vantor::testing {

// True once `condition` holds, polled every millisecond for at most `timeout` of real time.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

inline std::int64_t real_wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace vantor::testing
