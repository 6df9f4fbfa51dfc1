#pragma once

// Keeps a peer's repeated log lines from flooding the log: the first few lines of a key are
// written in full, then one line per interval, carrying how many were left out since the
// last one written. A key quiet for a whole interval starts afresh. At most `max_keys` keys
// are remembered; the one seen longest ago is forgotten first. Thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vantor::diagnostics {

class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Verdict {
    bool write = false;
    std::uint64_t left_out = 0;  // lines of the key not written since the last one written
  };

  RepeatLimiter(std::size_t lines_in_full, Clock::duration interval, std::size_t max_keys);

  Verdict admit(const std::string& key, Clock::time_point now);

 private:
  struct Entry {
    std::size_t full_left = 0;
    std::uint64_t left_out = 0;
    Clock::time_point last_written{};
    Clock::time_point last_seen{};
  };

  const std::size_t lines_in_full_;
  const Clock::duration interval_;
  const std::size_t max_keys_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace vantor::diagnostics
